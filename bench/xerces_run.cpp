// Xerces-C's SAX2 reader under the benchmark: no validation, no external
// DTD, namespaces off (on in bench_parse_xerces_ns), the document read from
// memory as one piece (the reader takes no pieces of a caller's). Counters
// in every content callback, as in the other drivers; internal entities are
// expanded and default attributes from the internal subset reported, as by
// default. Lengths are counted as the UTF-8 bytes of what it hands over in
// UTF-16.
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

#include "bench/bench_util.h"

namespace {

using namespace xercesc;
using bench::Counts;

uint64_t Utf8Length(const XMLCh *s, XMLSize_t n) {
  uint64_t bytes = 0;
  for (XMLSize_t i = 0; i < n; ++i) {
    XMLCh u = s[i];
    if (u < 0x80) bytes += 1;
    else if (u < 0x800) bytes += 2;
    else if (u >= 0xD800 && u < 0xDC00) bytes += 4, ++i;  // a pair
    else bytes += 3;
  }
  return bytes;
}

struct Handler : DefaultHandler {
  Counts *c;
  explicit Handler(Counts *counts) : c(counts) {}
  void startElement(const XMLCh *, const XMLCh *, const XMLCh *, const Attributes &a) override {
    ++c->elements;
    XMLSize_t n = a.getLength();
    c->attributes += n;
    for (XMLSize_t i = 0; i < n; ++i) {
      const XMLCh *v = a.getValue(i);
      c->attributeBytes += Utf8Length(v, XMLString::stringLen(v));
    }
  }
  void endElement(const XMLCh *, const XMLCh *, const XMLCh *) override { ++c->endElements; }
  void characters(const XMLCh *s, const XMLSize_t n) override {
    c->textBytes += Utf8Length(s, n);
    ++c->textCalls;
  }
  void ignorableWhitespace(const XMLCh *s, const XMLSize_t n) override { characters(s, n); }
  void processingInstruction(const XMLCh *, const XMLCh *) override { ++c->pis; }
  void comment(const XMLCh *, const XMLSize_t) override { ++c->comments; }
  // Only with namespaces on: declarations reported apart from the attributes.
  void startPrefixMapping(const XMLCh *, const XMLCh *uri) override {
    ++c->namespaceDecls;
    c->namespaceBytes += Utf8Length(uri, XMLString::stringLen(uri));
  }
  void fatalError(const SAXParseException &e) override {
    char *m = XMLString::transcode(e.getMessage());
    error = std::string(m) + " at line " + std::to_string(e.getLineNumber());
    XMLString::release(&m);
    failed = true;
  }
  std::string error;
  bool failed = false;
};

// Once per process, as the library asks; the benchmark programs are its only users.
bool Initialized() {
  static const bool ok = [] {
    XMLPlatformUtils::Initialize();
    return true;
  }();
  return ok;
}

}  // namespace

namespace {

bool ParseXerces(const char *data, size_t length, bool namespaces, Counts *counts,
                 std::string *error) {
  *counts = Counts();
  Initialized();
  std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
  reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
  reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, namespaces);
  reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
  reader->setFeature(XMLUni::fgXercesSchema, false);
  Handler handler(counts);
  reader->setContentHandler(&handler);
  reader->setLexicalHandler(&handler);
  reader->setErrorHandler(&handler);
  MemBufInputSource source(reinterpret_cast<const XMLByte *>(data), length, "bench", false);
  reader->parse(source);
  if (handler.failed) *error = "Xerces-C: " + handler.error;
  return !handler.failed;
}

}  // namespace

extern "C" __attribute__((noinline)) bool bench_parse_xerces(const char *data, size_t length,
                                                             size_t, Counts *counts,
                                                             std::string *error) {
  return ParseXerces(data, length, false, counts, error);
}

// Namespace-aware: declarations are counted apart, as our namespace mode
// reports them.
extern "C" __attribute__((noinline)) bool bench_parse_xerces_ns(const char *data, size_t length,
                                                                size_t, Counts *counts,
                                                                std::string *error) {
  return ParseXerces(data, length, true, counts, error);
}

extern "C" const char *bench_xerces_version() { return XERCES_FULLVERSIONDOT; }
