// Scaling and memory of the engine on documents too long to hold, generated
// while they are parsed:
//   bench_scaling sizes [MiB...]     time per byte of the markup-heavy shape at
//                                    each size (default 1 16 256 1024)
//   bench_scaling tokens [MiB]       one comment, text run, attribute value and
//                                    CDATA section of 1 MiB and of MiB (default 64)
//   bench_scaling memory [MiB]       peak resident size while a document of
//                                    MiB (default 1024) is parsed
// Every document goes to the engine in 64 KiB pieces; only the engine's
// calls are timed, not the generator. --limit SECONDS (default 300) stops a
// run that takes longer, and reports how far it got.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "engine/parser.h"

namespace {

using bench::Clock;

constexpr size_t kPiece = 65536;

// What the handlers count into, and for the comment handler the parser
// whose event it reports.
struct Context {
  bench::Counts counts;             // the document's events
  sprax::Parser *parser = nullptr;  // the parser reporting them
  bool badEnd = false;              // a comment's text did not end where its token does
};

bench::Counts &CountsOf(void *ctx) { return static_cast<Context *>(ctx)->counts; }

void OnStart(void *ctx, const char *, const char **) { ++CountsOf(ctx).elements; }
void OnEnd(void *ctx, const char *) { ++CountsOf(ctx).endElements; }
void OnText(void *ctx, const char *, int len) {
  CountsOf(ctx).textBytes += static_cast<unsigned>(len);
}
// A comment's length is taken from its event, "<!--" and "-->" off, and only
// the NUL at its end is looked at: reading all of a 64 MiB comment would time
// the memory that holds it (from the cache at 1 MiB, not at 64 MiB) rather
// than the parse. The long-token comment has no CR, so its text is exactly
// as long as its token's body.
void OnComment(void *ctx, const char *s) {
  Context *c = static_cast<Context *>(ctx);
  int n = sprax::CurrentByteCount(c->parser) - 7;
  if (n < 0 || s[n] != 0 || (n > 0 && s[n - 1] == 0)) c->badEnd = true;
  c->counts.textBytes += static_cast<unsigned>(n < 0 ? 0 : n);
}

// Feeds the generator's blocks to a parser. Each block waits until the next
// one arrives, so that the last can be marked final.
struct Feeder {
  sprax::Parser *parser;
  Context context;
  std::vector<char> held;
  double parseSeconds = 0;
  uint64_t fed = 0;
  double limit;
  bool failed = false;
  bool stopped = false;  // the time limit was reached

  explicit Feeder(double limitSeconds) : parser(sprax::NewParser()), limit(limitSeconds) {
    context.parser = parser;
    sprax::SetUserContext(parser, &context);
    sprax::InstallElementHandlers(parser, OnStart, OnEnd);
    sprax::InstallCharacterDataHandler(parser, OnText);
    sprax::InstallCommentHandler(parser, OnComment);
  }
  ~Feeder() { sprax::FreeParser(parser); }

  void Feed(const char *bytes, size_t n, int isFinal) {
    if (failed || stopped) return;
    Clock::time_point t0 = Clock::now();
    if (!sprax::ParsePiece(parser, bytes, static_cast<int>(n), isFinal)) failed = true;
    parseSeconds += bench::Seconds(t0, Clock::now());
    fed += n;
    if (parseSeconds > limit) stopped = true;
  }

  static void Write(void *ctx, const char *bytes, size_t n) {
    Feeder *f = static_cast<Feeder *>(ctx);
    // Blocks come in 64 KiB; pass them on in exactly that size.
    for (size_t at = 0; at < n;) {
      size_t take = std::min(n - at, kPiece - f->held.size());
      if (f->held.size() == kPiece) {
        f->Feed(f->held.data(), f->held.size(), 0);
        f->held.clear();
        continue;
      }
      f->held.insert(f->held.end(), bytes + at, bytes + at + take);
      at += take;
    }
  }

  void Finish() {
    Feed(held.data(), held.size(), 1);
    held.clear();
  }

  bench::Sink AsSink() { return bench::Sink{Write, this}; }

  void Report(const char *what) {
    if (failed) {
      const char *m = sprax::ErrorMessage(sprax::LastError(parser));
      std::fprintf(stderr, "FAIL: %s: %s at line %d\n", what, m ? m : "?",
                   sprax::CurrentLine(parser));
    }
  }
};

struct Result {
  double nsPerByte;
  uint64_t bytes;
  bool complete;
};

Result RunDocument(uint64_t bytes, double limit, int repeats) {
  Result best{1e30, 0, true};
  for (int i = 0; i < repeats; ++i) {
    Feeder f(limit);
    bench::Generate(bench::DocKind::MarkupHeavy, bytes, f.AsSink());
    f.Finish();
    f.Report("markup-heavy");
    if (f.failed) std::exit(1);
    double ns = f.parseSeconds * 1e9 / f.fed;
    if (ns < best.nsPerByte) best = Result{ns, f.fed, !f.stopped};
    if (f.stopped) break;
  }
  return best;
}

Result RunToken(bench::LongToken shape, uint64_t bytes, double limit, int repeats) {
  Result best{1e30, 0, true};
  for (int i = 0; i < repeats; ++i) {
    Feeder f(limit);
    bench::GenerateLongToken(shape, bytes, f.AsSink());
    f.Finish();
    f.Report("long token");
    if (f.failed) std::exit(1);
    if (f.context.badEnd) {
      std::fprintf(stderr, "FAIL: a comment's text does not end where its token does\n");
      std::exit(1);
    }
    if (!f.stopped && f.context.counts.textBytes < bytes &&
        shape != bench::LongToken::AttributeValue) {
      std::fprintf(stderr, "FAIL: the long token came out %llu bytes short\n",
                   (unsigned long long)(bytes - f.context.counts.textBytes));
      std::exit(1);
    }
    double ns = f.parseSeconds * 1e9 / f.fed;
    if (ns < best.nsPerByte) best = Result{ns, f.fed, !f.stopped};
    if (f.stopped) break;
  }
  return best;
}

long PeakRssKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentRssKiB() {
  std::string status;
  if (!bench::ReadFile("/proc/self/status", &status)) return -1;
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

int Repeats(uint64_t bytes) {
  uint64_t r = (64ull << 20) / (bytes ? bytes : 1);
  return r < 1 ? 1 : r > 9 ? 9 : static_cast<int>(r);
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s sizes|tokens|memory [MiB...] [--limit SECONDS]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::vector<double> sizes;
  double limit = 300;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::atof(argv[++i]);
    else sizes.push_back(std::atof(argv[i]));
  }
  auto MiB = [](double m) { return static_cast<uint64_t>(m * 1048576); };

  if (mode == "sizes") {
    if (sizes.empty()) sizes = {1, 16, 256, 1024};
    // The sizes take turns, three rounds in alternating order, so that a
    // machine that speeds up or slows down while the runs go on (a busy
    // neighbour, a clock that ramps up) weighs on every size alike.
    constexpr int kRounds = 3;
    std::printf(
        "Time per byte, markup-heavy document in 64 KiB pieces (best of up to 9 runs, "
        "sizes in turn over %d rounds)\n",
        kRounds);
    std::vector<Result> best(sizes.size(), Result{1e30, 0, true});
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < sizes.size(); ++k) {
        size_t i = round % 2 ? sizes.size() - 1 - k : k;
        if (!best[i].complete) continue;
        uint64_t bytes = MiB(sizes[i]);
        int runs = Repeats(bytes) / kRounds;
        Result r = RunDocument(bytes, limit, runs < 1 ? 1 : runs);
        if (r.nsPerByte < best[i].nsPerByte || !r.complete) best[i] = r;
      }
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::printf("  %8.0f MiB  %6.3f ns/byte  %5.2f x the first%s\n", sizes[i], best[i].nsPerByte,
                  best[i].nsPerByte / best[0].nsPerByte,
                  best[i].complete ? "" : "  (stopped at the time limit)");
    }
    return 0;
  }
  if (mode == "tokens") {
    double big = sizes.empty() ? 64 : sizes[0];
    static const struct {
      bench::LongToken shape;
      const char *name;
    } shapes[] = {{bench::LongToken::Comment, "comment"},
                  {bench::LongToken::TextRun, "text run"},
                  {bench::LongToken::AttributeValue, "attribute value"},
                  {bench::LongToken::Cdata, "CDATA section"}};
    const char *memoryNote = bench::MapLargeBlocksAfresh();
    std::printf(
        "One long token in 64 KiB pieces: time per byte at 1 MiB and at %.0f MiB "
        "(best of 6 and of 3 runs, the sizes in turn%s)\n",
        big, memoryNote);
    for (const auto &s : shapes) {
      // In turn, as the document sizes are, so that a drift of the machine
      // does not fall on one size.
      Result small{1e30, 0, true}, large{1e30, 0, true};
      for (int round = 0; round < 3; ++round) {
        for (int half = 0; half < 2; ++half) {
          bool isLarge = (half == 0) == (round % 2 == 1);
          if (isLarge && !large.complete) continue;
          Result r =
              isLarge ? RunToken(s.shape, MiB(big), limit, 1) : RunToken(s.shape, MiB(1), limit, 2);
          Result &keep = isLarge ? large : small;
          if (r.nsPerByte < keep.nsPerByte || !r.complete) keep = r;
        }
      }
      std::printf("  %-16s 1 MiB %8.3f ns/byte   %.0f MiB %8.3f ns/byte   ratio %7.2f", s.name,
                  small.nsPerByte, big, large.nsPerByte, large.nsPerByte / small.nsPerByte);
      if (!large.complete)
        std::printf("  (stopped at the %.0f s limit after %.1f MiB)", limit,
                    large.bytes / 1048576.0);
      std::printf("\n");
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "memory") {
    double m = sizes.empty() ? 1024 : sizes[0];
    long before = CurrentRssKiB();
    Result r = RunDocument(MiB(m), limit, 1);
    long peak = PeakRssKiB();
    std::printf(
        "Memory: %.0f MiB markup-heavy document in 64 KiB pieces%s: resident %ld KiB "
        "before, peak %ld KiB (%.1f MiB), %.3f ns/byte\n",
        m, r.complete ? "" : " (stopped at the time limit)", before, peak, peak / 1024.0,
        r.nsPerByte);
    return 0;
  }
  std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode.c_str());
  return 2;
}
