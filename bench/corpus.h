// The benchmark corpus: documents of a chosen size and shape, generated from
// a fixed seed so that every machine and every run sees the same bytes, and
// written through a sink so that a document can go to a file or straight
// into a parser without ever being held whole.
#ifndef SPRAX_BENCH_CORPUS_H
#define SPRAX_BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

enum class DocKind {
  TextHeavy,    // long paragraphs, about 15% of the characters beyond ASCII
  MarkupHeavy,  // a data export: small elements, 2-5 attributes, short text
  Auction,      // people, items, bids; nested, with mixed content
  MarkupUtf16,  // the markup-heavy records in UTF-16LE with a byte-order mark
  Dtd,          // an internal subset whose entities and defaults are used throughout
  Atom,         // a feed: a default namespace, two prefixes, prefixed attributes
};

struct DocInfo {
  DocKind kind;
  const char *name;      // short name for tables
  const char *fileName;  // name in the corpus directory
};

extern const DocInfo kDocs[6];

// Receives the document in order; pieces are whole characters.
struct Sink {
  void (*write)(void *ctx, const char *bytes, size_t length);
  void *ctx;
};

// Shapes of one long token for the scaling checks.
enum class LongToken { Comment, TextRun, AttributeValue, Cdata };

// What a generator wrote, for the generator's own report.
struct GenStats {
  uint64_t bytes;          // bytes handed to the sink
  uint64_t characters;     // characters of the UTF-8 form
  uint64_t nonAsciiChars;  // of which beyond U+007F
};

// Writes a document of `kind` of at least `targetBytes` (in its own
// encoding; the records stop once the target is passed, then the document
// is closed). The same kind, size and seed always give the same bytes.
// The seed of the project's corpus; corpus_gen --seed makes another of the
// same kinds.
constexpr uint64_t kCorpusSeed = 0x5eedf00dULL;
GenStats Generate(DocKind kind, uint64_t targetBytes, Sink sink, uint64_t seed = kCorpusSeed);

// Writes "<d>" and one token of `tokenBytes` bytes of `shape`, then closes
// the document.
GenStats GenerateLongToken(LongToken shape, uint64_t tokenBytes, Sink sink);

// Sinks: appending to a string, and writing a file (returns false when the
// file cannot be written).
Sink StringSink(std::string *out);
bool GenerateFile(DocKind kind, uint64_t targetBytes, const std::string &path, GenStats *stats,
                  uint64_t seed = kCorpusSeed);

}  // namespace bench

#endif
