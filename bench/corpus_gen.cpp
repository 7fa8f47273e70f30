// Writes the benchmark corpus into a directory:
//   corpus_gen [--seed N] DIR [MEGABYTES] [NAME...]
// MEGABYTES (default 32) is the size of each document; NAMEs (file names
// such as markup.xml) restrict the run to those documents; N (default the
// project's own) makes another corpus of the same kinds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/corpus.h"

int main(int argc, char **argv) {
  uint64_t seed = bench::kCorpusSeed;
  if (argc > 2 && std::strcmp(argv[1], "--seed") == 0) {
    seed = std::strtoull(argv[2], nullptr, 0);
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--seed N] DIR [MEGABYTES] [NAME...]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  double megabytes = argc > 2 ? std::atof(argv[2]) : 32;
  if (megabytes <= 0) {
    std::fprintf(stderr, "%s: size must be positive\n", argv[0]);
    return 2;
  }
  uint64_t target = static_cast<uint64_t>(megabytes * 1e6);
  for (const bench::DocInfo &doc : bench::kDocs) {
    if (argc > 3) {
      bool wanted = false;
      for (int i = 3; i < argc; ++i) wanted |= std::strcmp(argv[i], doc.fileName) == 0;
      if (!wanted) continue;
    }
    std::string path = dir + "/" + doc.fileName;
    bench::GenStats stats;
    if (!bench::GenerateFile(doc.kind, target, path, &stats, seed)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
    std::printf("%-13s %-14s %10llu bytes, %5.1f%% of characters beyond ASCII\n", doc.name,
                doc.fileName, static_cast<unsigned long long>(stats.bytes),
                100.0 * stats.nonAsciiChars / (stats.characters ? stats.characters : 1));
  }
  return 0;
}
