// The block-at-a-time paths against their unit-by-unit references, on the
// same random texts: every one must give exactly what the reference gives,
// for valid text and for the malformed text the reference also accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tokenizer/encodings.h"
#include "tokenizer/helpers.h"
#include "tests/cpp/block_forms_support.h"
#include "tests/cpp/tokenizer_scan_support.h"

namespace sprax::test {
namespace {

// Pieces that random texts are made of: plain runs, every line break, whole
// characters of each length, and broken ones.
const std::vector<std::string> &Utf8Pieces() {
  static const std::vector<std::string> pieces = {
      "a",
      "abcdefgh",
      "xyzxyzxyzxyzxyzxyzxyz",
      " ",
      "\t",
      "\n",
      "\r",
      "\r\n",
      "\n\r",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xC2\x80",
      // cut, stray and over-long pieces
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F",
      "\x80",
      "\xBF\xBF",
      "\xC0\xAF",
      "\xE0\x80\x80",
      "\xF5",
      "\xFE",
      "\xFF",
      "\xC3\n",
      "\xE2\r\n",
      "\xF0\xC3\xA9",
      "\xED\xA0\x80",
  };
  return pieces;
}

// UTF-16 units, the same way: line breaks, pairs, lone and doubled halves.
const std::vector<std::vector<unsigned>> &Utf16Pieces() {
  static const std::vector<std::vector<unsigned>> pieces = {
      {'a'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
      {' '},
      {'\n'},
      {'\r'},
      {'\r', '\n'},
      {0xE9},
      {0x20AC},
      {0x0A0D},
      {0x0D00},
      {0xD83D, 0xDE00},
      {0xD83D},
      {0xDE00},
      {0xD800, 0xD800},
      {0xD800, '\n'},
      {0xD800, '\r'},
      {0xFFFE},
      {0xFFFF},
      {0x0A00},
  };
  return pieces;
}

std::string RandomText(std::mt19937 &rng, bool utf16, bool big, size_t pieces) {
  std::string s;
  for (size_t i = 0; i < pieces; ++i) {
    if (utf16) {
      const auto &all = Utf16Pieces();
      s += Utf16Bytes(all[rng() % all.size()], big);
    } else {
      const auto &all = Utf8Pieces();
      s += all[rng() % all.size()];
    }
  }
  // Now and then an odd last byte of UTF-16.
  if (utf16 && rng() % 8 == 0) s += 'x';
  return s;
}

template <class F>
void CompareAdvancePosition(const Encoding *enc, bool utf16, bool big, const char *label,
                            AdvanceFn advance = &Helpers<F>::AdvancePosition) {
  std::mt19937 rng(20240131);
  const TextPosition starts[] = {
      {0, 0}, {3, 9}, {UINT32_MAX - 2, UINT32_MAX - 20}, {UINT32_MAX, UINT32_MAX}};
  for (int round = 0; round < 4000; ++round) {
    std::string text = RandomText(rng, utf16, big, rng() % 120);
    ExactBuffer buf(text);
    // A handful of cuts, so that line breaks and characters straddle calls
    // and blocks start at every offset.
    std::vector<size_t> cuts = {0};
    for (int k = int(rng() % 4); k > 0; --k) cuts.push_back(rng() % (text.size() + 1));
    cuts.push_back(text.size());
    std::sort(cuts.begin(), cuts.end());
    for (const TextPosition &start : starts) {
      TextPosition fast = start, slow = start;
      for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const char *from = buf.begin() + cuts[k], *to = buf.begin() + cuts[k + 1];
        advance(enc, from, to, &fast);
        Helpers<F>::AdvancePositionScalar(enc, from, to, &slow);
        ASSERT_EQ(fast.line, slow.line) << label << " round " << round << " cut " << k;
        ASSERT_EQ(fast.column, slow.column) << label << " round " << round << " cut " << k;
      }
    }
  }
}

TEST(BlockPositions, MatchUnitByUnitCounting) {
  CompareAdvancePosition<Utf8Family>(BuiltInEncodings[EncUtf8], false, false, "UTF-8");
  CompareAdvancePosition<Utf8Family>(GetInternalEncoding(), false, false, "internal UTF-8");
  CompareAdvancePosition<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], true, false, "UTF-16LE");
  CompareAdvancePosition<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], true, true, "UTF-16BE");
}

// Every form's blocks, whichever form the records have.
TEST(BlockPositions, EveryFormMatchesUnitByUnitCounting) {
  auto check = [](auto family, const Encoding *enc, bool utf16, bool big, const char *label) {
    using F = decltype(family);
    ForEachForm<F>([&]<class Runs>(const char *form, AdvanceFn advance) {
      SCOPED_TRACE(form);
      CompareAdvancePosition<F>(enc, utf16, big, label, advance);
    });
  };
  check(Utf8Family{}, BuiltInEncodings[EncUtf8], false, false, "UTF-8");
  check(Utf8Family{}, GetInternalEncoding(), false, false, "internal UTF-8");
  check(Utf16LeFamily{}, BuiltInEncodings[EncUtf16Le], true, false, "UTF-16LE");
  check(Utf16BeFamily{}, BuiltInEncodings[EncUtf16Be], true, true, "UTF-16BE");
}

// Long runs with the breaks and characters placed at each offset of a block.
TEST(BlockPositions, BreaksAndCharactersAtEveryOffset) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  ForEachForm<Utf8Family>([&]<class Runs>(const char *form, AdvanceFn advance) {
    const std::string inserts[] = {
        "\r\n", "\r",       "\n",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA9",
        "\n\n", "\nab\r\n", "\n\n\n", "\r\r\n\nx\n",  "\n\xC3\xA9\n"};
    for (const std::string &insert : inserts) {
      for (size_t at = 0; at < 136; ++at) {
        std::string text(140, 'x');
        text.insert(at, insert);
        ExactBuffer buf(text);
        TextPosition fast{1, 1}, slow{1, 1};
        advance(enc, buf.begin(), buf.end(), &fast);
        Helpers<Utf8Family>::AdvancePositionScalar(enc, buf.begin(), buf.end(), &slow);
        EXPECT_EQ(fast.line, slow.line) << form << " " << at;
        EXPECT_EQ(fast.column, slow.column) << form << " " << at;
      }
    }
  });
}

// The families whose positions are counted over blocks. Their texts below
// are lists of units: bytes for UTF-8, 16-bit units for UTF-16.
template <class Fn>
void ForEachCountedFamily(Fn &&fn) {
  fn.template operator()<Utf8Family>("UTF-8", BuiltInEncodings[EncUtf8], 0);
  fn.template operator()<Utf8Family>("internal UTF-8", GetInternalEncoding(), 0);
  fn.template operator()<Utf16LeFamily>("UTF-16LE", BuiltInEncodings[EncUtf16Le], 1);
  fn.template operator()<Utf16BeFamily>("UTF-16BE", BuiltInEncodings[EncUtf16Be], 2);
}

using Units = std::vector<unsigned>;

std::string UnitBytes(const Units &units, int kind) {
  if (kind) return Utf16Bytes(units, kind == 2);
  std::string s;
  for (unsigned u : units) s += static_cast<char>(u);
  return s;
}

Units Repeat(const Units &piece, size_t units) {
  Units out;
  while (out.size() < units) out.push_back(piece[out.size() % piece.size()]);
  return out;
}

// Every form against the reference over text: whole, and as two calls cut
// at each byte offset of cuts, from a few starting positions (one near the
// largest counts). Reports the first difference of each form only.
template <class F>
void ExpectReferencePositions(const Encoding *enc, const std::string &text,
                              const std::vector<size_t> &cuts, const std::string &what) {
  ExactBuffer buf(text);
  const TextPosition starts[] = {{0, 0}, {4, 11}, {UINT32_MAX - 1, UINT32_MAX - 70}};
  ForEachForm<F>([&]<class Runs>(const char *form, AdvanceFn advance) {
    for (const TextPosition &start : starts) {
      for (size_t k = 0; k <= cuts.size(); ++k) {
        size_t cut = k < cuts.size() ? std::min(cuts[k], text.size()) : text.size();
        const char *mid = buf.begin() + cut;
        TextPosition fast = start, slow = start;
        advance(enc, buf.begin(), mid, &fast);
        advance(enc, mid, buf.end(), &fast);
        Helpers<F>::AdvancePositionScalar(enc, buf.begin(), mid, &slow);
        Helpers<F>::AdvancePositionScalar(enc, mid, buf.end(), &slow);
        if (fast.line != slow.line || fast.column != slow.column) {
          ADD_FAILURE() << form << ", " << what << ", " << text.size() << " bytes cut at " << cut
                        << ", from " << start.line << ":" << start.column << ": " << fast.line
                        << ":" << fast.column << " where the reference gives " << slow.line << ":"
                        << slow.column;
          return;
        }
      }
    }
  });
}

// The values by which the counting tells UTF-8 leads that may take a break
// in: every lead of the table, at every distance inside its character.
TEST(BlockPositions, Utf8LeadValuesFollowTheTable) {
  for (const Encoding *enc : {BuiltInEncodings[EncUtf8], GetInternalEncoding()}) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      int c = enc->byteClasses[byte];
      if (!Helpers<Utf8Family>::IsMultiByte(c)) continue;
      for (int k = 1; k < Utf8Family::CharBytes(c); ++k)
        EXPECT_TRUE(Utf8MayTake(byte, k)) << byte << " at " << k;
    }
  }
}

// Whole lines of blocks and more with no break: the columns go on from the
// starting column (and stop at the largest), and characters cut off by the
// end of the range are left for the next call.
TEST(BlockPositions, LongRangesWithoutBreaks) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    const std::vector<Units> fills =
        kind ? std::vector<Units>{{'x'}, {0xE9, 0x20AC, 0xD83D, 0xDE00, 'a'}}
             : std::vector<Units>{{'x'},
                                  {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'a'}};
    const std::vector<Units> cutEnds =
        kind ? std::vector<Units>{{}, {0xD83D}}
             : std::vector<Units>{{}, {0xE2, 0x82}, {0xF0, 0x9F, 0x98}};
    for (const Units &fill : fills) {
      for (size_t units : {64, 65, 127, 128, 129, 200, 643}) {
        for (const Units &cutEnd : cutEnds) {
          Units text = Repeat(fill, units);
          text.insert(text.end(), cutEnd.begin(), cutEnd.end());
          std::string bytes = UnitBytes(text, kind);
          if (kind && units == 129) bytes += 'x';  // an odd last byte
          std::vector<size_t> cuts;
          for (size_t c = 0; c < bytes.size(); c += 5) cuts.push_back(c);
          for (size_t c = bytes.size() > 8 ? bytes.size() - 8 : 0; c < bytes.size(); ++c)
            cuts.push_back(c);
          ExpectReferencePositions<F>(enc, bytes, cuts, family);
        }
      }
    }
  });
}

// Breaks at every offset of the blocks: a CR LF pair across a block's end,
// a CR at the end of a call whose LF begins the next (two lines, as the
// reference counts them), breaks in the short tail after the last whole
// block, and breaks after characters of several units.
TEST(BlockPositions, BreaksAtEveryOffsetOfABlock) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    std::vector<Units> inserts = {{'\n'},
                                  {'\r'},
                                  {'\r', '\n'},
                                  {'\n', '\r'},
                                  {'\r', '\r', '\n'},
                                  {'\n', 'a', 'b', '\r', '\n', '\n'}};
    if (kind) {
      inserts.push_back({0xE9, '\n'});
      inserts.push_back({0xD83D, 0xDE00, '\r', '\n'});
    } else {
      inserts.push_back({0xC3, 0xA9, '\n'});
      inserts.push_back({0xE2, 0x82, 0xAC, '\r'});
      inserts.push_back({0xF0, 0x9F, 0x98, 0x80, '\r', '\n'});
    }
    // Plain text; text of characters of several units; and text with
    // breaks of its own, so that earlier blocks have lines to count too.
    const Units wide =
        kind ? Units{0x20AC, 'y', 0xD83D, 0xDE00} : Units{0xC3, 0xA9, 'y', 0xE2, 0x82, 0xAC};
    const std::vector<Units> bases = {Repeat({'x'}, 200), Repeat(wide, 200),
                                      Repeat({'a', 'b', 'c', '\n', 'd', 'e', 'f', 'g', 'h', 'i',
                                              'j', 'k', 'l', 'm', 'n', 'o', '\r', '\n', 'p'},
                                             200)};
    for (const Units &insert : inserts) {
      for (const Units &base : bases) {
        for (size_t at = 0; at <= 196; ++at) {
          Units text = base;
          text.insert(text.begin() + long(at), insert.begin(), insert.end());
          const size_t unit = kind ? 2 : 1;
          std::vector<size_t> cuts;
          for (size_t i = 0; i <= insert.size(); ++i) cuts.push_back((at + i) * unit);
          ExpectReferencePositions<F>(enc, UnitBytes(text, kind), cuts,
                                      std::string(family) + " insert at " + std::to_string(at));
        }
      }
    }
  });
}

// In malformed text a lead takes its whole length in whatever follows, a
// break too: breaks one to three units after leads, after chains of leads,
// and, to tell them apart, after whole characters, at every offset.
TEST(BlockPositions, BreaksThatCharactersTakeIn) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    std::vector<Units> inserts;
    if (kind) {
      inserts = {{0xD800, '\n'},
                 {0xD800, '\r', '\n'},
                 {0xDBFF, '\r'},
                 {0xD83D, 0xDE00, '\n'},
                 {0xDE00, '\n'},
                 {0xD800, 0xD800, '\n'},
                 {0xD800, 0xD800, 0xD800, '\r', '\n'},
                 {0xDC00, 0xD800, '\n'},
                 {0xD800, 'a', '\n'}};
    } else {
      for (unsigned lead : {0xC0u, 0xC3u, 0xDFu, 0xE2u, 0xEFu, 0xF0u, 0xF4u, 0xF5u, 0xFFu})
        for (size_t d = 1; d <= 3; ++d)
          for (const Units &brk : {Units{'\n'}, Units{'\r'}, Units{'\r', '\n'}}) {
            Units u = {lead};
            u.insert(u.end(), d - 1, 'y');
            u.insert(u.end(), brk.begin(), brk.end());
            inserts.push_back(u);
          }
      inserts.push_back({0xC3, 0xC3, '\n'});
      inserts.push_back({0xE2, 0xC3, '\n'});
      inserts.push_back({0xF0, 0xE2, 0x82, '\n'});
      inserts.push_back({0xC3, 0xA9, '\n'});
      inserts.push_back({0xE2, 0x82, 0xAC, '\r', '\n'});
      inserts.push_back({0xF0, 0x9F, 0x98, 0x80, '\n'});
      inserts.push_back({0x80, 0x80, 0x80, '\n'});
    }
    // Lengths that leave a tail of most of a block, of one or two units
    // beyond the whole blocks, and none.
    for (size_t length : {157, 190, 191, 192}) {
      for (const Units &insert : inserts) {
        for (size_t at = 0; at <= 140; ++at) {
          // Breaks before and after, so that each range has lines in whole
          // blocks.
          Units text =
              Repeat({'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', '\n'}, length - insert.size());
          text.insert(text.begin() + long(at), insert.begin(), insert.end());
          const size_t unit = kind ? 2 : 1;
          ExpectReferencePositions<F>(enc, UnitBytes(text, kind),
                                      {at * unit, (at + 1) * unit, (at + insert.size()) * unit},
                                      std::string(family) + " insert at " + std::to_string(at) +
                                          " of " + std::to_string(length));
        }
      }
    }
  });
}

// Ranges of hundreds of blocks, which the wide forms count in their
// registers a stretch of blocks at a time: every byte a break (the most a
// block can give each counter), lines of characters of several bytes, and a
// CR or a break that a lead takes in far into the range, at each offset
// around a block's edge, which the count must hand back to the
// block-by-block reading.
TEST(BlockPositions, ManyBlocksOfLines) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    const Units wide = kind
                           ? Units{0xE9, 'a', 0x4E2D, 0xD83D, 0xDE00, '\n'}
                           : Units{0xC3, 0xA9, 'a', 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80, '\n'};
    const Units taken = kind ? Units{0xD800, '\n'} : Units{0xE2, 'y', '\n'};
    for (size_t blocks : {127, 128, 129, 255, 300}) {
      const size_t units = blocks * 64 + 9;
      for (const Units &base : {Repeat({'\n'}, units), Repeat(wide, units)}) {
        ExpectReferencePositions<F>(enc, UnitBytes(base, kind), {64 * 7 + 3},
                                    std::string(family) + " " + std::to_string(blocks) + " blocks");
        for (const Units &insert : {Units{'\r'}, Units{'\r', '\n'}, taken}) {
          for (size_t at = (blocks - 2) * 64 - 4; at < (blocks - 2) * 64 + 4; ++at) {
            Units text = base;
            text.insert(text.begin() + long(at), insert.begin(), insert.end());
            ExpectReferencePositions<F>(enc, UnitBytes(text, kind), {64 * 7 + 3},
                                        std::string(family) + " " + std::to_string(blocks) +
                                            " blocks, insert at " + std::to_string(at));
          }
        }
      }
    }
  });
}

// The registers' count of UTF-8 lines, where the LF may be taken in by a
// lead: every byte value at the bounds of the leads, one, two and three
// bytes before a LF that falls on each lane of a block (both halves, the
// first bytes, whose leads lie in the block before) deep in a range; and
// valid characters of each length ending just before it, which it counts.
TEST(BlockPositions, Utf8LeadsBeforeLineFeedsInLongRanges) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  const Units line = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', '\n'};
  std::vector<Units> inserts;
  for (unsigned lead : {0x80u, 0xBFu, 0xC0u, 0xC1u, 0xC2u, 0xDFu, 0xE0u, 0xE1u, 0xEFu, 0xF0u,
                        0xF4u, 0xF5u, 0xFFu})
    for (size_t d = 1; d <= 3; ++d) {
      Units u = {lead};
      u.insert(u.end(), d - 1, 0x80);
      u.push_back('\n');
      inserts.push_back(u);
    }
  inserts.push_back({0xC3, 0xA9, '\n'});
  inserts.push_back({0xE4, 0xB8, 0xAD, '\n'});
  inserts.push_back({0xF0, 0x9F, 0x98, 0x80, '\n'});
  inserts.push_back({0xE2, 'y', '\n', '\n'});
  for (const Units &insert : inserts) {
    // The LF of the insert at each byte of the sixth block and the first
    // of the seventh.
    for (size_t lf = 5 * 64; lf < 6 * 64 + 4; ++lf) {
      Units text = Repeat(line, 12 * 64 + 7);
      size_t at = lf - size_t(std::find(insert.begin(), insert.end(), '\n') - insert.begin());
      std::copy(insert.begin(), insert.end(), text.begin() + long(at));
      ExpectReferencePositions<Utf8Family>(enc, UnitBytes(text, 0), {64 * 3 + 5},
                                           "insert " + std::to_string(insert[0]) + " of " +
                                               std::to_string(insert.size()) + " at " +
                                               std::to_string(at));
    }
  }
}

// A CR or a break that a lead takes in, at the edges of the stretches of
// blocks that the registers count at a time (the odd blocks before the
// steps of several, the first and last of a stretch) and at the edges of
// the blocks and their halves.
TEST(BlockPositions, Utf8DoubtsAtTheEdgesOfStretches) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  const Units line = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', '\n'};
  const Units base = Repeat(line, 262 * 64 + 21);
  for (const Units &doubt : {Units{'\r'}, Units{0xE2, 'y', '\n'}, Units{0xF0, 'y', 'y', '\n'}}) {
    for (size_t block : {1, 2, 3, 4, 5, 123, 124, 125, 126, 248, 249, 250, 253, 254, 255, 256, 261}) {
      for (size_t offset : {0, 1, 2, 3, 30, 31, 32, 33, 61, 62, 63}) {
        Units text = base;
        const size_t end = block * 64 + offset + 1;  // just past the last byte of the doubt
        std::copy(doubt.begin(), doubt.end(), text.begin() + long(end - doubt.size()));
        ExpectReferencePositions<Utf8Family>(
            enc, UnitBytes(text, 0), {64 * 200 + 1},
            "doubt of " + std::to_string(doubt.size()) + " ending at " + std::to_string(end - 1));
      }
    }
  }
}

// The one-byte records: ISO-8859-1's and US-ASCII's, of both editions, and
// the maps built on them, whose positions are counted by their breaks alone
// while every byte is a character of its own, and unit by unit where a map
// has sequences of several bytes. The count relies on its tables: breaks at
// 0x0A and 0x0D alone, and no byte that takes the next.
int DecodeAsCjk(void *, const char *) { return 0x4E00; }

TEST(BlockPositions, OneByteRecordsMatchUnitByUnitCounting) {
  struct Mapped {
    void *memory = std::malloc(UserMappedEncodingSize());
    ~Mapped() { std::free(memory); }
  } plain, sequences;
  int map[256];
  for (int b = 0; b < 256; ++b) map[b] = b;
  map[0x81] = -1;
  const Encoding *plainMap = BuildUserMappedEncoding(plain.memory, map, nullptr, nullptr);
  // Bytes of the random texts' pieces take one to three more.
  map[0xC3] = -2;
  map[0xE2] = -3;
  map[0xF0] = -4;
  map[0xFF] = -1;
  const Encoding *sequenceMap = BuildUserMappedEncoding(sequences.memory, map, &DecodeAsCjk, nullptr);
  ASSERT_TRUE(plainMap && sequenceMap);
  const struct {
    const char *label;
    const Encoding *enc;
  } records[] = {
      {"ISO-8859-1", BuiltInEncodingsFor(FourthEdition)[EncIso8859_1]},
      {"ISO-8859-1 (fifth)", BuiltInEncodingsFor(FifthEdition)[EncIso8859_1]},
      {"US-ASCII", BuiltInEncodingsFor(FourthEdition)[EncUsAscii]},
      {"US-ASCII (fifth)", BuiltInEncodingsFor(FifthEdition)[EncUsAscii]},
      {"plain map", plainMap},
      {"map with sequences", sequenceMap},
  };
  for (const auto &r : records) {
    SCOPED_TRACE(r.label);
    if (r.enc->advancePosition == &AdvanceSingleUnitPosition<MappedFamily>) {
      for (int b = 0; b < 256; ++b) {
        int c = r.enc->byteClasses[b];
        EXPECT_FALSE(Helpers<MappedFamily>::IsMultiByte(c)) << b;
        EXPECT_EQ(c == BtLf, b == '\n') << b;
        EXPECT_EQ(c == BtCr, b == '\r') << b;
      }
    }
    CompareAdvancePosition<MappedFamily>(r.enc, false, false, r.label, r.enc->advancePosition);
    // Breaks and bytes of each kind at every offset around two block edges,
    // cut there too: a CR LF pair across a block's end or a call's.
    for (const std::string insert : {"\r\n", "\r", "\n", "\n\r", "\r\r\n\n", "\xC3\n",
                                      "\xE2\r\n", "\xF0\xFF\n", "\x81\r"}) {
      for (size_t at = 0; at < 136; ++at) {
        std::string text = std::string(60, 'a') + '\n' + std::string(80, 'b');
        text.insert(at, insert);
        ExactBuffer buf(text);
        for (size_t cut : {at, at + 1, at + insert.size(), text.size()}) {
          TextPosition fast{2, 7}, slow{2, 7};
          const char *mid = buf.begin() + std::min(cut, text.size());
          r.enc->advancePosition(r.enc, buf.begin(), mid, &fast);
          r.enc->advancePosition(r.enc, mid, buf.end(), &fast);
          Helpers<MappedFamily>::AdvancePositionScalar(r.enc, buf.begin(), mid, &slow);
          Helpers<MappedFamily>::AdvancePositionScalar(r.enc, mid, buf.end(), &slow);
          ASSERT_EQ(fast.line, slow.line) << at << " cut " << cut;
          ASSERT_EQ(fast.column, slow.column) << at << " cut " << cut;
        }
      }
    }
  }
  EXPECT_NE(sequenceMap->advancePosition, &AdvanceSingleUnitPosition<MappedFamily>);
}

// Characters cut off by the end of a range that has lines before them, the
// range ending at every byte.
TEST(BlockPositions, CharactersCutAtTheRangeEnd) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    Units text = Repeat({'x'}, 70);
    text.push_back('\n');
    const Units wide = kind ? Units{0xE9, 0x20AC, 0xD83D, 0xDE00, '\r', '\n', 0xD83D, 0xDE00}
                            : Units{0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98,
                                    0x80, '\r', '\n', 0xF0, 0x9F, 0x98, 0x80};
    Units more = Repeat(wide, 130);
    text.insert(text.end(), more.begin(), more.end());
    std::string bytes = UnitBytes(text, kind);
    for (size_t end = 0; end <= bytes.size(); ++end) {
      std::string head = bytes.substr(0, end);
      ExpectReferencePositions<F>(enc, head, {end / 2, end > 3 ? end - 3 : 0},
                                  std::string(family) + " ending at " + std::to_string(end));
    }
  });
}

// Long random texts, mostly of valid pieces so that many blocks are counted
// by their breaks alone, cut into calls at random places; every form.
TEST(BlockPositions, LongRandomTextsEveryForm) {
  ForEachCountedFamily([]<class F>(const char *family, const Encoding *enc, int kind) {
    std::mt19937 rng(kind * 7919 + 20261225);
    const std::vector<Units> valid =
        kind ? std::vector<Units>{{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'},
                                  {' '},
                                  {'\n'},
                                  {'\r', '\n'},
                                  {'\r'},
                                  {0xE9},
                                  {0x20AC, 0x4E2D},
                                  {0xD83D, 0xDE00}}
             : std::vector<Units>{{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'},
                                  {' '},
                                  {'\n'},
                                  {'\r', '\n'},
                                  {'\r'},
                                  {0xC3, 0xA9},
                                  {0xE2, 0x82, 0xAC},
                                  {0xF0, 0x9F, 0x98, 0x80}};
    const std::vector<Units> broken =
        kind ? std::vector<Units>{{0xD800}, {0xDC00}, {0xD800, '\n'}}
             : std::vector<Units>{{0xC3}, {0xE2, 0x82}, {0xF0}, {0x80}, {0xFF}, {0xE2, '\n'}};
    for (int round = 0; round < 300; ++round) {
      Units text;
      const size_t length = rng() % 900;
      const bool clean = rng() % 3 != 0;
      while (text.size() < length) {
        const Units &piece =
            !clean && rng() % 16 == 0 ? broken[rng() % broken.size()] : valid[rng() % valid.size()];
        text.insert(text.end(), piece.begin(), piece.end());
      }
      std::string bytes = UnitBytes(text, kind);
      if (kind && rng() % 8 == 0) bytes += 'x';
      std::vector<size_t> cuts;
      for (int k = 0; k < 6; ++k) cuts.push_back(rng() % (bytes.size() + 1));
      ExpectReferencePositions<F>(enc, bytes, cuts,
                                  std::string(family) + " round " + std::to_string(round));
    }
  });
}

// Random runs of UTF-16 into output of random room, block by block as the
// engine converts: the same bytes out, the same stopping places, and nothing
// written past the last character.
TEST(BlockConversion, Utf16MatchesUnitAtATime) {
  std::mt19937 rng(977);
  const std::vector<std::vector<unsigned>> pieces = {
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'},
      {'<'},
      {0x7F},
      {0x80},
      {0xE9},
      {0x100},
      {0x7FF},
      {0x800},
      {0x20AC},
      {0xFFFD},
      {0xD83D, 0xDE00},
      {0xD83D},
      {0xDE00},
      {0x1000, 0x41},
      {0xFF00},
      {0x417, 0x430}};
  for (bool big : {false, true}) {
    const Encoding *enc = BuiltInEncodings[big ? EncUtf16Be : EncUtf16Le];
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      for (int k = int(rng() % 30); k > 0; --k)
        text += Utf16Bytes(pieces[rng() % pieces.size()], big);
      if (rng() % 6 == 0) text += 'x';  // an odd last byte
      ExactBuffer buf(text);
      size_t room = rng() % 2 ? rng() % 24 : rng() % (2 * text.size() + 8);
      std::string fast(room + 8, '#'), slow(room + 8, '#');
      const char *fastIn = buf.begin(), *slowIn = buf.begin();
      // Several calls, as a caller that empties its buffer each time.
      for (int call = 0; call < 64; ++call) {
        char *fastOut = fast.data(), *slowOut = slow.data();
        enc->convertToUtf8(enc, &fastIn, buf.end(), &fastOut, fast.data() + room);
        (big ? ConvertUtf16BeToUtf8Units : ConvertUtf16LeToUtf8Units)(enc, &slowIn, buf.end(),
                                                                       &slowOut, slow.data() + room);
        ASSERT_EQ(fastIn - buf.begin(), slowIn - buf.begin()) << round << " call " << call;
        ASSERT_EQ(fastOut - fast.data(), slowOut - slow.data()) << round;
        ASSERT_EQ(fast, slow) << round;
        if (fastIn == buf.end() || fastOut == fast.data()) break;
        fast.assign(room + 8, '#');
        slow.assign(room + 8, '#');
      }
    }
  }
}

}  // namespace
}  // namespace sprax::test
