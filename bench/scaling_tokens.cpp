// One token far longer than a piece, of every kind a long token can be, fed
// to the engine in 64 KiB pieces at two sizes: the time per byte must not
// grow with the token (a token scanned again from its start with every
// piece would make the large one hundreds of times slower per byte).
//
//   bench_scaling_tokens [--small MiB] [--large MiB] [--runs N] [SHAPE...]
//
// Shapes: comment pi text attribute plain-attribute attributes cdata
// entity-value epilog-comment (default: all). Each document is built in memory first;
// only the engine's calls are timed. Under valgrind, collect with
// --toggle-collect=FeedInPieces for the instructions of the parse alone.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/parser.h"

namespace {

using bench::Clock;

constexpr size_t kPiece = 65536;

struct Shape {
  const char *name;
  const char *head;
  const char *tail;
  bool attributes;  // the body is a run of attributes, not text
  bool plain;       // the body is ASCII words with no line break
};

const Shape kShapes[] = {
    {"comment", "<d><!--", "--></d>", false, false},
    {"pi", "<d><?pi ", "?></d>", false, false},
    {"text", "<d>", "</d>", false, false},
    {"attribute", "<d a=\"", "\"/>", false, false},
    {"plain-attribute", "<d a=\"", "\"/>", false, true},
    {"attributes", "<d", "/>", true, false},
    {"cdata", "<d><![CDATA[", "]]></d>", false, false},
    {"entity-value", "<!DOCTYPE d [<!ENTITY e \"", "\">]><d>&e;</d>", false, false},
    {"epilog-comment", "<d/><!--", "-->", false, false},
};

// Text that every long body above lets pass, with line breaks and a little
// beyond ASCII, as real documents have.
std::string Document(const Shape &shape, size_t bytes) {
  static const char kFill[] = "lorem ipsum dolor sit amet, consectetur \xC3\xA9lit sed do\n";
  static const char kPlainFill[] = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  std::string doc = shape.head;
  doc.reserve(bytes + 64);
  for (int i = 0; doc.size() < bytes; ++i) {
    if (shape.attributes) doc += " a" + std::to_string(i) + "='lorem ipsum dolor sit amet'";
    else doc += shape.plain ? kPlainFill : kFill;
  }
  doc += shape.tail;
  return doc;
}

uint64_t counted = 0;
void OnText(void *, const char *, int len) { counted += unsigned(len); }
void OnComment(void *, const char *s) { counted += std::strlen(s); }
void OnPi(void *, const char *, const char *data) { counted += std::strlen(data); }
void OnStart(void *, const char *, const char **atts) {
  for (; *atts; atts += 2) counted += std::strlen(atts[1]);
}
void OnEnd(void *, const char *) {}

// Out of line and with a name of its own, for callgrind's --toggle-collect.
__attribute__((noinline)) int FeedInPieces(sprax::Parser *p, const std::string &doc) {
  for (size_t at = 0; at < doc.size(); at += kPiece) {
    size_t n = std::min(kPiece, doc.size() - at);
    if (!sprax::ParsePiece(p, doc.data() + at, int(n), 0)) return 0;
  }
  return sprax::ParsePiece(p, nullptr, 0, 1);
}

// Best time per byte of `runs` parses.
double NsPerByte(const std::string &doc, int runs) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    sprax::Parser *p = sprax::NewParser();
    sprax::InstallElementHandlers(p, OnStart, OnEnd);
    sprax::InstallCharacterDataHandler(p, OnText);
    sprax::InstallCommentHandler(p, OnComment);
    sprax::InstallProcessingInstructionHandler(p, OnPi);
    counted = 0;
    Clock::time_point t0 = Clock::now();
    int ok = FeedInPieces(p, doc);
    double s = bench::Seconds(t0, Clock::now());
    if (!ok) {
      std::fprintf(stderr, "FAIL: %s at line %d\n", sprax::ErrorMessage(sprax::LastError(p)),
                   sprax::CurrentLine(p));
      std::exit(1);
    }
    sprax::FreeParser(p);
    if (counted * 2 < doc.size()) {
      std::fprintf(stderr, "FAIL: only %llu of %zu bytes reached the handlers\n",
                   (unsigned long long)counted, doc.size());
      std::exit(1);
    }
    best = std::min(best, s * 1e9 / double(doc.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double small = 1, large = 64;
  int runs = 5;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--small") && i + 1 < argc) small = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--large") && i + 1 < argc) large = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else wanted.push_back(argv[i]);
  }
  const char *memoryNote = bench::MapLargeBlocksAfresh();
  std::printf(
      "One long token in 64 KiB pieces: best ns/byte of %d runs at %g MiB, of %d at %g MiB%s\n",
      runs, small, std::max(1, runs / 3), large, memoryNote);
  for (const Shape &shape : kShapes) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end())
      continue;
    double a = NsPerByte(Document(shape, size_t(small * 1048576)), runs);
    double b =
        large > 0 ? NsPerByte(Document(shape, size_t(large * 1048576)), std::max(1, runs / 3)) : 0;
    std::printf("  %-15s %8.3f ns/byte %8.3f ns/byte   ratio %5.2f\n", shape.name, a, b,
                b > 0 ? b / a : 0);
  }
  return 0;
}
