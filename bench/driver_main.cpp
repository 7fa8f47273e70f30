// One parser on one or more documents held in memory:
//   DRIVER FILE... [--runs N] [--piece BYTES]...
// Each --piece adds a piece size (0: the document as one piece); without any
// the document is fed in 64 KiB pieces and as one piece. Prints the event
// counts, then the best and the median MB/s of N runs (default 10).
//
// Built twice: as sprax_driver for our engine and as libxml2_driver for
// libxml2's push parser (BENCH_PARSER names the parse function).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#if defined(BENCH_SPRAX)
#include "tokenizer/tokenizer.h"
#endif

#ifndef BENCH_PARSER
#error "BENCH_PARSER must name the parse function"
#endif
#define BENCH_STR2(x) #x
#define BENCH_STR(x) BENCH_STR2(x)

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> files;
  std::vector<size_t> pieces;
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
#if defined(BENCH_SPRAX)
    // The form of the block scans that the engine runs on (SPRAX_ISA).
    if (std::strcmp(argv[i], "--form") == 0) {
      std::printf("%s\n", sprax::BlockFormName());
      return 0;
    }
#endif
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--piece") == 0 && i + 1 < argc) {
      pieces.push_back(static_cast<size_t>(std::atoll(argv[++i])));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s FILE... [--runs N] [--piece BYTES]...\n", argv[0]);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s FILE... [--runs N] [--piece BYTES]...\n", argv[0]);
    return 2;
  }
  if (pieces.empty()) pieces = {65536, 0};

  const char *who = BENCH_STR(BENCH_PARSER) + std::strlen("bench_parse_");
  int status = 0;
  for (const std::string &file : files) {
    std::string doc;
    if (!bench::ReadFile(file, &doc)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", file.c_str(), doc.size());
    for (size_t piece : pieces) {
      bench::Counts counts;
      std::string error;
      bench::Samples samples;
      bool ok = true;
      for (int r = 0; r < runs && ok; ++r) {
        bench::Clock::time_point t0 = bench::Clock::now();
        ok = BENCH_PARSER(doc.data(), doc.size(), piece, &counts, &error);
        samples.Add(bench::Seconds(t0, bench::Clock::now()));
      }
      if (!ok) {
        std::fprintf(stderr, "%s: %s failed on %s: %s\n", argv[0], who, file.c_str(),
                     error.c_str());
        status = 1;
        continue;
      }
      char label[48];
      if (piece) std::snprintf(label, sizeof label, "%zu-byte pieces", piece);
      else std::snprintf(label, sizeof label, "one piece");
      std::printf("  %s, %s: best %.1f MB/s, median %.1f MB/s over %d runs\n", who, label,
                  bench::MBps(doc.size(), samples.Best()),
                  bench::MBps(doc.size(), samples.Median()), runs);
      bench::PrintCounts(stdout, "  counts", counts);
    }
  }
  return status;
}
