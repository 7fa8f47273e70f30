// pugixml under the benchmark: a DOM parser, so only the parse is timed and
// the tree is walked afterwards for the counts. Its default flags, as
// load_buffer has them: no comments, no PIs, no DOCTYPE (so no entities of
// an internal subset and no default attributes), and text that is only
// white space dropped. In place, it parses a copy that the caller makes
// before the clock starts.
#include <pugixml.hpp>

#include "bench/bench_util.h"

struct bench_pugixml_doc {
  pugi::xml_document doc;
};

namespace {

void Walk(pugi::xml_node node, bench::Counts *c) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        ++c->elements;
        ++c->endElements;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
          ++c->attributes;
          c->attributeBytes += std::char_traits<char>::length(a.value());
        }
        Walk(n, c);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        c->textBytes += std::char_traits<char>::length(n.value());
        ++c->textCalls;
        break;
      case pugi::node_comment: ++c->comments; break;
      case pugi::node_pi: ++c->pis; break;
      default: break;
    }
  }
}

}  // namespace

extern "C" bench_pugixml_doc *bench_pugixml_new() { return new bench_pugixml_doc; }
extern "C" void bench_pugixml_free(bench_pugixml_doc *d) { delete d; }

extern "C" __attribute__((noinline)) bool bench_parse_pugixml(bench_pugixml_doc *d,
                                                              const char *data, size_t length,
                                                              char *inPlace, std::string *error) {
  pugi::xml_parse_result r =
      inPlace ? d->doc.load_buffer_inplace(inPlace, length) : d->doc.load_buffer(data, length);
  if (!r)
    *error = std::string("pugixml: ") + r.description() + " at byte " + std::to_string(r.offset);
  return bool(r);
}

extern "C" void bench_pugixml_count(bench_pugixml_doc *d, bench::Counts *counts) {
  *counts = bench::Counts();
  Walk(d->doc, counts);
  d->doc.reset();
}

extern "C" const char *bench_pugixml_version() {
  static char v[16];
  std::snprintf(v, sizeof v, "%d.%d", PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10);
  return v;
}
