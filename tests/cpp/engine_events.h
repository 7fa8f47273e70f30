// An event recorder for engine tests: every handler call becomes one line of
// text, so a test states what a document reports as a short trace.
//
//   EventLog log;
//   Parser *p = log.Attach(NewParser());
//   ParsePiece(p, doc, len, 1);
//   EXPECT_EQ(log.Trace(), "<a x=\"1\">|text \"hi\"|</a>");
//
// Character data from consecutive calls is merged into one "text" line,
// since where it is split depends on piece boundaries; charCalls counts the
// calls. Bytes outside printable ASCII are written as \xNN, a line feed as
// \n, a tab as \t, a carriage return as \r, a form feed as \f.
#ifndef SPRAX_TESTS_ENGINE_EVENTS_H
#define SPRAX_TESTS_ENGINE_EVENTS_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/parser.h"
#include "tests/cpp/recorder_handlers.h"

namespace sprax_test {

inline std::string Escape(const char *s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\f': out += "\\f"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

inline std::string Escape(const char *s) {
  if (!s) return "(null)";
  return Escape(s, std::char_traits<char>::length(s));
}

inline std::string Quote(const char *s) { return s ? "\"" + Escape(s) + "\"" : "(null)"; }

struct EventLog {
  std::vector<std::string> lines;  // one per event, text merged
  int charCalls = 0;               // CharacterDataHandler calls
  int defaultCalls = 0;            // DefaultHandler calls
  bool withSpecified = false;      // add "#N" (specified attribute pointers) to start lines
  bool mergeDefault = true;        // merge consecutive default text like character data
  sprax::Parser *parser = nullptr; // for the specified count
  // Result of the external entity handler; the hook, when set, runs first
  // and gives the result instead.
  int externalResult = 1;
  int (*externalHook)(EventLog *log, sprax::Parser *parser, const char *context,
                      const char *base, const char *systemId, const char *publicId) = nullptr;
  int notStandaloneResult = 1;
  void *hookData = nullptr;        // for the hook's own use

  std::string Trace(const char *separator = "|") const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += separator;
      out += lines[i];
    }
    return out;
  }

  void Add(std::string line) { lines.push_back(std::move(line)); }

  void AddText(const char *prefix, const char *s, int len, bool merge) {
    std::string body = Escape(s, size_t(len));
    std::string head = std::string(prefix) + " \"";
    if (merge && !lines.empty() && lines.back().compare(0, head.size(), head) == 0) {
      lines.back().pop_back();  // the closing quote
      lines.back() += body + "\"";
      return;
    }
    Add(head + body + "\"");
  }

  static EventLog *Of(void *ctx) { return static_cast<EventLog *>(ctx); }

  static void OnStart(void *ctx, const char *name, const char **atts) {
    EventLog *log = Of(ctx);
    std::string line = "<" + Escape(name);
    for (const char **a = atts; a && *a; a += 2) line += " " + Escape(a[0]) + "=" + Quote(a[1]);
    if (log->withSpecified && log->parser)
      line += " #" + std::to_string(sprax::SpecifiedAttributeCount(log->parser));
    log->Add(line + ">");
  }
  static void OnEnd(void *ctx, const char *name) { Of(ctx)->Add("</" + Escape(name) + ">"); }
  static void OnChars(void *ctx, const char *s, int len) {
    EventLog *log = Of(ctx);
    ++log->charCalls;
    log->AddText("text", s, len, true);
  }
  static void OnPi(void *ctx, const char *target, const char *data) {
    Of(ctx)->Add("pi " + Escape(target) + " " + Quote(data));
  }
  static void OnComment(void *ctx, const char *text) { Of(ctx)->Add("comment " + Quote(text)); }
  static void OnDefault(void *ctx, const char *s, int len) {
    EventLog *log = Of(ctx);
    ++log->defaultCalls;
    log->AddText("default", s, len, log->mergeDefault);
  }
  static void OnStartDoctype(void *ctx, const char *name) {
    Of(ctx)->Add("doctype " + Escape(name));
  }
  static void OnEndDoctype(void *ctx) { Of(ctx)->Add("enddoctype"); }
  static void OnUnparsed(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId, const char *notation) {
    Of(ctx)->Add("unparsed " + Escape(name) + " " + Quote(base) + " " + Quote(systemId) + " " +
                 Quote(publicId) + " " + Quote(notation));
  }
  static void OnNotation(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId) {
    Of(ctx)->Add("notation " + Escape(name) + " " + Quote(base) + " " + Quote(systemId) + " " +
                 Quote(publicId));
  }
  static int OnNotStandalone(void *ctx) {
    Of(ctx)->Add("notstandalone");
    return Of(ctx)->notStandaloneResult;
  }
  static int OnExternal(sprax::Parser *parser, const char *context, const char *base,
                        const char *systemId, const char *publicId) {
    EventLog *log = Of(sprax::UserContext(parser));
    log->Add("extref " + Quote(context) + " " + Quote(base) + " " + Quote(systemId) + " " +
             Quote(publicId));
    if (log->externalHook)
      return log->externalHook(log, parser, context, base, systemId, publicId);
    return log->externalResult;
  }
  static std::string List(const sprax::StringList *list) {
    std::string out;
    for (const char *const *item = list->items; item && *item; ++item) out += " " + Escape(*item);
    return out;
  }
  static void OnElementDecl(void *ctx, const char *name, sprax::StringList *model) {
    Of(ctx)->Add("elementdecl " + Escape(name) + List(model));
  }
  static void OnAttlistDecl(void *ctx, const char *name, sprax::StringList *attributes) {
    Of(ctx)->Add("attlistdecl " + Escape(name) + List(attributes));
  }

  // Installs every handler except the default handler (which changes what
  // the others receive) and the unknown-encoding handler.
  sprax::Parser *Attach(sprax::Parser *p) {
    parser = p;
    InstallRecorderHandlers(p, this);
    return p;
  }
  void AttachDefault(sprax::Parser *p) { sprax::InstallDefaultHandler(p, OnDefault); }
};

// A heap that keeps count of the bytes it holds, for tests that bound the
// memory a document may take. Each block carries its size in a header.
struct HeapMeter {
  size_t live = 0;   // bytes held now
  size_t peak = 0;   // most bytes held at once
  sprax::Allocator allocator{Malloc, Realloc, Free, this};

  static constexpr size_t kHeader = 16;  // keeps blocks aligned for any record
  static HeapMeter *Of(void *data) { return static_cast<HeapMeter *>(data); }
  void Note(ptrdiff_t delta) {
    live = size_t(ptrdiff_t(live) + delta);
    if (live > peak) peak = live;
  }
  static void *Malloc(void *data, size_t size) {
    char *block = static_cast<char *>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<size_t *>(block) = size;
    Of(data)->Note(ptrdiff_t(size));
    return block + kHeader;
  }
  static void *Realloc(void *data, void *p, size_t size) {
    if (!p) return Malloc(data, size);
    char *old = static_cast<char *>(p) - kHeader;
    size_t oldSize = *reinterpret_cast<size_t *>(old);
    char *block = static_cast<char *>(std::realloc(old, size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<size_t *>(block) = size;
    Of(data)->Note(ptrdiff_t(size) - ptrdiff_t(oldSize));
    return block + kHeader;
  }
  static void Free(void *data, void *p) {
    if (!p) return;
    char *block = static_cast<char *>(p) - kHeader;
    Of(data)->Note(-ptrdiff_t(*reinterpret_cast<size_t *>(block)));
    std::free(block);
  }
};

// Parses a whole document in one final piece (or in pieces of `step` bytes
// followed by an empty final piece) and gives the trace, with "error N" at
// the end when the parse failed.
inline std::string ParseTrace(EventLog *log, sprax::Parser *p, const std::string &doc,
                              size_t step = 0) {
  int ok = 1;
  if (step == 0) {
    ok = sprax::ParsePiece(p, doc.data(), int(doc.size()), 1);
  } else {
    for (size_t at = 0; ok && at < doc.size(); at += step) {
      size_t n = doc.size() - at < step ? doc.size() - at : step;
      ok = sprax::ParsePiece(p, doc.data() + at, int(n), 0);
    }
    if (ok) ok = sprax::ParsePiece(p, nullptr, 0, 1);
  }
  std::string trace = log->Trace();
  if (!ok) trace += (trace.empty() ? "" : "|") + std::string("error ") +
                    std::to_string(sprax::LastError(p));
  return trace;
}

}  // namespace sprax_test

#endif
