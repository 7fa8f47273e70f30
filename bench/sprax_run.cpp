// Our engine under the benchmark: the engine API directly, a counter in
// every content handler. Internal entities are expanded even though a default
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
  for (const char **a = atts; *a; a += 2) {
    ++c->attributes;
    c->attributeBytes += std::strlen(a[1]);
  }
}

void OnEnd(void *ctx, const char *) { ++Of(ctx)->endElements; }

void OnText(void *ctx, const char *, int len) {
  Counts *c = Of(ctx);
  c->textBytes += static_cast<unsigned>(len);
  ++c->textCalls;
}

void OnPi(void *ctx, const char *, const char *) { ++Of(ctx)->pis; }
void OnComment(void *ctx, const char *) { ++Of(ctx)->comments; }
void OnDefault(void *ctx, const char *, int len) { Of(ctx)->defaultBytes += static_cast<unsigned>(len); }

}  // namespace

extern "C" __attribute__((noinline)) bool bench_parse_sprax(const char *data, size_t length,
                                                            size_t piece, Counts *counts,
                                                            std::string *error) {
  *counts = Counts();
  sprax::Parser *parser = sprax::NewParser();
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
  if (piece == 0 || piece > length) piece = length;
  bool ok = true;
  size_t at = 0;
  do {
    size_t n = length - at < piece ? length - at : piece;
    int isFinal = at + n == length;
    if (!sprax::ParsePiece(parser, data + at, static_cast<int>(n), isFinal)) {
      ok = false;
      break;
    }
    at += n;
  } while (at < length);
  if (!ok) {
    const char *message = sprax::ErrorMessage(sprax::LastError(parser));
    char where[64];
    std::snprintf(where, sizeof where, " at line %d column %d", sprax::CurrentLine(parser),
                  sprax::CurrentColumn(parser));
    *error = std::string(message ? message : "unknown error") + where;
  }
  sprax::FreeParser(parser);
  return ok;
}
