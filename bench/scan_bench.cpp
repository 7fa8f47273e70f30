// The content tokenizer over large UTF-8 buffers, token by token, against
// the least any scanner must do: one class-table lookup and one branch per
// byte over the same buffer. The ratio of the two is the floor later work on
// the tokenizer is measured against.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tokenizer/tokenizer.h"

namespace {

using sprax::BuiltInEncodings;
using sprax::Encoding;
using sprax::EncUtf8;

constexpr size_t kTargetSize = 16u << 20;

// A small generator of its own, so that every run sees the same text.
struct Lcg {
  uint32_t state = 12345;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Long paragraphs of words, line breaks, a few accented letters and
// references: the shape of a book or an article.
std::string TextHeavy() {
  static const char *const words[] = {"the",
                                      "parser",
                                      "reads",
                                      "text",
                                      "quickly",
                                      "and",
                                      "without",
                                      "copying",
                                      "caf\xC3\xA9",
                                      "na\xC3\xAFve",
                                      "stream",
                                      "of",
                                      "characters",
                                      "is",
                                      "split",
                                      "into",
                                      "tokens",
                                      "data",
                                      "\xE2\x82\xAC"
                                      "42",
                                      "element"};
  Lcg rng;
  std::string s = "<doc>\n";
  while (s.size() < kTargetSize) {
    s += "<p>";
    size_t line = 0;
    for (int w = 0; w < 600; ++w) {
      s += words[rng.Next() % (sizeof words / sizeof words[0])];
      if (rng.Next() % 97 == 0) s += " &amp;";
      if (++line == 12) {
        s += '\n';
        line = 0;
      } else {
        s += ' ';
      }
    }
    s += "</p>\n";
  }
  s += "</doc>";
  return s;
}

// Small records with attributes and short values: the shape of data files.
std::string MarkupHeavy() {
  Lcg rng;
  std::string s = "<rows>\n";
  char buf[160];
  while (s.size() < kTargetSize) {
    unsigned id = rng.Next() % 100000;
    std::snprintf(buf, sizeof buf,
                  "<row id=\"%u\" kind=\"k%u\"><name>n%u</name><v a=\"1\" b=\"x\"/>"
                  "<empty/></row>\n",
                  id, id % 7, id % 1000);
    s += buf;
  }
  s += "</rows>";
  return s;
}

const std::string &Buffer(int which) {
  static const std::string text = TextHeavy();
  static const std::string markup = MarkupHeavy();
  return which == 0 ? text : markup;
}

// Returns the number of tokens, or 0 when the buffer was not read to its end.
size_t ScanContent(const Encoding *enc, const char *p, const char *end) {
  size_t tokens = 0;
  while (p < end) {
    const char *next;
    if (enc->scanContent(enc, p, end, &next) <= 0) return 0;
    ++tokens;
    p = next;
  }
  return tokens;
}

size_t ClassLoop(const unsigned char *classes, const char *p, const char *end) {
  size_t less = 0;
  for (; p < end; ++p)
    if (classes[static_cast<unsigned char>(*p)] == sprax::BtLess) ++less;
  return less;
}

void BM_ScanContent(benchmark::State &state) {
  const std::string &buf = Buffer(static_cast<int>(state.range(0)));
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  if (ScanContent(enc, buf.data(), buf.data() + buf.size()) == 0) {
    state.SkipWithError("the buffer did not tokenize to its end");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(ScanContent(enc, buf.data(), buf.data() + buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void BM_ClassLoop(benchmark::State &state) {
  const std::string &buf = Buffer(static_cast<int>(state.range(0)));
  const unsigned char *classes = BuiltInEncodings[EncUtf8]->byteClasses;
  for (auto _ : state)
    benchmark::DoNotOptimize(ClassLoop(classes, buf.data(), buf.data() + buf.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// The two loops in turn within each iteration, keeping the best time of
// each: on a shared machine the best of many close pairs says more about
// their ratio than two runs made seconds apart.
void BM_Paired(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const std::string &buf = Buffer(static_cast<int>(state.range(0)));
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  const char *begin = buf.data(), *end = begin + buf.size();
  if (ScanContent(enc, begin, end) == 0) {
    state.SkipWithError("the buffer did not tokenize to its end");
    return;
  }
  double bestScan = 1e30, bestLoop = 1e30;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(ScanContent(enc, begin, end));
    Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(ClassLoop(enc->byteClasses, begin, end));
    Clock::time_point t2 = Clock::now();
    bestScan = std::min(bestScan, std::chrono::duration<double>(t1 - t0).count());
    bestLoop = std::min(bestLoop, std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["scanBps"] = buf.size() / bestScan;
  state.counters["loopBps"] = buf.size() / bestLoop;
  state.counters["ratio"] = bestLoop / bestScan;
}

BENCHMARK(BM_ScanContent)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClassLoop)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Paired)->Arg(0)->Arg(1)->MinTime(3.0);

// Prints the usual table, then bytes per second from the medians and the
// ratio of tokenizer to floor for each buffer.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      int which = r.run_name.args == "1" ? 1 : 0;
      if (name == "BM_Paired") {
        pairedScan_[which] = r.counters.at("scanBps").value;
        pairedLoop_[which] = r.counters.at("loopBps").value;
        continue;
      }
      double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      double rate = static_cast<double>(Buffer(which).size()) / seconds;
      (name == "BM_ScanContent" ? scan_ : floor_)[which] = rate;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    static const char *const names[] = {"text-heavy", "markup-heavy"};
    std::printf("\nscanContent against the class loop (ratio: tokenizer speed / loop speed)\n");
    for (int i = 0; i < 2; ++i) {
      Line("medians", names[i], scan_[i], floor_[i]);
      Line("best pair", names[i], pairedScan_[i], pairedLoop_[i]);
    }
  }

  static void Line(const char *how, const char *buffer, double scan, double loop) {
    std::printf("%-10s %-13s scanContent %8.1f MB/s  class loop %8.1f MB/s  ratio %.3f\n", how,
                buffer, scan / 1e6, loop / 1e6, loop > 0 ? scan / loop : 0.0);
  }

 private:
  double scan_[2] = {0, 0};
  double floor_[2] = {0, 0};
  double pairedScan_[2] = {0, 0};
  double pairedLoop_[2] = {0, 0};
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
