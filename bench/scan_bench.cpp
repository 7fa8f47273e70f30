// The content tokenizer over large UTF-8 buffers, token by token, against
// the least any scanner must do: one class-table lookup and one branch per
// byte over the same buffer. The ratio of the two is the floor later work on
// the tokenizer is measured against.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tokenizer/tokenizer.h"

namespace {

using sprax::BuiltInEncodings;
using sprax::EncUtf8;
using sprax::Encoding;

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
  static const char *const words[] = {
      "the", "parser", "reads", "text", "quickly", "and", "without", "copying",
      "caf\xC3\xA9", "na\xC3\xAFve", "stream", "of", "characters", "is", "split",
      "into", "tokens", "data", "\xE2\x82\xAC" "42", "element"};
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

// Both loops on each buffer, one after the other, so that they share the
// machine's state as far as a shared machine allows.
BENCHMARK(BM_ScanContent)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClassLoop)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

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
      double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      double rate = static_cast<double>(Buffer(which).size()) / seconds;
      (name == "BM_ScanContent" ? scan_ : floor_)[which] = rate;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    static const char *const names[] = {"text-heavy", "markup-heavy"};
    for (int i = 0; i < 2; ++i) {
      std::printf("%-13s %6.1f MB  scanContent %8.1f MB/s  class loop %8.1f MB/s  ratio %.3f\n",
                  names[i], Buffer(i).size() / 1e6, scan_[i] / 1e6, floor_[i] / 1e6,
                  floor_[i] > 0 ? scan_[i] / floor_[i] : 0.0);
    }
  }

 private:
  double scan_[2] = {0, 0};
  double floor_[2] = {0, 0};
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
