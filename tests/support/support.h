// Test support shared by the C++ tests and the fuzz targets: text checks
// and escaping, encoders into the encodings the engine reads, the two
// application encodings, one event recorder, feeding documents whole or in
// pieces, and the checks the fuzz targets run (the regression test runs
// them too).
//
// Everything here goes through the engine's public header alone, so that a
// test that reaches into the parser's record says so itself.
#ifndef SPRAX_TESTS_SUPPORT_SUPPORT_H
#define SPRAX_TESTS_SUPPORT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/parser.h"

namespace sprax_test {

// ---------------------------------------------------------------- text.cpp

// Decodes one UTF-8 character of at most n bytes: its length, or 0 when the
// bytes are not the shortest form of a scalar value.
int DecodeUtf8(const unsigned char *s, size_t n, uint32_t *cp);
// Strict decoding of a whole buffer into code points; false when it is not
// UTF-8.
bool DecodeAll(const uint8_t *data, size_t size, std::vector<uint32_t> *out);
bool IsXmlChar(uint32_t c);
// Empty when [s, s+n) is UTF-8 without NUL (and XML characters only, when
// asked); else what is wrong.
std::string CheckText(const char *s, size_t n, bool xmlChars);

// Text as it appears in traces and messages: bytes outside printable ASCII
// as \xNN, a line feed as \n, a tab as \t, a carriage return as \r, a form
// feed as \f, a backslash and a double quote behind a backslash. The null
// pointer is "(null)".
std::string Escape(const char *s, size_t n);
std::string Escape(const char *s);
// Escape in double quotes; "(null)" unquoted for the null pointer.
std::string Quote(const char *s);
// A trace line cut to at most `max` bytes and "...", for messages.
std::string Shorten(const std::string &line, size_t max = 80);
// Escape, shortened.
std::string Printable(const std::string &s, size_t max = 80);

// ---------------------------------------------------------------- encoders.cpp

// Appends one character in an encoding the tests write documents in; false
// when the character has no form there.
using Encoder = bool (*)(uint32_t c, std::string *out);
bool EncodeUtf8Char(uint32_t c, std::string *out);
bool EncodeUtf16LeChar(uint32_t c, std::string *out);
bool EncodeUtf16BeChar(uint32_t c, std::string *out);
bool EncodeLatin1Char(uint32_t c, std::string *out);
bool Encode1252Char(uint32_t c, std::string *out);  // x-fuzz-1252
bool EncodeLeadChar(uint32_t c, std::string *out);  // x-fuzz-lead
// Every character in turn; `offsets` gets the byte offset of each, and of
// the end.
bool EncodeAll(Encoder enc, const std::vector<uint32_t> &chars, std::string *out,
               std::vector<size_t> *offsets);
// UTF-8 text in another encoding (a leading U+FEFF becomes that encoding's
// byte order mark); false when the text is not UTF-8 or does not fit.
bool Reencode(Encoder enc, const std::string &utf8, std::string *out);

// ---------------------------------------------------------------- app_encodings.cpp

// The encodings an application describes to the engine through the
// unknown-encoding handler.
//
// x-fuzz-1252, a cp1252-like byte map: ASCII and 0xA0-0xFF as themselves,
// 0x80-0x9F to the typographic characters (five bytes undefined), and DEL,
// a byte that a map may give any meaning, to U+2302.
const int *Map1252();
// x-fuzz-lead, with multi-byte sequences decoded by a callback:
//   0x00-0x7F  themselves
//   0x80-0xBF  lead of two bytes: U+0080 + ((lead & 0x3F) << 8 | trail)
//   0xC0-0xDF  one byte: U+0391 + (byte - 0xC0)
//   0xE0       lead of three bytes: the next two bytes, high first
//   0xF0       lead of four bytes: the last two bytes, high first
//   others     never a character
// Its data counts the callbacks and is freed by the release function, so a
// missing or repeated release shows as a leak or a double free.
const int *MapLead();
// The handler: "x-fuzz-1252" and "x-fuzz-lead" are described, any other
// name refused.
int UnknownEncoding(void *data, const char *name, sprax::EncodingDescription *info);

// ---------------------------------------------------------------- event_log.cpp

// A place in the input, as the engine's position queries give it.
struct Place {
  bool noted = false;  // false for a line written with Add
  int64_t index = -1;  // CurrentByteIndex
  int line = 0;        // CurrentLine
  int column = 0;      // CurrentColumn
};
// "index:line:column", or "" for a place not noted.
std::string Describe(const Place &place);

// The recorder: every handler call becomes one line of text, so a test
// states what a document reports as a short trace.
//
//   EventLog log;
//   Parser *p = log.Attach(NewParser());
//   ParsePiece(p, doc, len, 1);
//   EXPECT_EQ(log.Trace(), "<a x=\"1\">|text \"hi\"|</a>");
//
// Character data from consecutive calls is merged into one "text" line,
// since where it is split depends on piece boundaries; charCalls counts the
// calls. Strings are written as Escape and Quote write them.
//
// A placed log notes in `places` where each line's event was reported
// (where its first call was, for merged text), as `parser` answers.
//
// A checking log (AttachChecked) is placed and checks every call as it
// comes:
//   - start and end events balance, and a document has one root element;
//   - every string is well-formed UTF-8 without NUL, made of XML characters
//     where the document alone decides the text;
//   - the current byte index, line and column never move backwards, and the
//     event lies inside the bytes handed in so far (`fed`, kept by Feed).
// The first thing found wrong goes into `violation`.
struct EventLog {
  // What an external entity reference does: the hook, when set, runs after
  // the line is written and gives the handler's answer; else externalResult.
  using ExternalHook = int (*)(EventLog *log, sprax::Parser *parser, const char *context,
                               const char *base, const char *systemId, const char *publicId);

  std::vector<std::string> lines;   // one per event, text merged
  bool placed = false;              // note the places
  std::vector<Place> places;        // placed: one per line, up to the last placed one
  int charCalls = 0;                // CharacterDataHandler calls
  int defaultCalls = 0;             // DefaultHandler calls
  bool withSpecified = false;       // add "#N" (specified attribute pointers) to start lines
  bool mergeDefault = true;         // merge consecutive default text like character data
  sprax::Parser *parser = nullptr;  // the parser whose queries give counts and places
  int externalResult = 1;
  ExternalHook externalHook = nullptr;
  int notStandaloneResult = 1;
  void *hookData = nullptr;  // for the hook's own use

  // Stopping from the handlers. Every call counts in `calls`; the call
  // numbered abortAt (from 1) aborts `parser`. With suspendEach every call
  // suspends `parser`, counts in the innermost feedEvents (one per feeding
  // call under way, see FeedSuspending) and notes its place in eventPlace.
  int calls = 0;
  int abortAt = 0;
  bool suspendEach = false;
  std::vector<int> feedEvents;
  std::string eventPlace;

  // Checking only.
  bool checking = false;
  bool entity = false;            // an external entity: no single-root rule
  bool xmlChars = true;           // strings must be XML characters
  int depth = 0;                  // nesting of external entity parsers
  int64_t fed = 0;                // bytes handed in so far
  std::vector<std::string> open;  // names of the open elements
  bool rootDone = false;          // the root element has ended
  Place last;                     // place of the previous call
  std::string violation;          // first thing found wrong

  std::string Trace(const char *separator = "|") const;
  void Add(std::string line);

  static void OnStart(void *ctx, const char *name, const char **atts);
  static void OnEnd(void *ctx, const char *name);
  static void OnChars(void *ctx, const char *s, int len);
  static void OnPi(void *ctx, const char *target, const char *data);
  static void OnComment(void *ctx, const char *text);
  static void OnDefault(void *ctx, const char *s, int len);
  static void OnStartDoctype(void *ctx, const char *name);
  static void OnEndDoctype(void *ctx);
  static void OnUnparsed(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId, const char *notation);
  static void OnNotation(void *ctx, const char *name, const char *base, const char *systemId,
                         const char *publicId);
  static int OnNotStandalone(void *ctx);
  static int OnExternal(sprax::Parser *parser, const char *context, const char *base,
                        const char *systemId, const char *publicId);
  static void OnElementDecl(void *ctx, const char *name, sprax::StringList *model);
  static void OnAttlistDecl(void *ctx, const char *name, sprax::StringList *attributes);
  static void OnStartNamespace(void *ctx, const char *prefix, const char *uri);
  static void OnEndNamespace(void *ctx, const char *prefix);

  // Installs every handler except the default handler (which changes what
  // the others receive) and the unknown-encoding handler.
  sprax::Parser *Attach(sprax::Parser *p);
  void AttachDefault(sprax::Parser *p);
  // A checking log with start lines that count the specified attributes,
  // UnknownEncoding, and the default handler when asked.
  void AttachChecked(sprax::Parser *p, bool withDefault);
  // A checking log for an external entity parser, which has its handlers
  // from its parent already; `depth` counts the parsers around it.
  void AttachCheckedEntity(sprax::Parser *child, int depth);

  // Checking: notes a problem when none was noted yet.
  void Fail(const std::string &what);

 private:
  void Note(std::string line, bool merge);
  void Stop();
  void NoteText(const char *prefix, const char *s, int len, bool merge);
  void CheckString(const char *what, const char *s, bool nullable);
  void CheckBytes(const char *what, const char *s, size_t n);
  std::string List(const char *what, const sprax::StringList *list);
};

// ---------------------------------------------------------------- heap_meter.cpp

// A heap that keeps count of the bytes it holds, for tests that bound the
// memory a document may take. Each block carries its size in a header.
struct HeapMeter {
  size_t live = 0;  // bytes held now
  size_t peak = 0;  // most bytes held at once
  sprax::Allocator allocator{Malloc, Realloc, Free, this};

  static void *Malloc(void *data, size_t size);
  static void *Realloc(void *data, void *p, size_t size);
  static void Free(void *data, void *p);

 private:
  void Note(ptrdiff_t delta);
};

// ---------------------------------------------------------------- feed.cpp

// Parses a whole document in one final piece (or in pieces of `step` bytes
// followed by an empty final piece) and gives the log's trace, with
// "error N" at the end when the parse failed.
std::string ParseTrace(EventLog *log, sprax::Parser *p, const std::string &doc, size_t step = 0);

// One feeding call (ParsePiece) for a log with suspendEach, resumed until
// it is done; adds to *problems what a suspension got wrong: a call that
// returned after more than one event (checked when `counted`: the events of
// the log's parser alone come through it), positions that moved while
// suspended, text or a resumption accepted out of turn. Gives the last
// status.
sprax::ParseStatus FeedSuspending(EventLog *log, sprax::Parser *p, const char *bytes, int length,
                                  int isFinal, bool counted, std::string *problems);
// ParseTrace with a suspension after every event, each resumed at once;
// what FeedSuspending found wrong follows the trace in brackets. Events of
// child parsers that an external hook feeds are not held to one per call.
std::string SuspendingTrace(EventLog *log, sprax::Parser *p, const std::string &doc,
                            size_t step = 0);

// One line of a checking log with its place.
struct Event {
  std::string text;  // the log's line
  int64_t index;     // CurrentByteIndex at the (first) call
  int line;          // CurrentLine
  int column;        // CurrentColumn
};
std::vector<Event> EventsOf(const EventLog &log);
// Whether the line is character data or default text, which a parse cut
// short may end early.
bool IsTextLine(const std::string &line);
std::string Describe(const Event &e);

// How a parse ended.
struct Outcome {
  int ok;         // ParsePiece's last answer
  int error;      // LastError
  int64_t index;  // error place, or -1
  int line;
  int column;
};
bool operator==(const Outcome &a, const Outcome &b);
std::string Describe(const Outcome &o);

struct Piece {
  size_t length;  // bytes in this piece; 0 is an empty, not final piece
  bool buffered;  // through ReserveInput and ParseBufferedPiece
};
// Split plans from fuzz bytes: low seven bits the length, the top bit the
// buffered path.
std::vector<Piece> PlanFrom(const uint8_t *bytes, size_t n);

// Feeds `size` bytes to the checking log's parser: in one final piece when
// the plan is empty, else in pieces whose lengths cycle through the plan,
// ended by an empty final piece when `finalEmpty` (else the last piece is
// final). Each piece lives in its own heap block of its own size only for
// the call that takes it, so a sanitizer sees any later read of it. Checks
// how the parse ended too.
Outcome Feed(EventLog *log, const uint8_t *data, size_t size, const std::vector<Piece> &plan,
             bool finalEmpty);

struct ParseConfig {
  bool withDefault = true;      // install the default handler
  int expand = 1;               // SetEntityExpansion after the handlers
  std::vector<Piece> plan;      // empty: one final piece
  bool finalEmpty = false;      // end with an empty final piece
  const char *fixed = nullptr;  // FixEncoding before the first piece, or null
  int paramEntities = 0;        // SetParamEntityMode: internal parameter entities read
                                // (no external text: the log reads none)
  bool suspend = false;         // suspend after every event, resumed at once
  bool namespaces = false;      // a namespace-aware parser, '^' between a name's parts
};

struct RunResult {
  std::vector<Event> events;
  Outcome outcome;
  std::string violation;
};

// A new parser with a checking log, fed as the configuration says.
RunResult ParseDocument(const uint8_t *data, size_t size, const ParseConfig &config);
// Empty when the two runs reported the same; positions compared as given.
std::string CompareRuns(const char *what, RunResult a, const RunResult &b);

// ---------------------------------------------------------------- checks.cpp, entity_check.cpp

// The checks of the fuzz targets. Each takes the raw bytes of one fuzz
// input, parses them in one or more ways and gives the empty string when
// everything held, or a description of the first thing that did not.
struct CheckSettings {
  // While a reported fault is being fixed the fuzzers look past it, so that
  // they can find others; the regression test keeps failing on it
  // (tests/regress/open.txt).
  bool tolerateOpenFaults = false;
};
using CheckFunction = std::string (*)(const uint8_t *data, size_t size,
                                      const CheckSettings &settings);

// Whole documents, with and without the default handler, references
// expanded and not, parameter entities read and not, and namespace-aware.
std::string CheckDocument(const uint8_t *data, size_t size, const CheckSettings &settings);
// Split feeding, and the same split suspended after every event and
// resumed, against the whole document. Input: a flag byte (1: default
// handler, 2: expand references, 4: end with an empty final piece, 8: the
// encoding fixed as UTF-8, 16: as UTF-16, 32: namespace-aware), a count n
// (mod 33), n plan bytes (see PlanFrom), then the document.
std::string CheckSplit(const uint8_t *data, size_t size, const CheckSettings &settings);
// Encodings. Input: a document in UTF-8, without an XML declaration of its
// own. It is parsed as UTF-8, UTF-16LE without a byte order mark, UTF-16BE
// with one, ISO-8859-1, x-fuzz-1252 and x-fuzz-lead, each behind a
// declaration of its encoding on a line of its own; those it cannot be
// written in are skipped. All must report the same, character positions
// included.
std::string CheckEncodings(const uint8_t *data, size_t size, const CheckSettings &settings);
// External entities. Input: a flag byte (1: the parent's own context
// string, 2: parse the entity after the parent is freed, 4: default handler,
// 8: expand references, 16: reference through an internal entity, bits 5-7:
// piece length for the split child, which is also suspended after every
// event), a context string up to the first NUL, then the entity's text.
std::string CheckEntity(const uint8_t *data, size_t size, const CheckSettings &settings);
// Delivery. Input: the document, then optionally a NUL and the text of every
// external entity whose system id starts with "a", then a NUL and the text
// of all the others; a first byte with bit 0 set turns expansion of internal
// entities off. What every handler receives must stay within the expansion
// allowance of the document's own bytes.
std::string CheckDelivery(const uint8_t *data, size_t size, const CheckSettings &settings);

// The checks by the names of their fuzzers and regression file prefixes,
// ended by a null name.
struct Target {
  const char *name;
  CheckFunction check;
};
const Target *Targets();

}  // namespace sprax_test

#endif
