// Checks that the fuzz targets and the regression test run over the engine.
//
// Each Check* function takes the raw bytes of one fuzz input, parses them in
// one or more ways and gives the empty string when everything held, or a
// description of the first thing that did not. The fuzz targets abort on a
// non-empty answer; the regression test prints it.
//
// What is checked while a parse runs, for every handler call:
//   - start and end events balance, and a document has one root element;
//   - every string is well-formed UTF-8 without NUL, made of XML characters
//     where the document alone decides the text;
//   - the current byte index, line and column never move backwards, and the
//     event lies inside the bytes handed in so far.
// Every piece is copied into a heap block of its own size that is freed as
// soon as the engine gives it back, so a sanitizer sees any later read of it.
#ifndef SPRAX_FUZZ_HARNESS_H
#define SPRAX_FUZZ_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/parser.h"
#include "tests/cpp/recorder_handlers.h"

namespace sprax_fuzz {

using sprax::Parser;

// ---------------------------------------------------------------- text

// Decodes one UTF-8 character of at most n bytes: its length, or 0 when the
// bytes are not the shortest form of a scalar value.
inline int DecodeUtf8(const unsigned char *s, size_t n, uint32_t *cp) {
  if (n == 0) return 0;
  unsigned c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len;
  uint32_t v, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < size_t(len)) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

inline bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

inline std::string Printable(const std::string &s, size_t max = 80) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

// Empty when [s, s+n) is UTF-8 without NUL (and XML characters only, when
// asked); else what is wrong.
inline std::string CheckText(const char *s, size_t n, bool xmlChars) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    int len = DecodeUtf8(u + i, n - i, &cp);
    if (len == 0) return "malformed UTF-8 at byte " + std::to_string(i);
    if (cp == 0) return "NUL at byte " + std::to_string(i);
    if (xmlChars && !IsXmlChar(cp)) return "non-XML character at byte " + std::to_string(i);
    i += size_t(len);
  }
  return "";
}

// Strict decoding of a whole buffer into code points; false when it is not
// UTF-8.
inline bool DecodeAll(const uint8_t *data, size_t size, std::vector<uint32_t> *out) {
  for (size_t i = 0; i < size;) {
    uint32_t cp;
    int len = DecodeUtf8(data + i, size - i, &cp);
    if (!len) return false;
    out->push_back(cp);
    i += size_t(len);
  }
  return true;
}

// ---------------------------------------------------------------- encodings

// A cp1252-like byte map: ASCII and 0xA0-0xFF as themselves, 0x80-0x9F to
// the typographic characters (five bytes undefined), and DEL, a byte that a
// map may give any meaning, to U+2302.
inline const int *Map1252() {
  static const int upper[32] = {0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1,     0x017D, -1,
                                -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};
  struct Table {
    int map[256];
  };
  // Built once, on first use, with the initialisation the language makes
  // safe across threads.
  static const Table table = [] {
    Table t;
    for (int b = 0; b < 256; ++b) t.map[b] = b;
    for (int b = 0x80; b < 0xA0; ++b) t.map[b] = upper[b - 0x80];
    t.map[0x7F] = 0x2302;
    return t;
  }();
  return table.map;
}

// A map with multi-byte sequences decoded by a callback:
//   0x00-0x7F  themselves
//   0x80-0xBF  lead of two bytes: U+0080 + ((lead & 0x3F) << 8 | trail)
//   0xC0-0xDF  one byte: U+0391 + (byte - 0xC0)
//   0xE0       lead of three bytes: the next two bytes, high first
//   0xF0       lead of four bytes: the last two bytes, high first
//   others     never a character
inline const int *MapLead() {
  struct Table {
    int map[256];
  };
  static const Table table = [] {
    Table t;
    for (int b = 0; b < 256; ++b) t.map[b] = -1;
    for (int b = 0; b < 0x80; ++b) t.map[b] = b;
    for (int b = 0x80; b < 0xC0; ++b) t.map[b] = -2;
    for (int b = 0xC0; b < 0xE0; ++b) t.map[b] = 0x391 + (b - 0xC0);
    t.map[0xE0] = -3;
    t.map[0xF0] = -4;
    return t;
  }();
  return table.map;
}

// The data of the lead encoding: counts the callbacks, and is freed by the
// release function, so a missing or repeated release shows as a leak or a
// double free.
struct LeadData {
  uint32_t magic;  // LeadMagic while alive
  long calls;      // convert calls so far
};
constexpr uint32_t LeadMagic = 0x1eadc0de;

inline int LeadConvert(void *data, const char *s) {
  LeadData *d = static_cast<LeadData *>(data);
  if (!d || d->magic != LeadMagic) std::abort();  // called after release
  ++d->calls;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  switch (u[0]) {
    case 0xE0: return (u[1] << 8) | u[2];
    case 0xF0: return (u[2] << 8) | u[3];
    default:
      if (u[0] >= 0x80 && u[0] < 0xC0) return 0x80 + (((u[0] & 0x3F) << 8) | u[1]);
      std::abort();  // the engine asked about a byte that begins no sequence
  }
}

inline void LeadRelease(void *data) {
  LeadData *d = static_cast<LeadData *>(data);
  if (d->magic != LeadMagic) std::abort();
  d->magic = 0;
  std::free(d);
}

inline void Release1252(void *data) { std::free(data); }

// The application's answer to an unknown encoding: "x-fuzz-1252" and
// "x-fuzz-lead" are described, any other name refused.
inline int UnknownEncoding(void *, const char *name, sprax::EncodingDescription *info) {
  if (std::strcmp(name, "x-fuzz-1252") == 0) {
    std::memcpy(info->map, Map1252(), sizeof info->map);
    info->data = std::malloc(1);  // owned by the parser from here, freed by release
    info->release = Release1252;
    return 1;
  }
  if (std::strcmp(name, "x-fuzz-lead") == 0) {
    std::memcpy(info->map, MapLead(), sizeof info->map);
    LeadData *d = static_cast<LeadData *>(std::malloc(sizeof(LeadData)));
    d->magic = LeadMagic;
    d->calls = 0;
    info->data = d;
    info->convert = LeadConvert;
    info->release = LeadRelease;
    return 1;
  }
  return 0;
}

// Encoders into the encodings the targets compare; false when a character
// has no form there. `offsets` gets the byte offset of every character.
using Encoder = bool (*)(uint32_t c, std::string *out);

inline bool EncodeUtf8Char(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
  return true;
}

template <bool BigEndian>
bool EncodeUtf16Char(uint32_t c, std::string *out) {
  auto unit = [out](uint32_t u) {
    if (BigEndian) {
      *out += char(u >> 8);
      *out += char(u & 0xFF);
    } else {
      *out += char(u & 0xFF);
      *out += char(u >> 8);
    }
  };
  if (c < 0x10000) {
    unit(c);
  } else {
    c -= 0x10000;
    unit(0xD800 | (c >> 10));
    unit(0xDC00 | (c & 0x3FF));
  }
  return true;
}

inline bool EncodeLatin1Char(uint32_t c, std::string *out) {
  if (c > 0xFF) return false;
  *out += char(c);
  return true;
}

inline bool Encode1252Char(uint32_t c, std::string *out) {
  const int *map = Map1252();
  if (c < 0x80 && map[c] == int(c)) {
    *out += char(c);
    return true;
  }
  for (int b = 0x80; b < 256; ++b) {
    if (map[b] == int(c)) {
      *out += char(b);
      return true;
    }
  }
  return false;
}

inline bool EncodeLeadChar(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c >= 0x391 && c < 0x391 + 0x20) {
    *out += char(0xC0 + (c - 0x391));
  } else if (c <= 0x407F) {
    uint32_t v = c - 0x80;
    *out += char(0x80 | (v >> 8));
    *out += char(v & 0xFF);
  } else if (c <= 0xFFFF) {
    *out += char(0xE0);
    *out += char(c >> 8);
    *out += char(c & 0xFF);
  } else {
    return false;
  }
  return true;
}

inline bool EncodeAll(Encoder enc, const std::vector<uint32_t> &chars, std::string *out,
                      std::vector<size_t> *offsets) {
  for (uint32_t c : chars) {
    offsets->push_back(out->size());
    if (!enc(c, out)) return false;
  }
  offsets->push_back(out->size());
  return true;
}

// ---------------------------------------------------------------- events

struct Event {
  char kind;          // S start, E end, T text, D default, P pi, C comment, Y doctype,
                      // y end of doctype, U unparsed entity, N notation, A not standalone,
                      // X external entity reference, L element decl, K attlist decl
  std::string body;   // the arguments, joined
  int64_t index;      // CurrentByteIndex at the (first) call
  int line;           // CurrentLine
  int column;         // CurrentColumn
};

inline std::string Describe(const Event &e) {
  return std::string(1, e.kind) + " \"" + Printable(e.body) + "\" @" + std::to_string(e.index) +
         " " + std::to_string(e.line) + ":" + std::to_string(e.column);
}

struct Outcome {
  int ok;          // ParsePiece's last answer
  int error;       // LastError
  int64_t index;   // error place, or -1
  int line;
  int column;
};

inline bool operator==(const Outcome &a, const Outcome &b) {
  return a.ok == b.ok && a.error == b.error && a.index == b.index && a.line == b.line &&
         a.column == b.column;
}

inline std::string Describe(const Outcome &o) {
  return "ok " + std::to_string(o.ok) + " error " + std::to_string(o.error) + " @" +
         std::to_string(o.index) + " " + std::to_string(o.line) + ":" + std::to_string(o.column);
}

struct Recorder;
// Called for an external entity reference after it is recorded; gives the
// handler's answer.
using ExternalHook = int (*)(Recorder *rec, Parser *parser, const char *context);

// Collects the events of one parser and checks them as they come.
struct Recorder {
  Parser *parser = nullptr;      // the parser whose queries give positions
  bool entity = false;           // an external entity: no single-root rule
  bool xmlChars = true;          // strings must be XML characters
  int64_t fed = 0;               // bytes handed in so far, kept by Feed
  std::vector<Event> events;     // in order; adjacent text of one kind merged
  std::vector<std::string> open; // names of the open elements
  bool rootDone = false;         // the root element has ended
  int64_t lastIndex = -1;        // position of the previous event
  int lastLine = 0, lastColumn = 0;
  std::string violation;         // first thing found wrong
  ExternalHook externalHook = nullptr;
  void *hookData = nullptr;      // for the hook's own use
  int depth = 0;                 // nesting of external entity parsers

  void Fail(const std::string &what) {
    if (violation.empty()) violation = what;
  }

  void Text(const char *what, const char *s, size_t n) {
    std::string bad = CheckText(s, n, xmlChars);
    if (!bad.empty()) Fail(std::string(what) + ": " + bad + " in \"" + Printable(std::string(s, n)) + "\"");
  }
  void Str(const char *what, const char *s, bool nullable) {
    if (!s) {
      if (!nullable) Fail(std::string(what) + ": null");
      return;
    }
    Text(what, s, std::strlen(s));
  }

  // Records an event after checking its position; `merge` joins it to a
  // directly preceding event of the same kind.
  void Note(char kind, std::string body, bool merge = false) {
    int64_t index = sprax::CurrentByteIndex(parser);
    int count = sprax::CurrentByteCount(parser);
    int line = sprax::CurrentLine(parser);
    int column = sprax::CurrentColumn(parser);
    std::string where = std::string(1, kind) + " \"" + Printable(body) + "\"";
    if (index < 0) {
      Fail(where + ": no current event");
    } else if (count < 0 || index + count > fed) {
      Fail(where + ": event [" + std::to_string(index) + ", +" + std::to_string(count) +
           ") outside the " + std::to_string(fed) + " bytes handed in");
    } else if (index < lastIndex) {
      Fail(where + ": byte index went back from " + std::to_string(lastIndex) + " to " +
           std::to_string(index));
    } else if (line < lastLine || (line == lastLine && column < lastColumn) ||
               (index == lastIndex && (line != lastLine || column != lastColumn))) {
      Fail(where + ": position went from " + std::to_string(lastLine) + ":" +
           std::to_string(lastColumn) + " to " + std::to_string(line) + ":" +
           std::to_string(column));
    }
    if (index >= 0) {
      lastIndex = index;
      lastLine = line;
      lastColumn = column;
    }
    if (merge && !events.empty() && events.back().kind == kind) {
      events.back().body += body;
      return;
    }
    events.push_back(Event{kind, std::move(body), index, line, column});
  }

  static Recorder *Of(void *ctx) { return static_cast<Recorder *>(ctx); }
  static std::string Opt(const char *s) { return s ? std::string(s) : std::string("\x02"); }

  static void OnStart(void *ctx, const char *name, const char **atts) {
    Recorder *r = Of(ctx);
    r->Str("element name", name, false);
    if (!r->entity && r->open.empty() && r->rootDone) r->Fail("second root element");
    std::string body = name ? name : "";
    int pointers = 0;
    for (const char **a = atts; a && *a; a += 2) {
      r->Str("attribute name", a[0], false);
      r->Str("attribute value", a[1], false);
      body += "\x01" + std::string(a[0]) + "=" + (a[1] ? a[1] : "");
      pointers += 2;
    }
    int specified = sprax::SpecifiedAttributeCount(r->parser);
    if (specified < 0 || specified > pointers || specified % 2)
      r->Fail("specified attribute count " + std::to_string(specified) + " of " +
              std::to_string(pointers));
    body += "#" + std::to_string(specified);
    r->open.push_back(name ? name : "");
    r->Note('S', body);
  }
  static void OnEnd(void *ctx, const char *name) {
    Recorder *r = Of(ctx);
    r->Str("end name", name, false);
    std::string n = name ? name : "";
    if (r->open.empty())
      r->Fail("end tag " + Printable(n) + " with no open element");
    else if (r->open.back() != n)
      r->Fail("end tag " + Printable(n) + " closes " + Printable(r->open.back()));
    else
      r->open.pop_back();
    if (r->open.empty()) r->rootDone = true;
    r->Note('E', n);
  }
  static void OnChars(void *ctx, const char *s, int len) {
    Recorder *r = Of(ctx);
    if (len < 0) {
      r->Fail("negative text length");
      return;
    }
    if (len == 0) r->Fail("empty character data call");
    r->Text("character data", s, size_t(len));
    if (!r->entity && r->open.empty()) r->Fail("character data outside the root element");
    r->Note('T', std::string(s, size_t(len)), true);
  }
  static void OnPi(void *ctx, const char *target, const char *data) {
    Recorder *r = Of(ctx);
    r->Str("pi target", target, false);
    r->Str("pi data", data, false);
    r->Note('P', Opt(target) + "\x01" + Opt(data));
  }
  static void OnComment(void *ctx, const char *text) {
    Recorder *r = Of(ctx);
    r->Str("comment", text, false);
    r->Note('C', Opt(text));
  }
  static void OnDefault(void *ctx, const char *s, int len) {
    Recorder *r = Of(ctx);
    if (len < 0) {
      r->Fail("negative default length");
      return;
    }
    r->Text("default text", s, size_t(len));
    r->Note('D', std::string(s, size_t(len)), true);
  }
  static void OnStartDoctype(void *ctx, const char *name) {
    Recorder *r = Of(ctx);
    r->Str("doctype name", name, false);
    r->Note('Y', Opt(name));
  }
  static void OnEndDoctype(void *ctx) { Of(ctx)->Note('y', ""); }
  static void OnUnparsed(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId, const char *notation) {
    Recorder *r = Of(ctx);
    r->Str("unparsed name", name, false);
    r->Str("unparsed base", base, true);
    r->Str("unparsed system id", systemId, false);
    r->Str("unparsed public id", publicId, true);
    r->Str("unparsed notation", notation, false);
    r->Note('U', Opt(name) + "\x01" + Opt(base) + "\x01" + Opt(systemId) + "\x01" +
                     Opt(publicId) + "\x01" + Opt(notation));
  }
  static void OnNotation(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId) {
    Recorder *r = Of(ctx);
    r->Str("notation name", name, false);
    r->Str("notation base", base, true);
    r->Str("notation system id", systemId, true);
    r->Str("notation public id", publicId, true);
    r->Note('N', Opt(name) + "\x01" + Opt(base) + "\x01" + Opt(systemId) + "\x01" + Opt(publicId));
  }
  static int OnNotStandalone(void *ctx) {
    Of(ctx)->Note('A', "");
    return 1;
  }
  static int OnExternal(Parser *parser, const char *context, const char *base,
                        const char *systemId, const char *publicId) {
    Recorder *r = Of(sprax::UserContext(parser));
    bool strict = r->xmlChars;
    r->xmlChars = false;  // the context string separates its items with form feeds
    r->Str("context", context, false);
    r->xmlChars = strict;
    r->Str("entity base", base, true);
    r->Str("entity system id", systemId, false);
    r->Str("entity public id", publicId, true);
    r->Note('X', Opt(context) + "\x01" + Opt(base) + "\x01" + Opt(systemId) + "\x01" +
                     Opt(publicId));
    return r->externalHook ? r->externalHook(r, parser, context) : 1;
  }
  static std::string List(Recorder *r, const char *what, const sprax::StringList *list) {
    std::string out;
    if (!list) {
      r->Fail(std::string(what) + ": null list");
      return out;
    }
    if (list->count < 0 || (list->count > 0 && !list->items)) r->Fail(std::string(what) + ": bad count");
    for (int i = 0; list->items && i < list->count; ++i) {
      r->Str(what, list->items[i], false);
      if (list->items[i]) out += "\x01" + std::string(list->items[i]);
    }
    if (list->items && list->items[list->count]) r->Fail(std::string(what) + ": no null after the last item");
    return out;
  }
  static void OnElementDecl(void *ctx, const char *name, sprax::StringList *model) {
    Recorder *r = Of(ctx);
    r->Str("element decl name", name, false);
    r->Note('L', Opt(name) + List(r, "content model item", model));
  }
  static void OnAttlistDecl(void *ctx, const char *name, sprax::StringList *attributes) {
    Recorder *r = Of(ctx);
    r->Str("attlist name", name, false);
    r->Note('K', Opt(name) + List(r, "declared attribute", attributes));
  }

  // Installs every handler, the default handler when asked.
  void Attach(Parser *p, bool withDefault) {
    using namespace sprax;
    parser = p;
    sprax_test::InstallRecorderHandlers(p, this);
    InstallUnknownEncodingHandler(p, UnknownEncoding, nullptr);
    if (withDefault) InstallDefaultHandler(p, OnDefault);
  }
};


// ---------------------------------------------------------------- feeding

struct Piece {
  size_t length;   // bytes in this piece; 0 is an empty, not final piece
  bool buffered;   // through ReserveInput and ParseBufferedPiece
};

// Feeds `size` bytes to the recorder's parser: in one final piece when the
// plan is empty, else in pieces whose lengths cycle through the plan, ended
// by an empty final piece when `finalEmpty` (else the last piece is final).
// Each piece lives in its own heap block only for the call that takes it.
inline Outcome Feed(Recorder *rec, const uint8_t *data, size_t size,
                    const std::vector<Piece> &plan, bool finalEmpty) {
  Parser *p = rec->parser;
  int ok = 1;
  size_t planBytes = 0;
  for (const Piece &piece : plan) planBytes += piece.length;
  if (plan.empty() || planBytes == 0) {
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    rec->fed = int64_t(size);
    ok = sprax::ParsePiece(p, copy.get(), int(size), 1);
  } else {
    size_t at = 0;
    bool finalDone = false;
    bool lastBuffered = false;
    for (size_t i = 0; ok && at < size; ++i) {
      const Piece &piece = plan[i % plan.size()];
      size_t n = std::min(piece.length, size - at);
      bool isFinal = !finalEmpty && at + n == size;
      rec->fed += int64_t(n);
      lastBuffered = piece.buffered;
      if (piece.buffered) {
        char *room = sprax::ReserveInput(p, int(n));
        if (!room) {
          if (sprax::LastError(p) != sprax::ErrOutOfMemory)
            rec->Fail("ReserveInput refused " + std::to_string(n) + " bytes");
          ok = 0;
          break;
        }
        if (n) std::memcpy(room, data + at, n);
        ok = sprax::ParseBufferedPiece(p, int(n), isFinal);
      } else {
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        if (n) std::memcpy(copy.get(), data + at, n);
        ok = sprax::ParsePiece(p, copy.get(), int(n), isFinal);
      }
      at += n;
      finalDone = isFinal;
    }
    if (ok && !finalDone)
      ok = lastBuffered ? sprax::ParseBufferedPiece(p, 0, 1) : sprax::ParsePiece(p, nullptr, 0, 1);
  }
  Outcome out{ok, sprax::LastError(p), sprax::CurrentByteIndex(p), sprax::CurrentLine(p),
              sprax::CurrentColumn(p)};
  // The text is gone now; the place of the error must still be answerable.
  if (!ok) {
    if (out.error == sprax::ErrNone) rec->Fail("failed parse with no error code");
    if (sprax::ErrorMessage(out.error) == nullptr) rec->Fail("error code without a message");
    if (sprax::CurrentByteCount(p) != 0) rec->Fail("byte count after an error is not 0");
    // With no text at all there is no place to point at, nor when the
    // memory for the held tail ran out.
    if ((out.index < 0 && rec->fed > 0 && out.error != sprax::ErrOutOfMemory) ||
        out.index > rec->fed)
      rec->Fail("error place " + std::to_string(out.index) + " outside the input");
    if (out.index >= 0 && out.index < rec->lastIndex)
      rec->Fail("error place " + std::to_string(out.index) + " before the last event at " +
                std::to_string(rec->lastIndex));
    if (sprax::ParsePiece(p, "<", 1, 1) != 0 || sprax::LastError(p) != out.error ||
        sprax::CurrentByteIndex(p) != out.index || sprax::CurrentLine(p) != out.line ||
        sprax::CurrentColumn(p) != out.column)
      rec->Fail("a stopped parser changed when fed again");
  } else {
    if (out.error != sprax::ErrNone) rec->Fail("successful parse with an error code");
    if (!rec->open.empty()) rec->Fail("success with " + std::to_string(rec->open.size()) + " open elements");
    if (!rec->entity && !rec->rootDone) rec->Fail("success without a root element");
  }
  return out;
}

// Split plans come from fuzz bytes: low seven bits the length, the top bit
// the buffered path.
inline std::vector<Piece> PlanFrom(const uint8_t *bytes, size_t n) {
  std::vector<Piece> plan;
  for (size_t i = 0; i < n; ++i) plan.push_back(Piece{size_t(bytes[i] & 0x7F), (bytes[i] & 0x80) != 0});
  return plan;
}

struct ParseConfig {
  bool withDefault = true;       // install the default handler
  int expand = 1;                // SetEntityExpansion after the handlers
  std::vector<Piece> plan;       // empty: one final piece
  bool finalEmpty = false;       // end with an empty final piece
};

struct RunResult {
  std::vector<Event> events;
  Outcome outcome;
  std::string violation;
};

inline RunResult ParseDocument(const uint8_t *data, size_t size, const ParseConfig &config,
                               ExternalHook hook = nullptr, void *hookData = nullptr) {
  RunResult result;
  Parser *p = sprax::NewParser();
  if (!p) {
    result.violation = "NewParser failed";
    return result;
  }
  Recorder rec;
  rec.Attach(p, config.withDefault);
  rec.externalHook = hook;
  rec.hookData = hookData;
  sprax::SetEntityExpansion(p, config.expand);
  result.outcome = Feed(&rec, data, size, config.plan, config.finalEmpty);
  sprax::FreeParser(p);
  result.events = std::move(rec.events);
  result.violation = std::move(rec.violation);
  return result;
}



// Empty when the two runs reported the same; positions compared as given.
inline std::string CompareRuns(const char *what, RunResult a, const RunResult &b) {
  size_t n = std::min(a.events.size(), b.events.size());
  for (size_t i = 0; i < n; ++i) {
    const Event &x = a.events[i], &y = b.events[i];
    if (x.kind != y.kind || x.body != y.body || x.index != y.index || x.line != y.line ||
        x.column != y.column)
      return std::string(what) + ": event " + std::to_string(i) + " is " + Describe(y) +
             " instead of " + Describe(x);
  }
  if (a.events.size() != b.events.size()) {
    const RunResult &longer = a.events.size() > n ? a : b;
    return std::string(what) + ": " + std::to_string(a.events.size()) + " against " +
           std::to_string(b.events.size()) + " events; first extra " + Describe(longer.events[n]);
  }
  // A finished parse has no current event; where the queries then point
  // is not part of the result.
  if (a.outcome.ok && b.outcome.ok) {
    a.outcome.index = b.outcome.index;
    a.outcome.line = b.outcome.line;
    a.outcome.column = b.outcome.column;
  }
  if (!(a.outcome == b.outcome))
    return std::string(what) + ": outcome " + Describe(b.outcome) + " instead of " +
           Describe(a.outcome);
  return "";
}

// ---------------------------------------------------------------- targets

// Whole documents, with and without the default handler, references
// expanded and not.
inline std::string CheckDocument(const uint8_t *data, size_t size) {
  const ParseConfig configs[3] = {{false, 1, {}, false}, {true, 0, {}, false}, {true, 1, {}, false}};
  for (const ParseConfig &config : configs) {
    RunResult run = ParseDocument(data, size, config);
    if (!run.violation.empty()) return run.violation;
  }
  return "";
}

// Split feeding. Input: a flag byte (1: default handler, 2: expand
// references, 4: end with an empty final piece), a count n (mod 33), n plan
// bytes (see PlanFrom), then the document.
inline std::string CheckSplit(const uint8_t *data, size_t size) {
  if (size < 2) return "";
  uint8_t flags = data[0];
  size_t n = data[1] % 33;
  if (size < 2 + n) return "";
  ParseConfig whole;
  whole.withDefault = flags & 1;
  whole.expand = (flags & 2) ? 1 : 0;
  ParseConfig split = whole;
  split.plan = PlanFrom(data + 2, n);
  split.finalEmpty = flags & 4;
  const uint8_t *doc = data + 2 + n;
  size_t docSize = size - 2 - n;
  RunResult a = ParseDocument(doc, docSize, whole);
  if (!a.violation.empty()) return "whole: " + a.violation;
  RunResult b = ParseDocument(doc, docSize, split);
  if (!b.violation.empty()) return "split: " + b.violation;
  return CompareRuns("split against whole", a, b);
}

// Events of a variant in another encoding, with byte indices turned into
// character indices counted from the end of the header (the declaration
// line), and no positions for events inside the header. The declaration
// itself, always the first default text, is dropped.
inline std::string Normalise(RunResult *run, const std::vector<size_t> &offsets,
                             size_t headerChars) {
  std::vector<Event> out;
  bool first = true;
  auto toChar = [&](int64_t index, int64_t *rel) {
    auto it = std::lower_bound(offsets.begin(), offsets.end(), size_t(index));
    if (index < 0 || it == offsets.end() || *it != size_t(index)) return false;
    *rel = int64_t(it - offsets.begin()) - int64_t(headerChars);
    return true;
  };
  // A place inside the header has none; any other is counted from the end
  // of the header. Left as it is when not at a character boundary.
  auto relocate = [&](int64_t *index, int *line, int *column) {
    int64_t rel;
    if (!toChar(*index, &rel)) return false;
    if (rel < 0) {
      *index = -1;
      *line = *column = 0;
    } else {
      *index = rel;
      *line -= 1;
    }
    return true;
  };
  for (Event &e : run->events) {
    if (first && e.kind == 'D' && e.body.compare(0, 5, "<?xml") == 0) {
      // Merged with what followed it: keep that part.
      size_t close = e.body.find("?>");
      if (close == std::string::npos) return "declaration event without its end";
      e.body.erase(0, close + 2);
      first = false;
      if (e.body.empty()) continue;
      e.index = -1;  // its own place is the declaration's; not comparable
      e.line = e.column = 0;
      out.push_back(e);
      continue;
    }
    first = false;
    if (!relocate(&e.index, &e.line, &e.column))
      return "event " + Describe(e) + " not at a character boundary";
    out.push_back(e);
  }
  run->events = std::move(out);
  Outcome &o = run->outcome;
  if (o.index >= 0 && !relocate(&o.index, &o.line, &o.column))
    return "error place " + std::to_string(o.index) + " not at a character boundary";
  return "";
}

// Encodings. Input: a document in UTF-8, without an XML declaration of its
// own. It is parsed as UTF-8, UTF-16LE without a byte order mark, UTF-16BE
// with one, ISO-8859-1, x-fuzz-1252 and x-fuzz-lead, each behind a
// declaration of its encoding on a line of its own; those it cannot be
// written in are skipped. All must report the same, character positions
// included.
inline std::string CheckEncodings(const uint8_t *data, size_t size) {
  std::vector<uint32_t> chars;
  if (!DecodeAll(data, size, &chars)) return "";
  // The one-byte ISO-8859-1 table and the UTF-16 tables make these three
  // name start characters; the UTF-8 name tables do not. That difference is
  // part of the tables, so documents using them cannot be compared.
  for (uint32_t c : chars)
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return "";
  struct Variant {
    const char *name;     // for messages
    const char *decl;     // the declaration line
    const char *bom;      // byte order mark, in the variant's bytes
    Encoder encode;
    bool alsoSplit;       // parse in 7-byte pieces too
  };
  static const Variant variants[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "", EncodeUtf8Char, false},
      {"UTF-16LE", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>\n", "", EncodeUtf16Char<false>, true},
      {"UTF-16BE", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", "\xFE\xFF", EncodeUtf16Char<true>, false},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "", EncodeLatin1Char, false},
      {"x-fuzz-1252", "<?xml version=\"1.0\" encoding=\"x-fuzz-1252\"?>\n", "", Encode1252Char, false},
      {"x-fuzz-lead", "<?xml version=\"1.0\" encoding=\"x-fuzz-lead\"?>\n", "", EncodeLeadChar, true},
  };
  RunResult reference;
  bool haveReference = false;
  for (const Variant &v : variants) {
    std::vector<uint32_t> all;
    std::string bom = v.bom;
    if (!bom.empty()) all.push_back(0xFEFF);
    for (const char *c = v.decl; *c; ++c) all.push_back(uint32_t(static_cast<unsigned char>(*c)));
    size_t headerChars = all.size();
    all.insert(all.end(), chars.begin(), chars.end());
    std::string bytes;
    std::vector<size_t> offsets;
    if (!EncodeAll(v.encode, all, &bytes, &offsets)) continue;
    ParseConfig config;
    for (int pass = 0; pass < (v.alsoSplit ? 2 : 1); ++pass) {
      if (pass == 1) config.plan = {{7, false}, {7, true}};
      RunResult run = ParseDocument(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), config);
      std::string label = std::string(v.name) + (pass ? " in pieces" : "");
      if (!run.violation.empty()) return label + ": " + run.violation;
      std::string bad = Normalise(&run, offsets, headerChars);
      if (!bad.empty()) return label + ": " + bad;
      if (!haveReference) {
        reference = std::move(run);
        haveReference = true;
        continue;
      }
#ifdef SPRAX_FUZZ_TOLERATE_OPEN
      // While a reported fault is being fixed the fuzzers look past it, so
      // that they can find others; the regression test, built without
      // this, keeps failing on it (tests/regress/open.txt). Open: "<![" in
      // content followed by fewer units than "CDATA[" has is an unclosed
      // token even where the units present already differ.
      const Outcome &r = reference.outcome;
      const Outcome &o = run.outcome;
      if (!r.ok && !o.ok && r.error == sprax::ErrNotWellFormed && o.error == sprax::ErrUnclosedToken &&
          o.index >= 0 && size_t(o.index) + 3 <= chars.size() && chars[size_t(o.index)] == '<' &&
          chars[size_t(o.index) + 1] == '!' && chars[size_t(o.index) + 2] == '[')
        run.outcome = r;
#endif
      bad = CompareRuns((label + " against UTF-8").c_str(), reference, run);
      if (!bad.empty()) return bad;
    }
  }
  return "";
}

// ---- external entities

// The parent document of the entity target: a DTD with internal, external
// and unparsed entities and attribute defaults, and one reference to the
// external entity "ext", directly or through the internal entity "wrap".
inline const std::string &EntityParentDocument(bool throughInternal) {
  static const std::string direct =
      "<!DOCTYPE r [\n"
      "<!ENTITY ext SYSTEM 'ext.xml'>\n"
      "<!ENTITY other PUBLIC '-//fuzz//other' 'other.xml'>\n"
      "<!ENTITY wrap 'before &ext; after'>\n"
      "<!ENTITY txt 'hello &#xE9; &lt;'>\n"
      "<!ENTITY deep '&txt;&txt;'>\n"
      "<!ENTITY un SYSTEM 'u.bin' NDATA n>\n"
      "<!NOTATION n SYSTEM 'n'>\n"
      "<!ELEMENT e (a|b)*>\n"
      "<!ATTLIST e x CDATA 'dx' y NMTOKENS ' p  q ' p:z CDATA #FIXED 'fz' xmlns:p CDATA 'urn:p'>\n"
      "<!ATTLIST p:f a CDATA 'fa'>\n"
      "]>\n"
      "<r>&ext;</r>";
  static const std::string wrapped = [] {
    std::string s = direct;
    s.replace(s.find("&ext;</r>"), 5, "&wrap;");
    return s;
  }();
  return throughInternal ? wrapped : direct;
}

struct EntityJob {
  std::string context;        // the context string the children get
  bool useRealContext;        // take the parent's own context instead
  bool afterParent;           // parse the entity after the parent is freed
  std::vector<Piece> plan;    // how child B is fed
  const uint8_t *text;        // the entity's text
  size_t size;
  std::string violation;      // first problem found
  struct Child {
    Parser *parser = nullptr;
    std::unique_ptr<Recorder> rec;
  };
  std::vector<Child> children;  // made inside the handler, parsed later
};

inline int EntityHook(Recorder *rec, Parser *parser, const char *context);

// Feeds the entity to two children, whole and in pieces, compares them and
// frees them.
inline std::string ParseChildren(EntityJob *job, EntityJob::Child *children, const std::string &what) {
  RunResult runs[2];
  std::string bad;
  for (int i = 0; i < 2; ++i) {
    EntityJob::Child &c = children[i];
    runs[i].outcome = Feed(c.rec.get(), job->text, job->size, i ? job->plan : std::vector<Piece>{}, false);
    runs[i].events = c.rec->events;
    if (!c.rec->violation.empty() && bad.empty()) bad = what + ": " + c.rec->violation;
    sprax::FreeParser(c.parser);
    c.parser = nullptr;
  }
  if (bad.empty()) bad = CompareRuns((what + ": entity split against whole").c_str(), runs[0], runs[1]);
  return bad;
}

// Makes two children of `parser` for the job's entity: with `parseNow`
// parses and frees them at once, else keeps them in the job.
inline void MakeChildren(EntityJob *job, Recorder *parentRec, Parser *parser, const char *context,
                         bool parseNow) {
  EntityJob::Child made[2];
  for (int i = 0; i < 2; ++i) {
    made[i].parser = sprax::NewEntityParser(parser, context);
    if (!made[i].parser) {
      if (job->violation.empty()) job->violation = "NewEntityParser gave null";
      if (i) sprax::FreeParser(made[0].parser);
      return;
    }
    made[i].rec.reset(new Recorder);
    Recorder *rec = made[i].rec.get();
    rec->parser = made[i].parser;
    rec->entity = true;
    rec->xmlChars = false;  // names may carry namespace names from the context string
    rec->depth = parentRec->depth + 1;
    rec->externalHook = EntityHook;
    rec->hookData = job;
    sprax::SetUserContext(made[i].parser, rec);
  }
  if (!parseNow) {
    for (EntityJob::Child &c : made) job->children.push_back(std::move(c));
    return;
  }
  std::string bad = ParseChildren(job, made, "child at depth " + std::to_string(parentRec->depth + 1));
  if (!bad.empty() && job->violation.empty()) job->violation = bad;
}

// External references: the parent's one reference gets children with the
// job's context; a child's own references (at most two levels deeper) get
// grandchildren with the real context, parsed at once.
inline int EntityHook(Recorder *rec, Parser *parser, const char *context) {
  EntityJob *job = static_cast<EntityJob *>(rec->hookData);
  if (rec->depth >= 3) return 1;
  if (rec->depth == 0) {
    std::string own = context;
    MakeChildren(job, rec, parser, job->useRealContext ? own.c_str() : job->context.c_str(),
                 !job->afterParent);
  } else {
    MakeChildren(job, rec, parser, context, true);
  }
  return 1;
}

// External entities. Input: a flag byte (1: the parent's own context
// string, 2: parse the entity after the parent is freed, 4: default handler,
// 8: expand references, 16: reference through an internal entity, bits 5-7:
// piece length for the split child), a context string up to the first NUL,
// then the entity's text.
inline std::string CheckEntity(const uint8_t *data, size_t size) {
  if (size < 1) return "";
  uint8_t flags = data[0];
  const uint8_t *rest = data + 1;
  size_t restSize = size - 1;
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(rest, 0, restSize));
  EntityJob job;
  if (nul) {
    job.context.assign(reinterpret_cast<const char *>(rest), size_t(nul - rest));
    job.text = nul + 1;
    job.size = restSize - size_t(nul - rest) - 1;
  } else {
    job.text = rest;
    job.size = restSize;
  }
  // The context string comes from the application; what it names is
  // reported back, so it is kept to well-formed UTF-8.
  if (!CheckText(job.context.data(), job.context.size(), false).empty()) job.context.clear();
  job.useRealContext = flags & 1;
  job.afterParent = flags & 2;
  size_t piece = 1 + size_t((flags >> 5) & 7) * 3;
  job.plan = {{piece, false}, {piece + 1, true}};

  const std::string &doc = EntityParentDocument(flags & 16);
  ParseConfig config;
  config.withDefault = flags & 4;
  config.expand = (flags & 8) ? 1 : 0;
  Parser *p = sprax::NewParser();
  if (!p) return "NewParser failed";
  Recorder rec;
  rec.Attach(p, config.withDefault);
  rec.externalHook = EntityHook;
  rec.hookData = &job;
  sprax::SetEntityExpansion(p, config.expand);
  Outcome parent = Feed(&rec, reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), {}, false);
  if (!rec.violation.empty()) job.violation = "parent: " + rec.violation;
  if (!parent.ok && job.violation.empty())
    job.violation = "parent document failed: " + Describe(parent);
  sprax::FreeParser(p);
  // Children kept past the parent's life: either may be freed first.
  if (job.children.size() == 2) {
    std::string bad = ParseChildren(&job, job.children.data(), "child after its parent");
    if (!bad.empty() && job.violation.empty()) job.violation = bad;
  }
  for (EntityJob::Child &c : job.children) sprax::FreeParser(c.parser);
  return job.violation;
}

// The targets by the names of their fuzzers and regression file prefixes.
using CheckFunction = std::string (*)(const uint8_t *data, size_t size);
struct Target {
  const char *name;
  CheckFunction check;
};
inline const Target *Targets() {
  static const Target targets[] = {{"document", CheckDocument},
                                   {"split", CheckSplit},
                                   {"encodings", CheckEncodings},
                                   {"entity", CheckEntity},
                                   {nullptr, nullptr}};
  return targets;
}

}  // namespace sprax_fuzz

#endif
