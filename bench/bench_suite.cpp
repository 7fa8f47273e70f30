// Every contender on every document of the corpus, in one process:
//   bench_suite FILE... [--runs N]
// First each parser parses each document in 64 KiB pieces and as one piece,
// and all four must report the same elements, attributes, attribute bytes,
// text bytes, comments and PIs; any difference stops the run before anything
// is timed. Then N rounds: in each round every contender parses every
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

namespace {

struct Contender {
  const char *name;  // column header
  bench::ParseFn parse;  // null for a floor
  uint64_t (*floor)(const char *, size_t);
  size_t piece;      // 0: one piece
};

const Contender kContenders[] = {
    {"ours 64K", bench_parse_sprax, nullptr, 65536},
    {"ours 1pc", bench_parse_sprax, nullptr, 0},
    {"lxml 64K", bench_parse_libxml2, nullptr, 65536},
    {"lxml 1pc", bench_parse_libxml2, nullptr, 0},
    {"table", nullptr, bench_floor_table, 0},
    {"memchr", nullptr, bench_floor_memchr, 0},
};
constexpr int kContenderCount = sizeof kContenders / sizeof kContenders[0];
enum { OursPieces, OursWhole, LxmlPieces, LxmlWhole, TableFloor, MemchrFloor };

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

bool RunOnce(const Contender &c, const std::string &doc, double *seconds, std::string *error) {
  bench::Counts counts;
  bench::Clock::time_point t0 = bench::Clock::now();
  bool ok = true;
  if (c.parse) ok = c.parse(doc.data(), doc.size(), c.piece, &counts, error);
  else sink = c.floor(doc.data(), doc.size());
  *seconds = bench::Seconds(t0, bench::Clock::now());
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
  std::printf("Checking that both parsers report the same content, whole and in 64 KiB pieces\n");
  for (Document &d : docs) {
    bench::Counts counts[4];
    for (int c = 0; c < 4; ++c) {
      std::string error;
      if (!kContenders[c].parse(d.bytes.data(), d.bytes.size(), kContenders[c].piece, &counts[c],
                                &error)) {
        std::fprintf(stderr, "FAIL: %s on %s: %s\n", kContenders[c].name, d.name.c_str(),
                     error.c_str());
        return 1;
      }
    }
    bool same = true;
    for (int c = 1; c < 4; ++c) same &= bench::SameContent(counts[0], counts[c]);
    std::printf("%-14s %s\n", d.name.c_str(), same ? "same content" : "DIFFERENT CONTENT");
    bench::PrintCounts(stdout, "  ours", counts[OursPieces]);
    bench::PrintCounts(stdout, "  libxml2", counts[LxmlPieces]);
    if (!same) {
      for (int c = 0; c < 4; ++c) bench::PrintCounts(stderr, kContenders[c].name, counts[c]);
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
        if (!RunOnce(kContenders[c], d.bytes, &seconds, &error)) {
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
  std::printf("\nMachine: %s, %ld CPUs, %s %s; compiler: g++ %s; libxml2 %s\n", CpuName().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), host.sysname, host.release, __VERSION__,
              bench_libxml2_version());
  for (int which = 0; which < 2; ++which) {
    std::printf("\n%s MB/s of %d runs\n", which == 0 ? "Best" : "Median", runs);
    std::printf("%-14s %8s", "document", "MB");
    for (const Contender &c : kContenders) std::printf(" %9s", c.name);
    std::printf(" | %8s %8s %8s\n", "ours/lx", "1pc/lx", "ours/tbl");
    for (Document &d : docs) {
      double rate[kContenderCount];
      for (int c = 0; c < kContenderCount; ++c) {
        const bench::Samples &s = d.samples[c];
        rate[c] = bench::MBps(d.bytes.size(), which == 0 ? s.Best() : s.Median());
      }
      std::printf("%-14s %8.1f", d.name.c_str(), d.bytes.size() / 1e6);
      for (double x : rate) std::printf(" %9.1f", x);
      std::printf(" | %8.2f %8.2f %8.2f\n", rate[OursPieces] / rate[LxmlPieces],
                  rate[OursWhole] / rate[LxmlWhole], rate[OursPieces] / rate[TableFloor]);
    }
  }
  std::printf("\nours/lx: ours / libxml2, both in 64 KiB pieces; 1pc/lx: the same, both fed the\n"
              "document as one piece; ours/tbl: ours in 64 KiB pieces / the class-table floor.\n");
  return 0;
}
