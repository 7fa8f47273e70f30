// Every contender on every document of the corpus, in one process:
//   bench_suite FILE... [--runs N]
// First each parser parses each document in 64 KiB pieces and as one piece,
// and ours namespace-aware in 64 KiB pieces too, and every SAX parser (ours,
// libxml2, Xerces-C where it is built) must
// report the same elements, attributes, attribute bytes, text bytes,
// comments and PIs (namespace declarations counted with the attributes), and pugixml (where it is built) what its default flags
// keep of them; any difference stops the run before anything is timed. Then N rounds: in each round every contender parses every
// document once, in an order that turns from round to round, so that a noisy
// neighbour hurts all of them alike. Prints best and median MB/s and the
// ratios of the bests.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tokenizer/tokenizer.h"

namespace {

enum Kind { Sax, Pugi, Floor };

struct Contender {
  const char *name;  // column header
  Kind kind;
  bench::ParseFn parse;                     // Sax
  uint64_t (*floor)(const char *, size_t);  // Floor
  size_t piece;                             // Sax: 0 for one piece; Pugi: 1 for in place
};

const Contender kContenders[] = {
    {"ours 64K", Sax, bench_parse_sprax, nullptr, 65536},
    {"ours 1pc", Sax, bench_parse_sprax, nullptr, 0},
    {"lxml 64K", Sax, bench_parse_libxml2, nullptr, 65536},
    {"lxml 1pc", Sax, bench_parse_libxml2, nullptr, 0},
    {"ns 64K", Sax, bench_parse_sprax_ns, nullptr, 65536},
#if defined(BENCH_HAVE_XERCES)
    {"xerces", Sax, bench_parse_xerces, nullptr, 0},
#endif
#if defined(BENCH_HAVE_PUGIXML)
    {"pugi", Pugi, nullptr, nullptr, 0},
    {"pugi-ip", Pugi, nullptr, nullptr, 1},
#endif
    {"table", Floor, nullptr, bench_floor_table, 0},
    {"memchr", Floor, nullptr, bench_floor_memchr, 0},
};
constexpr int kContenderCount = sizeof kContenders / sizeof kContenders[0];
enum { OursPieces, OursWhole, LxmlPieces, LxmlWhole, OursNsPieces };

int Find(const char *name) {
  for (int c = 0; c < kContenderCount; ++c)
    if (std::strcmp(kContenders[c].name, name) == 0) return c;
  return -1;
}

struct Document {
  std::string path;
  std::string name;
  std::string bytes;
  bench::Samples samples[kContenderCount];
};

std::string CpuName() {
  std::string all;
  if (!bench::ReadFile("/proc/cpuinfo", &all)) return "unknown cpu";
  size_t at = all.find("model name");
  if (at == std::string::npos) return "unknown cpu";
  size_t colon = all.find(':', at), eol = all.find('\n', at);
  return all.substr(colon + 2, eol - colon - 2);
}

volatile uint64_t sink;

// The pugixml document and the copy that an in-place parse destroys.
bench_pugixml_doc *PugiDoc() {
  static bench_pugixml_doc *doc = bench_pugixml_new();
  return doc;
}

// Runs c once; *counts gets what it reported (nothing for a floor). Only
// the parse is timed: not pugixml's copy for the in-place parse, nor the
// walk of its tree.
bool RunOnce(const Contender &c, const std::string &doc, std::string *scratch, double *seconds,
             bench::Counts *counts, std::string *error) {
  *counts = bench::Counts();
  bool ok = true;
  if (c.kind == Pugi && c.piece) scratch->assign(doc);
  bench::Clock::time_point t0 = bench::Clock::now();
  if (c.kind == Sax) ok = c.parse(doc.data(), doc.size(), c.piece, counts, error);
  else if (c.kind == Pugi)
    ok = bench_parse_pugixml(PugiDoc(), doc.data(), doc.size(), c.piece ? scratch->data() : nullptr,
                             error);
  else sink = c.floor(doc.data(), doc.size());
  *seconds = bench::Seconds(t0, bench::Clock::now());
  if (c.kind == Pugi) bench_pugixml_count(PugiDoc(), counts);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<Document> docs;
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s FILE... [--runs N]\n", argv[0]);
      return 2;
    } else {
      Document d;
      d.path = argv[i];
      size_t slash = d.path.rfind('/');
      d.name = d.path.substr(slash == std::string::npos ? 0 : slash + 1);
      docs.push_back(std::move(d));
    }
  }
  if (docs.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s FILE... [--runs N]\n", argv[0]);
    return 2;
  }
  for (Document &d : docs) {
    if (!bench::ReadFile(d.path, &d.bytes)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], d.path.c_str());
      return 1;
    }
  }

  // Equal results first: a contender that skips work must not look fast.
  std::printf("Checking that the parsers report the same content, whole and in 64 KiB pieces\n");
  std::string scratch;
  for (Document &d : docs) {
    bench::Counts counts[kContenderCount];
    for (int c = 0; c < kContenderCount; ++c) {
      if (kContenders[c].kind == Floor) continue;
      std::string error;
      double seconds;
      if (!RunOnce(kContenders[c], d.bytes, &scratch, &seconds, &counts[c], &error)) {
        std::fprintf(stderr, "FAIL: %s on %s: %s\n", kContenders[c].name, d.name.c_str(),
                     error.c_str());
        return 1;
      }
    }
    bool same = true;
    for (int c = 1; c < kContenderCount; ++c)
      if (kContenders[c].kind == Sax) same &= bench::SameContent(counts[0], counts[c]);
    // pugixml reads no DOCTYPE, so in a document with one it has no default
    // attributes and leaves references to declared entities, and the
    // elements in them, as text: nothing of its tree is comparable there,
    // and only its success is checked. Elsewhere it must have our elements,
    // attributes and the text we report outside runs of white space alone,
    // which is all that its default flags keep.
    bool hasDoctype = d.bytes.find("<!DOCTYPE") != std::string::npos;
    bench::Counts kept;
    std::string error;
    if (!bench_count_sprax_kept_text(d.bytes.data(), d.bytes.size(), &kept, &error)) {
      std::fprintf(stderr, "FAIL: ours on %s: %s\n", d.name.c_str(), error.c_str());
      return 1;
    }
    for (int c = 0; c < kContenderCount; ++c) {
      if (kContenders[c].kind != Pugi) continue;
      const bench::Counts &p = counts[c];
      if (!hasDoctype)
        same &= p.elements == kept.elements && p.attributes == kept.attributes &&
                p.attributeBytes == kept.attributeBytes && p.textBytes == kept.textBytes;
    }
    std::printf("%-14s %s\n", d.name.c_str(), same ? "same content" : "DIFFERENT CONTENT");
    for (int c = 0; c < kContenderCount; ++c)
      if (kContenders[c].kind != Floor && (c == OursPieces || c == LxmlPieces || c > LxmlWhole))
        bench::PrintCounts(stdout, (std::string("  ") + kContenders[c].name).c_str(), counts[c]);
    if (Find("pugi") >= 0) {
      bench::PrintCounts(stdout, "  ours kept", kept);
      std::printf("  (pugixml against \"ours kept\": %s; comments and PIs not kept)\n",
                  hasDoctype ? "not compared, it reads no DOCTYPE"
                             : "elements, attributes and their bytes, text not white space alone");
    }
    if (!same) {
      for (int c = 0; c < kContenderCount; ++c)
        bench::PrintCounts(stderr, kContenders[c].name, counts[c]);
      std::fprintf(stderr, "FAIL: the parsers disagree on %s; nothing was timed\n", d.name.c_str());
      return 1;
    }
  }

  std::printf("\nTiming: %d rounds, every contender on every document once per round\n", runs);
  std::fflush(stdout);
  for (int r = -1; r < runs; ++r) {  // round -1 warms caches and the allocator
    for (size_t di = 0; di < docs.size(); ++di) {
      Document &d = docs[di];
      for (int k = 0; k < kContenderCount; ++k) {
        int c = (k + r + 1 + static_cast<int>(di)) % kContenderCount;
        double seconds;
        std::string error;
        bench::Counts counts;
        if (!RunOnce(kContenders[c], d.bytes, &scratch, &seconds, &counts, &error)) {
          std::fprintf(stderr, "FAIL: %s on %s: %s\n", kContenders[c].name, d.name.c_str(),
                       error.c_str());
          return 1;
        }
        if (r >= 0) d.samples[c].Add(seconds);
      }
    }
  }

  struct utsname host;
  uname(&host);
  std::printf("\nMachine: %s, %ld CPUs, %s %s; compiler: g++ %s; libxml2 %s", CpuName().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), host.sysname, host.release, __VERSION__,
              bench_libxml2_version());
#if defined(BENCH_HAVE_XERCES)
  std::printf("; Xerces-C %s", bench_xerces_version());
#endif
#if defined(BENCH_HAVE_PUGIXML)
  std::printf("; pugixml %s", bench_pugixml_version());
#endif
  std::printf("; block scans: %s\n", sprax::BlockFormName());
  const int xerces = Find("xerces"), pugi = Find("pugi"), pugiInPlace = Find("pugi-ip"),
            table = Find("table");
  for (int which = 0; which < 3; ++which) {
    if (which < 2) std::printf("\n%s MB/s of %d runs\n", which == 0 ? "Best" : "Median", runs);
    else std::printf("\nSpread: (median - best) / best, per cent\n");
    std::printf("%-14s %8s", "document", "MB");
    for (const Contender &c : kContenders) std::printf(" %9s", c.name);
    if (which < 2) {
      std::printf(" | %8s %8s %8s %8s", "ours/lx", "1pc/lx", "ns/lx", "ns/ours");
      if (xerces >= 0) std::printf(" %8s", "1pc/xer");
      if (pugi >= 0) std::printf(" %8s %8s", "1pc/pugi", "1pc/pgip");
      std::printf(" %8s", "ours/tbl");
    }
    std::printf("\n");
    for (Document &d : docs) {
      double rate[kContenderCount];
      std::printf("%-14s %8.1f", d.name.c_str(), d.bytes.size() / 1e6);
      for (int c = 0; c < kContenderCount; ++c) {
        const bench::Samples &s = d.samples[c];
        rate[c] = bench::MBps(d.bytes.size(), which == 1 ? s.Median() : s.Best());
        if (which < 2) std::printf(" %9.1f", rate[c]);
        else std::printf(" %9.1f", s.Best() > 0 ? 100 * (s.Median() - s.Best()) / s.Best() : 0);
      }
      if (which < 2) {
        std::printf(" | %8.2f %8.2f %8.2f %8.2f", rate[OursPieces] / rate[LxmlPieces],
                    rate[OursWhole] / rate[LxmlWhole], rate[OursNsPieces] / rate[LxmlPieces],
                    rate[OursNsPieces] / rate[OursPieces]);
        if (xerces >= 0) std::printf(" %8.2f", rate[OursWhole] / rate[xerces]);
        if (pugi >= 0)
          std::printf(" %8.2f %8.2f", rate[OursWhole] / rate[pugi],
                      rate[OursWhole] / rate[pugiInPlace]);
        std::printf(" %8.2f", rate[OursPieces] / rate[table]);
      }
      std::printf("\n");
    }
  }
  std::printf(
      "\nours/lx: ours / libxml2, both in 64 KiB pieces; 1pc/lx: the same, both fed the\n"
      "document as one piece; ns/lx: ours namespace-aware / libxml2 (whose SAX2 always\n"
      "is), in 64 KiB pieces; ns/ours: ours namespace-aware / ours plain; 1pc/xer, 1pc/pugi, "
      "1pc/pgip: ours as one piece / Xerces-C\n"
      "SAX2 from memory, pugixml's copying and in-place parse (the parse alone, its tree\n"
      "walked untimed); ours/tbl: ours in 64 KiB pieces / the class-table floor.\n");
  return 0;
}
