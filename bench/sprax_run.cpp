// Our engine under the benchmark: the engine API directly, a counter in
// every content handler; in plain mode (bench_parse_sprax) and namespace-aware
// (bench_parse_sprax_ns), which counts the declarations apart as libxml2's
// SAX2 does. Internal entities are expanded even though a default
// handler is installed, as the framework asks for by default, so the text of
// entity references arrives as character data like libxml2's.
#include <cstring>

#include "bench/bench_util.h"
#include "engine/parser.h"

namespace {

using bench::Counts;

Counts *Of(void *ctx) { return static_cast<Counts *>(ctx); }

void OnStart(void *ctx, const char *, const char **atts) {
  Counts *c = Of(ctx);
  ++c->elements;
  // The array is flat, name then value, and ends at a null name, hence the step of two. Only
  // values add to the bytes: a="xy" b="z" counts 2 attributes and 3 bytes.
  for (const char **a = atts; *a; a += 2) {
    ++c->attributes;
    c->attributeBytes += std::strlen(a[1]);
  }
}

void OnEnd(void *ctx, const char *) { ++Of(ctx)->endElements; }

// The text comes with a length, so no strlen here. One run may arrive in several calls, so
// textCalls counts deliveries while textBytes is their sum.
void OnText(void *ctx, const char *, int len) {
  Counts *c = Of(ctx);
  c->textBytes += static_cast<unsigned>(len);
  ++c->textCalls;
}

void OnPi(void *ctx, const char *, const char *) { ++Of(ctx)->pis; }
void OnComment(void *ctx, const char *) { ++Of(ctx)->comments; }
void OnDefault(void *ctx, const char *, int len) {
  Of(ctx)->defaultBytes += static_cast<unsigned>(len);
}

void OnStartNamespace(void *ctx, const char *, const char *uri) {
  Counts *c = Of(ctx);
  ++c->namespaceDecls;
  // A declaration without a URI still counts as one but adds no bytes.
  if (uri) c->namespaceBytes += std::strlen(uri);
}

// Feeds the document to the parser, which it frees.
bool Parse(sprax::Parser *parser, const char *data, size_t length, size_t piece, Counts *counts,
           std::string *error) {
  // The callers hand over a new parser unchecked, so a failed creation is reported here for all of
  // them.
  if (!parser) {
    *error = "out of memory";
    return false;
  }
  sprax::SetUserContext(parser, counts);
  sprax::InstallElementHandlers(parser, OnStart, OnEnd);
  sprax::InstallCharacterDataHandler(parser, OnText);
  sprax::InstallProcessingInstructionHandler(parser, OnPi);
  sprax::InstallCommentHandler(parser, OnComment);
  sprax::InstallDefaultHandler(parser, OnDefault);
  sprax::SetEntityExpansion(parser, 1);
  // Zero, or a piece larger than the document, means the whole document in one call.
  if (piece == 0 || piece > length) piece = length;
  bool ok = true;
  size_t at = 0;
  // The test comes last so that an empty document still gets its one final call, with n = 0 and
  // isFinal = 1.
  do {
    size_t n = length - at < piece ? length - at : piece;
    // The last piece with data is itself the final one, with no empty call after it: length 10 in
    // pieces of 4 goes as 4, 4 and 2, and only the third is final.
    int isFinal = at + n == length;
    if (!sprax::ParsePiece(parser, data + at, static_cast<int>(n), isFinal)) {
      ok = false;
      break;
    }
    at += n;
  } while (at < length);
  if (!ok) {
    // Message and position are read from the parser, so this must come before FreeParser.
    const char *message = sprax::ErrorMessage(sprax::LastError(parser));
    char where[64];
    std::snprintf(where, sizeof where, " at line %d column %d", sprax::CurrentLine(parser),
                  sprax::CurrentColumn(parser));
    *error = std::string(message ? message : "unknown error") + where;
  }
  sprax::FreeParser(parser);
  return ok;
}

}  // namespace

extern "C" __attribute__((noinline)) bool bench_parse_sprax(const char *data, size_t length,
                                                            size_t piece, Counts *counts,
                                                            std::string *error) {
  *counts = Counts();
  return Parse(sprax::NewParser(), data, length, piece, counts, error);
}

extern "C" __attribute__((noinline)) bool bench_parse_sprax_ns(const char *data, size_t length,
                                                               size_t piece, Counts *counts,
                                                               std::string *error) {
  *counts = Counts();
  sprax::Parser *parser = sprax::NewNamespaceParser(nullptr, '\x01');
  // Handlers are installed before Parse makes its own null check, so this one is needed; a null
  // parser then goes on to Parse, which sets the error.
  if (parser) sprax::InstallNamespaceDeclHandlers(parser, OnStartNamespace, nullptr);
  return Parse(parser, data, length, piece, counts, error);
}

extern "C" __attribute__((noinline)) bool bench_parse_sprax5(const char *data, size_t length,
                                                             size_t piece, Counts *counts,
                                                             std::string *error) {
  *counts = Counts();
  return Parse(sprax::NewParserForEdition(nullptr, sprax::FifthEdition), data, length, piece,
               counts, error);
}

namespace {

// A run of character data between two pieces of markup, and whether it is
// white space alone so far.
struct KeptText {
  Counts counts;
  uint64_t run = 0;
  bool blank = true;
  // Ends the run: its bytes count in full or not at all. "\n  " adds nothing, " a " adds 3. An
  // empty run is blank, so flushing twice in a row is harmless.
  void Flush() {
    if (!blank) counts.textBytes += run;
    run = 0;
    blank = true;
  }
};

KeptText *Kept(void *ctx) { return static_cast<KeptText *>(ctx); }

void KeptStart(void *ctx, const char *name, const char **atts) {
  Kept(ctx)->Flush();
  // OnStart casts its context to Counts, so it must get the member's address and not ctx, which
  // points to a KeptText.
  OnStart(&Kept(ctx)->counts, name, atts);
}
void KeptEnd(void *ctx, const char *) {
  Kept(ctx)->Flush();
  ++Kept(ctx)->counts.endElements;
}
void KeptChars(void *ctx, const char *s, int len) {
  KeptText *k = Kept(ctx);
  k->run += static_cast<unsigned>(len);
  // Once a byte other than white space is seen, blank stays false until the next Flush, so a run
  // delivered in several calls is judged as a whole and later calls skip the scan.
  for (int i = 0; i < len && k->blank; ++i)
    k->blank = s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}
// Processing instructions and comments split a run as tags do, but are not counted here: in
// "a<!--x--> " the final space is a run of its own and is dropped.
void KeptMarkup(void *ctx, const char *, const char *) { Kept(ctx)->Flush(); }
void KeptComment(void *ctx, const char *) { Kept(ctx)->Flush(); }

}  // namespace

extern "C" bool bench_count_sprax_kept_text(const char *data, size_t length, Counts *counts,
                                            std::string *error) {
  KeptText kept;
  sprax::Parser *parser = sprax::NewParser();
  if (!parser) {
    *error = "out of memory";
    return false;
  }
  sprax::SetUserContext(parser, &kept);
  sprax::InstallElementHandlers(parser, KeptStart, KeptEnd);
  sprax::InstallCharacterDataHandler(parser, KeptChars);
  sprax::InstallProcessingInstructionHandler(parser, KeptMarkup);
  sprax::InstallCommentHandler(parser, KeptComment);
  sprax::SetEntityExpansion(parser, 1);
  bool ok = sprax::ParsePiece(parser, data, static_cast<int>(length), 1);
  if (!ok) *error = "our engine failed";
  sprax::FreeParser(parser);
  // Takes in a run that no markup has closed, as when parsing stopped early; the counts gathered
  // so far are handed back even on failure.
  kept.Flush();
  *counts = kept.counts;
  return ok;
}
