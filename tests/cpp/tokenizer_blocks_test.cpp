// The block-at-a-time paths against their unit-by-unit references, on the
// same random texts: every one must give exactly what the reference gives,
// for valid text and for the malformed text the reference also accepts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
        ConvertUtf16ToUtf8Units(big, &slowIn, buf.end(), &slowOut, slow.data() + room);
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
