// libxml2's SAX2 push parser under the benchmark, set up to do the same work
// as our engine: counters in every content callback, no DTD loading, no
// network, entities substituted (only declared ones are affected, so this
// matters for the document with an internal subset alone). The DTD callbacks
// stay libxml2's own, since it keeps the declared entities and attribute
// defaults through them; the document it builds for them holds the DTD only.
// XML_PARSE_HUGE only lifts libxml2's size limits, which a 32 MB document
// fed as one piece passes ("Huge input lookup"); SAX2 reports default
// attributes without being asked.
#include <cstring>

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include "bench/bench_util.h"

namespace {

using bench::Counts;

Counts *Of(void *ctx) {
  return static_cast<Counts *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void OnStart(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *, int nbNamespaces,
             const xmlChar **namespaces, int nbAttributes, int, const xmlChar **attributes) {
  Counts *c = Of(ctx);
  ++c->elements;
  // Two pointers per declaration: the prefix and the namespace name.
  c->namespaceDecls += static_cast<unsigned>(nbNamespaces);
  for (int i = 0; i < nbNamespaces; ++i)
    if (const xmlChar *uri = namespaces[2 * i + 1])
      c->namespaceBytes += std::strlen(reinterpret_cast<const char *>(uri));
  c->attributes += static_cast<unsigned>(nbAttributes);
  // Five pointers per attribute: local name, prefix, URI, value start and end.
  for (int i = 0; i < nbAttributes; ++i)
    c->attributeBytes += static_cast<uint64_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
}

void OnEnd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) { ++Of(ctx)->endElements; }

void OnText(void *ctx, const xmlChar *, int len) {
  Counts *c = Of(ctx);
  c->textBytes += static_cast<unsigned>(len);
  ++c->textCalls;
}

void OnPi(void *ctx, const xmlChar *, const xmlChar *) { ++Of(ctx)->pis; }
void OnComment(void *ctx, const xmlChar *) { ++Of(ctx)->comments; }

void Ignore(void *, const char *, ...) {}

}  // namespace

extern "C" __attribute__((noinline)) bool bench_parse_libxml2(const char *data, size_t length,
                                                              size_t piece, Counts *counts,
                                                              std::string *error) {
  *counts = Counts();
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  xmlSAXVersion(&sax, 2);
  sax.startElementNs = OnStart;
  sax.endElementNs = OnEnd;
  sax.startElement = nullptr;
  sax.endElement = nullptr;
  sax.characters = OnText;
  sax.ignorableWhitespace = OnText;
  sax.cdataBlock = OnText;
  sax.processingInstruction = OnPi;
  sax.comment = OnComment;
  sax.reference = nullptr;
  sax.warning = Ignore;
  sax.error = nullptr;
  sax.serror = nullptr;

  // The first bytes go to the constructor, which guesses the encoding from them.
  size_t head = length < 4 ? length : 4;
  xmlParserCtxtPtr ctxt =
      xmlCreatePushParserCtxt(&sax, nullptr, data, static_cast<int>(head), nullptr);
  if (!ctxt) {
    *error = "libxml2 made no parser";
    return false;
  }
  ctxt->_private = counts;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_HUGE);
  if (piece == 0 || piece > length) piece = length;
  size_t at = head;
  int status = 0;
  do {
    size_t n = length - at < piece ? length - at : piece;
    int isFinal = at + n == length;
    status = xmlParseChunk(ctxt, data + at, static_cast<int>(n), isFinal);
    at += n;
  } while (status == 0 && at < length);
  bool ok = status == 0 && ctxt->wellFormed;
  if (!ok) {
    const xmlError *e = xmlCtxtGetLastError(ctxt);
    char where[64];
    std::snprintf(where, sizeof where, " at line %d", e ? e->line : 0);
    *error = std::string("libxml2: ") + (e && e->message ? e->message : "error") + where;
  }
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  return ok;
}

extern "C" const char *bench_libxml2_version() { return LIBXML_DOTTED_VERSION; }
