// The plain-run policies that need no instruction set beyond the language:
// the reference that passes nothing, the tables that every fast policy takes
// short runs through, and the fast policies of a machine without blocks,
// which pass runs a unit at a time through those tables. plain_runs.h says
// what a policy provides and chooses among this file and the block files.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_PORTABLE_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_PORTABLE_H

#include "tokenizer/unit_families.h"

namespace sprax {

// Sixteen units of a start tag, one bit a unit: what the block-at-a-time
// tag reader (tag_blocks.h) works from.
struct TagBits {
  unsigned name;  // ASCII name characters
  unsigned dq;    // '"', and units a value cannot simply hold: controls
                  // (tab and line breaks too), "<", "&", and all from 0x80 up
  bool greater;   // a ">" is among them
};

// TagBits of the blocks of a window, as a policy with kTagWindow reads them
// all at once: the name and dq bits of `blocks` blocks.
struct TagWindowMasks {
  uint64_t name;
  uint64_t dq;
  long blocks;
};

// The same as the tag reader keeps them (TagBlocks::TagWindow), which the
// policy writes in place: the units that are not ASCII name units and
// those past the window, the dq bits, the units classified.
struct TagWindowBits {
  uint64_t other;
  uint64_t dq;
  long size;
};

// A policy that classifies no blocks of a tag: the block-at-a-time tag
// readers are never entered, and these only stand in for them.
struct NoTagBlocks {
  static constexpr bool kTagBlocks = false;  // classifies no blocks of a tag
  static void ReadTagBlock(const char *, TagBits *b) {
    b->name = b->dq = 0;
    b->greater = false;
  }
  static unsigned ApostropheBits(const char *) { return 0; }
  static unsigned NameBits(const char *) { return 0; }
};

// Passes nothing over: the body's own loop reads every unit. The reference
// that the fast policies are tested against, and the policy wherever there
// is no fast one.
struct NoPlainRuns : NoTagBlocks {
  static constexpr bool kPasses = false;  // never passes a unit over
  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *) {
    return p;
  }
  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *) {
    return p;
  }
  static const char *SkipName(const char *p, const char *) { return p; }
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *, const char *) {
    return nullptr;
  }
};

constexpr bool IsAsciiNameChar(int b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == ':';
}

struct AsciiNameTable {
  bool v[256];  // the byte is an ASCII name character
};
constexpr AsciiNameTable MakeAsciiNameTable() {
  AsciiNameTable t{};
  for (int b = 0; b < 256; ++b) t.v[b] = IsAsciiNameChar(b);
  return t;
}
inline constexpr AsciiNameTable kAsciiName = MakeAsciiNameTable();

// UTF-8 a byte at a time: what every UTF-8 policy does with the runs that
// are too short for its blocks, or with all of them when it has none.
struct Utf8Bytes {
  template <char A, char B, char C, char D, char E>
  static constexpr bool PlainAscii(unsigned char b) {
    return ((b >= 0x20 && b < 0x80) || b == '\t') && b != A && b != B && b != C && b != D && b != E;
  }

  // PlainAscii as a table, for the short runs where a block costs more.
  struct ByteTable {
    bool v[256];  // the byte is plain
  };
  template <char A, char B, char C, char D, char E>
  static constexpr ByteTable MakePlainTable() {
    ByteTable t{};
    for (int b = 0; b < 256; ++b) t.v[b] = PlainAscii<A, B, C, D, E>(static_cast<unsigned char>(b));
    return t;
  }
  template <char A, char B, char C, char D, char E>
  static constexpr ByteTable kPlainTable = MakePlainTable<A, B, C, D, E>();

  // The bytes from p up to stop that the table passes, four to a round.
  static const char *SkipInTable(const bool *table, const char *p, const char *stop) {
    auto at = [&](int i) { return table[static_cast<unsigned char>(p[i])]; };
    for (; stop - p >= 4; p += 4) {
      if (!at(0)) return p;
      if (!at(1)) return p + 1;
      if (!at(2)) return p + 2;
      if (!at(3)) return p + 3;
    }
    while (p != stop && at(0)) ++p;
    return p;
  }

  // The plain ASCII bytes from p on, one at a time.
  template <char A, char B, char C, char D, char E>
  static const char *SkipAscii(const char *p, const char *end) {
    while (p != end && PlainAscii<A, B, C, D, E>(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // The ASCII name characters from p on, one at a time.
  static const char *SkipAsciiName(const char *p, const char *end) {
    while (p != end && kAsciiName.v[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }
};

// The shape of every UTF-8 policy: names and attribute values are mostly
// shorter than a block, so their first sixteen bytes are taken one at a time
// through a table, and only a run that goes on past them is passed by the
// policy Self (its Skip and SkipLongName), out of line.
template <class Self>
struct Utf8Runs : Utf8Bytes {
  static constexpr bool kPasses = true;

  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *end) {
    const char *stop = end - p > 16 ? p + 16 : end;
    p = SkipInTable(kPlainTable<A, B, C, D, E>.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLong<A, B, C, D, E>(p, end);
  }

  // Out of line, so that the short runs do not set up the blocks' constants.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline]] static const char *SkipLong(const char *p, const char *end) {
    return Self::template Skip<A, B, C, D, E>(p, end);
  }

  static const char *SkipName(const char *p, const char *end) {
    const char *stop = end - p > 16 ? p + 16 : end;
    p = SkipInTable(kAsciiName.v, p, stop);
    if (p != stop || p == end) return p;
    return Self::SkipLongName(p, end);
  }
};

// UTF-8 without blocks: plain ASCII a byte at a time.
struct Utf8PlainRunsPortable : Utf8Runs<Utf8PlainRunsPortable>, NoTagBlocks {
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *, const char *) {
    return nullptr;
  }
  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *end) {
    return SkipAscii<A, B, C, D, E>(p, end);
  }
  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *end) {
    return SkipAsciiName(p, end);
  }
};

// UTF-16 a unit at a time, as Utf8Bytes.
template <bool kBigEndian>
struct Utf16Units {
  // The unit at p if it is below 0x80, else 0x80.
  static unsigned AsciiUnit(const char *p) {
    unsigned lo = static_cast<unsigned char>(p[kBigEndian ? 1 : 0]);
    unsigned hi = static_cast<unsigned char>(p[kBigEndian ? 0 : 1]);
    return hi || lo >= 0x80 ? 0x80 : lo;
  }

  // The units from p up to stop that a table of ASCII passes, four to a
  // round; every unit from 0x80 up stops it.
  static const char *SkipInTable(const bool *table, const char *p, const char *stop) {
    auto at = [&](int i) {
      unsigned u = AsciiUnit(p + 2 * i);
      return u < 0x80 && table[u];
    };
    for (; stop - p >= 8; p += 8) {
      if (!at(0)) return p;
      if (!at(1)) return p + 2;
      if (!at(2)) return p + 4;
      if (!at(3)) return p + 6;
    }
    while (p != stop && at(0)) p += 2;
    return p;
  }

  // end, less a last odd byte.
  static const char *WholeEnd(const char *p, const char *end) {
    return ((end - p) & 1) ? end - 1 : end;
  }
};

// The shape of every UTF-16 policy, as Utf8Runs: the first sixteen units
// through a table, then Self's blocks.
template <class Self, bool kBigEndian>
struct Utf16Runs : Utf16Units<kBigEndian> {
  using Utf16Units<kBigEndian>::SkipInTable;
  using Utf16Units<kBigEndian>::WholeEnd;
  static constexpr bool kPasses = true;

  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *end) {
    const char *stop = end - p > 32 ? p + 32 : WholeEnd(p, end);
    p = SkipInTable(Utf8Bytes::kPlainTable<A, B, C, D, E>.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLong<A, B, C, D, E>(p, end);
  }

  template <char A, char B, char C, char D, char E>
  [[gnu::noinline]] static const char *SkipLong(const char *p, const char *end) {
    return Self::template Skip<A, B, C, D, E>(p, end);
  }

  static const char *SkipName(const char *p, const char *end) {
    const char *stop = end - p > 32 ? p + 32 : WholeEnd(p, end);
    p = SkipInTable(kAsciiName.v, p, stop);
    if (p != stop || p == end) return p;
    return Self::SkipLongName(p, end);
  }
};

// UTF-16 without blocks: only the tables pass units over.
template <bool kBigEndian>
struct Utf16PlainRunsPortable : Utf16Runs<Utf16PlainRunsPortable<kBigEndian>, kBigEndian>,
                                NoTagBlocks {
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *, const char *) {
    return nullptr;
  }
  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *) {
    return p;
  }
  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *) { return p; }
};

}  // namespace sprax

#endif
