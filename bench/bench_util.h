// What the benchmark drivers share: the event counts every contender must
// agree on, reading a document into memory, and timing statistics.
#ifndef SPRAX_BENCH_UTIL_H
#define SPRAX_BENCH_UTIL_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bench {

// Counted by the content handlers of every driver. The first five are the
// ones both parsers must report alike; the rest are for the reader.
struct Counts {
  uint64_t elements = 0;        // start tags (an empty element counts once)
  uint64_t attributes = 0;      // attributes reported, defaults included
  uint64_t attributeBytes = 0;  // bytes of their values, in UTF-8
  uint64_t textBytes = 0;       // character data and CDATA, in UTF-8
  uint64_t endElements = 0;     // end tags
  uint64_t textCalls = 0;       // character data calls
  uint64_t comments = 0;        // comments
  uint64_t pis = 0;             // processing instructions
  uint64_t defaultBytes = 0;    // markup passed to a default handler
  uint64_t namespaceDecls = 0;  // xmlns attributes reported as declarations, not attributes
  uint64_t namespaceBytes = 0;  // bytes of their namespace names
};

// A parser that reads namespaces reports declarations where another
// reports attributes: the two are counted together.
inline bool SameContent(const Counts &a, const Counts &b) {
  return a.elements == b.elements &&
         a.attributes + a.namespaceDecls == b.attributes + b.namespaceDecls &&
         a.attributeBytes + a.namespaceBytes == b.attributeBytes + b.namespaceBytes &&
         a.textBytes == b.textBytes && a.endElements == b.endElements && a.comments == b.comments &&
         a.pis == b.pis;
}

inline void PrintCounts(FILE *out, const char *who, const Counts &c) {
  std::fprintf(out,
               "%-10s elements %llu, attributes %llu (%llu bytes), text %llu bytes in %llu calls, "
               "comments %llu, PIs %llu, default %llu bytes, namespace declarations %llu\n",
               who, (unsigned long long)c.elements, (unsigned long long)c.attributes,
               (unsigned long long)c.attributeBytes, (unsigned long long)c.textBytes,
               (unsigned long long)c.textCalls, (unsigned long long)c.comments,
               (unsigned long long)c.pis, (unsigned long long)c.defaultBytes,
               (unsigned long long)c.namespaceDecls);
}

inline bool ReadFile(const std::string &path, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times of one contender over the rounds of a run.
struct Samples {
  std::vector<double> seconds;
  void Add(double s) { seconds.push_back(s); }
  double Best() const {
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
  }
  double Median() const {
    if (seconds.empty()) return 0;
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
};

inline double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// The parse functions of the drivers, given a name of their own so that
// callgrind can be told to count inside them only (--toggle-collect).
using ParseFn = bool (*)(const char *data, size_t length, size_t piece, Counts *counts,
                         std::string *error);

// A long token is held whole, so its parse touches about as many bytes of
// new memory as it is long. glibc gives a block of 1 MiB freed by one run to
// the next from its heap, already touched, but maps every block above 32 MiB
// afresh: a small token would be measured in warm memory and a large one in
// cold. A fixed threshold maps both afresh, so both pay the kernel the same
// per byte and a ratio of sizes shows the parser's own work. Gives a note for
// the heading, empty where the allocator cannot be told.
inline const char *MapLargeBlocksAfresh() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return "; every block above 128 KiB newly mapped, for both sizes";
#else
  return "";
#endif
}

}  // namespace bench

// Our engine: pieces of `piece` bytes (0: the whole document as one piece).
extern "C" bool bench_parse_sprax(const char *data, size_t length, size_t piece,
                                  bench::Counts *counts, std::string *error);
// The same, namespace-aware.
extern "C" bool bench_parse_sprax_ns(const char *data, size_t length, size_t piece,
                                     bench::Counts *counts, std::string *error);
// The same with the fifth edition's name rules.
extern "C" bool bench_parse_sprax5(const char *data, size_t length, size_t piece,
                                   bench::Counts *counts, std::string *error);
// Xerces-C's SAX2 reader, namespace-aware, the document as one piece.
extern "C" bool bench_parse_xerces_ns(const char *data, size_t length, size_t piece,
                                      bench::Counts *counts, std::string *error);
// libxml2's SAX2 push parser, the same way. Substitutes entities when the
// document has an internal subset.
extern "C" bool bench_parse_libxml2(const char *data, size_t length, size_t piece,
                                    bench::Counts *counts, std::string *error);
extern "C" const char *bench_libxml2_version();
// Xerces-C's SAX2 reader: one piece whatever `piece` says.
extern "C" bool bench_parse_xerces(const char *data, size_t length, size_t piece,
                                   bench::Counts *counts, std::string *error);
extern "C" const char *bench_xerces_version();

// pugixml: a document to parse into, the parse alone (copying from data, or
// in place in inPlace, a copy of data), and the counts of the tree, which
// then frees it.
struct bench_pugixml_doc;
extern "C" bench_pugixml_doc *bench_pugixml_new();
extern "C" void bench_pugixml_free(bench_pugixml_doc *doc);
extern "C" bool bench_parse_pugixml(bench_pugixml_doc *doc, const char *data, size_t length,
                                    char *inPlace, std::string *error);
extern "C" void bench_pugixml_count(bench_pugixml_doc *doc, bench::Counts *counts);
extern "C" const char *bench_pugixml_version();

// Our engine, counting only what a DOM parser with pugixml's default flags
// keeps: text bytes of the runs between markup that are not white space
// alone; not timed.
extern "C" bool bench_count_sprax_kept_text(const char *data, size_t length, bench::Counts *counts,
                                            std::string *error);

// The floors: a class table and a branch per byte, and memchr for "<".
extern "C" uint64_t bench_floor_table(const char *data, size_t length);
extern "C" uint64_t bench_floor_memchr(const char *data, size_t length);

#endif
