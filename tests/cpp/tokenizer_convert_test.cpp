// Conversion of every built-in encoding to UTF-8, into output blocks of
// every small size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"
#include "tokenizer/block_forms.h"
#include "tokenizer/encodings.h"

namespace sprax::test {
namespace {

using namespace std::string_literals;

// One character: its bytes in the encoding and in UTF-8.
struct Char {
  std::string in, utf8;
};

struct Sample {
  const char *what;
  const Encoding *enc;
  std::vector<Char> chars;
};

std::string U16(std::initializer_list<unsigned> units, bool big) {
  return Utf16Bytes(std::vector<unsigned>(units), big);
}

std::vector<Char> Utf16Chars(bool big) {
  return {
      {U16({'a'}, big), "a"},
      {U16({0x7F}, big), "\x7F"},
      {U16({0x80}, big), "\xC2\x80"},
      {U16({0xE9}, big), "\xC3\xA9"},
      {U16({0x7FF}, big), "\xDF\xBF"},
      {U16({0x800}, big), "\xE0\xA0\x80"},
      {U16({0x20AC}, big), "\xE2\x82\xAC"},
      {U16({0xD83D, 0xDE00}, big), "\xF0\x9F\x98\x80"},
      {U16({0xDBFF, 0xDFFF}, big), "\xF4\x8F\xBF\xBF"},
      {U16({0xFFFD}, big), "\xEF\xBF\xBD"},
      {U16({'z'}, big), "z"},
  };
}

// Units that are not characters never become surrogate bytes in UTF-8.
std::vector<Char> Utf16Strays(bool big) {
  return {
      {U16({'a'}, big), "a"},
      {U16({0xD83D}, big), "\xEF\xBF\xBD"},
      {U16({'b'}, big), "b"},
      {U16({0xDE00}, big), "\xEF\xBF\xBD"},
      {U16({0xD83D}, big), "\xEF\xBF\xBD"},
      {U16({0xD83D, 0xDE00}, big), "\xF0\x9F\x98\x80"},
      {U16({0xDBFF}, big), "\xEF\xBF\xBD"},
      {U16({0xDBFF}, big).substr(0, 1), "\xEF\xBF\xBD"},
  };
}

const std::vector<Sample> &Samples() {
  static const std::vector<Sample> samples = {
      {"UTF-8",
       BuiltInEncodings[EncUtf8],
       {{"a", "a"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"b", "b"},
        {"\xC2\x80", "\xC2\x80"}}},
      {"internal UTF-8",
       GetInternalEncoding(),
       {{"\r", "\r"}, {"\xE4\xB8\xAD", "\xE4\xB8\xAD"}, {"x", "x"}, {"\xC3\xA9", "\xC3\xA9"}}},
      {"ISO-8859-1",
       BuiltInEncodings[EncIso8859_1],
       {{"a", "a"},
        {"\xE9", "\xC3\xA9"},
        {"\x80", "\xC2\x80"},
        {"\x7F", "\x7F"},
        {"\xFF", "\xC3\xBF"},
        {"z", "z"}}},
      {"US-ASCII", BuiltInEncodings[EncUsAscii], {{"a", "a"}, {"<", "<"}, {"\n", "\n"}}},
      {"UTF-16LE", BuiltInEncodings[EncUtf16Le], Utf16Chars(false)},
      {"UTF-16BE", BuiltInEncodings[EncUtf16Be], Utf16Chars(true)},
      {"UTF-16LE strays", BuiltInEncodings[EncUtf16Le], Utf16Strays(false)},
      {"UTF-16BE strays", BuiltInEncodings[EncUtf16Be], Utf16Strays(true)},
  };
  return samples;
}

std::string Joined(const std::vector<Char> &chars, std::string Char::*part) {
  std::string s;
  for (const Char &c : chars) s += c.*part;
  return s;
}

TEST(ConvertToUtf8, OneCallFillsWholeCharactersOnly) {
  for (const Sample &s : Samples()) {
    std::string in = Joined(s.chars, &Char::in);
    std::string utf8 = Joined(s.chars, &Char::utf8);
    for (size_t room = 0; room <= utf8.size() + 2; ++room) {
      // What fits: the longest run of whole characters.
      size_t inUsed = 0, outUsed = 0;
      for (const Char &c : s.chars) {
        if (outUsed + c.utf8.size() > room) break;
        inUsed += c.in.size();
        outUsed += c.utf8.size();
      }
      ExactBuffer input(in);
      std::string outBlock(room, '\0');
      ExactBuffer output(outBlock);
      const char *from = input.begin();
      char *to = const_cast<char *>(output.begin());
      s.enc->convertToUtf8(s.enc, &from, input.end(), &to, output.end());
      EXPECT_EQ(static_cast<size_t>(from - input.begin()), inUsed) << s.what << ", room " << room;
      ASSERT_EQ(static_cast<size_t>(to - output.begin()), outUsed) << s.what << ", room " << room;
      EXPECT_EQ(std::string(output.begin(), static_cast<size_t>(to - output.begin())),
                utf8.substr(0, outUsed))
          << s.what;
    }
  }
}

// The whole-text converter of every record gives all of the text where its
// room holds it, and null where it does not.
TEST(ConvertToUtf8, WholeTextOnlyWhereItFits) {
  std::vector<Sample> samples = Samples();
  const Encoding *fifth = BuiltInEncodingsFor(FifthEdition)[EncUtf16Le];
  samples.push_back({"UTF-16LE, fifth edition", fifth, Utf16Chars(false)});
  samples.push_back({"UTF-16LE strays, fifth edition", fifth, Utf16Strays(false)});
  for (const Sample &s : samples) {
    std::string in = Joined(s.chars, &Char::in);
    std::string utf8 = Joined(s.chars, &Char::utf8);
    for (size_t room = 0; room <= utf8.size() + 2; ++room) {
      ExactBuffer input(in);
      ExactBuffer output(std::string(room, '\0'));
      char *to = const_cast<char *>(output.begin());
      char *end = s.enc->convertAllToUtf8(s.enc, input.begin(), input.end(), to, output.end());
      if (room < utf8.size()) {
        EXPECT_EQ(end, nullptr) << s.what << ", room " << room;
      } else {
        ASSERT_EQ(end, to + utf8.size()) << s.what << ", room " << room;
        EXPECT_EQ(std::string(to, utf8.size()), utf8) << s.what;
      }
    }
  }
}

// A caller that empties its block and calls again gets all of the text.
TEST(ConvertToUtf8, RepeatedCallsGiveEverything) {
  for (const Sample &s : Samples()) {
    std::string in = Joined(s.chars, &Char::in);
    std::string utf8 = Joined(s.chars, &Char::utf8);
    for (size_t room = 4; room <= 9; ++room) {
      ExactBuffer input(in);
      ExactBuffer output(std::string(room, '\0'));
      const char *from = input.begin();
      std::string got;
      for (int calls = 0; from != input.end() && calls < 100; ++calls) {
        char *to = const_cast<char *>(output.begin());
        s.enc->convertToUtf8(s.enc, &from, input.end(), &to, output.end());
        got.append(output.begin(), static_cast<size_t>(to - output.begin()));
      }
      EXPECT_EQ(got, utf8) << s.what << ", room " << room;
    }
  }
}

TEST(ConvertToUtf8, EmptyInputWritesNothing) {
  for (const Sample &s : Samples()) {
    char block[4] = {'x', 'x', 'x', 'x'};
    const char *from = "";
    char *to = block;
    s.enc->convertToUtf8(s.enc, &from, from, &to, block + 4);
    EXPECT_EQ(to, block) << s.what;
    EXPECT_EQ(block[0], 'x');
  }
}

// The UTF-16 converters of every form the processor has, each held to the
// one-character-at-a-time loop.
using ConvertFn = void (*)(const Encoding *, const char **, const char *, char **, const char *);

struct Utf16Form {
  const char *name;
  const Utf16Converters *converters;
};

std::vector<Utf16Form> Utf16Forms() {
  std::vector<Utf16Form> forms = {
      {"reference", &kUnitUtf16Converters},
      {"portable", &kPortableUtf16Converters},
      {"build", &kBuildUtf16Converters},
  };
#if defined(__x86_64__) && defined(__SSE2__)
  if (BlockFormSupported("avx2")) forms.push_back({"avx2", &kAvx2Utf16Converters});
  if (BlockFormSupported("avx512")) forms.push_back({"avx512", &kAvx512Utf16Converters});
#endif
  return forms;
}

// A record whose converters are those of one form, for the converters that
// call back through the record.
Encoding RecordOf(const Utf16Form &form, bool big) {
  Encoding e = *BuiltInEncodings[big ? EncUtf16Be : EncUtf16Le];
  e.convertToUtf8 = big ? form.converters->be : form.converters->le;
  e.convertAllToUtf8 = big ? form.converters->allBe : form.converters->allLe;
  return e;
}

// What one call of fn gives for text into `room` bytes: how much input it
// took, and the whole block it wrote into, which began as '#' throughout, so
// that a byte written past the last character shows.
struct CallResult {
  long taken;
  long written;
  std::string block;
};

CallResult CallOnce(const Encoding *enc, ConvertFn fn, const std::string &text, size_t room) {
  ExactBuffer input(text);
  // One byte more than the room, never the converter's, as a guard.
  std::string block(room + 1, '#');
  const char *from = input.begin();
  char *to = block.data();
  fn(enc, &from, input.end(), &to, block.data() + room);
  return {long(from - input.begin()), long(to - block.data()), block};
}

// What the whole-text converter of enc gives for the same: the length of the
// UTF-8, or -1 for null, and the block.
CallResult CallAll(const Encoding *enc, const std::string &text, size_t room) {
  ExactBuffer input(text);
  std::string block(room + 1, '#');
  char *end =
      enc->convertAllToUtf8(enc, input.begin(), input.end(), block.data(), block.data() + room);
  return {0, end ? long(end - block.data()) : -1, block};
}

// Every kind of character (or none) after every number of ASCII units up to beyond
// two of the widest blocks, with ASCII or more of its kind after it, an odd
// last byte or not, into every room up to what it all needs: each form
// gives exactly what the reference gives, in the same number of bytes
// taken and written, and writes nothing else.
TEST(ConvertUtf16, EveryFormMatchesTheUnitLoopAtEveryOffset) {
  const std::vector<std::vector<unsigned>> specials = {
      {},
      {0x80},
      {0xE9},
      {0x7FF},
      {0x800},
      {0x20AC},
      {0xFFFD},
      {0xFFFF},
      {0xD83D, 0xDE00},
      {0xD83D},
      {0xDE00},
      {0xD83D, 0xD83D},
      {0xDBFF, 0x41},
      {0x430, 0x431, 0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A, 0x43B, 0x43C,
       0x43D, 0x43E, 0x43F, 0x440},
      {0x100, 'a', 0x101, 'b', 0x102, 'c', 0x103, 'd', 0x104},
      {0x4E2D, 0x6587, 0x5B57},
      // Blocks of characters of one to three bytes, and one that a pair cuts.
      {0x4E2D, 'a', 0x430, 0x6587, 0xFFFD, 0x7FF, 0x800, 'b', 0x5B57, 0xE9, 0x20AC, 0x3042, 0x3044,
       0x3046, 0x41, 0xFF21, 0x4E00},
      {0x4E2D, 0x6587, 0x5B57, 0x3042, 0xD83D, 0xDE00, 0x3044, 0x3046, 0x4E00, 0x4E01},
  };
  const std::vector<size_t> tails = {0, 1, 3, 8, 9, 17, 33};
  for (bool big : {false, true}) {
    const Encoding *reference = BuiltInEncodings[big ? EncUtf16Be : EncUtf16Le];
    ConvertFn unitLoop = big ? &ConvertUtf16BeToUtf8Units : &ConvertUtf16LeToUtf8Units;
    for (const Utf16Form &form : Utf16Forms()) {
      Encoding record = RecordOf(form, big);
      ConvertFn fn = record.convertToUtf8;
      for (size_t head = 0; head <= 66; ++head) {
        for (const auto &special : specials) {
          for (size_t tail : tails) {
            for (int odd = 0; odd < 2; ++odd) {
              std::vector<unsigned> units;
              for (size_t i = 0; i < head; ++i) units.push_back('a' + i % 26);
              units.insert(units.end(), special.begin(), special.end());
              for (size_t i = 0; i < tail; ++i) units.push_back('A' + i % 26);
              std::string text = Utf16Bytes(units, big);
              if (odd) text += 'x';
              size_t most = 3 * units.size() + 3;
              // Every room near the special character and the end; a
              // sample of the others.
              for (size_t room = 0; room <= most;
                   room += (room < head + 24 || room + 8 > most) ? 1 : 5) {
                CallResult want = CallOnce(reference, unitLoop, text, room);
                CallResult got = CallOnce(&record, fn, text, room);
                ASSERT_EQ(got.taken, want.taken)
                    << form.name << (big ? " BE" : " LE") << " head " << head << " tail " << tail
                    << " odd " << odd << " room " << room << " first special " << std::hex
                    << special[0];
                ASSERT_EQ(got.written, want.written) << form.name << " room " << room;
                ASSERT_EQ(Show(got.block), Show(want.block)) << form.name << " room " << room;
                // The whole-text converter: the same bytes when they all
                // fit, null when they do not.
                CallResult all = CallAll(&record, text, room);
                bool whole = size_t(want.taken) == text.size();
                ASSERT_EQ(all.written, whole ? want.written : -1)
                    << form.name << (big ? " BE" : " LE") << " head " << head << " tail " << tail
                    << " odd " << odd << " room " << room;
                if (whole) {
                  ASSERT_EQ(Show(all.block), Show(want.block)) << form.name;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Random texts of every kind of unit, including lone surrogates and odd
// last bytes, through calls that each empty the output block as a caller
// does: every form gives the reference's bytes call by call.
TEST(ConvertUtf16, EveryFormMatchesTheUnitLoopOnRandomText) {
  std::mt19937 rng(20251225);
  const std::vector<std::vector<unsigned>> pieces = {
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'},
      {' '},
      {'<'},
      {0x7F},
      {0x80},
      {0xE9},
      {0x3B1, 0x3B2},
      {0x7FF},
      {0x800},
      {0x20AC},
      {0xD7FF},
      {0xE000},
      {0xFFFD},
      {0xFFFF},
      {0xD800},
      {0xDBFF},
      {0xDC00},
      {0xDFFF},
      {0xD83D, 0xDE00},
      {0xDBFF, 0xDFFF},
      {0x417, 0x430, 0x43F, 0x438, 0x441, 0x44C},
      {0x4E2D, 0x6587}};
  for (bool big : {false, true}) {
    ConvertFn reference = big ? &ConvertUtf16BeToUtf8Units : &ConvertUtf16LeToUtf8Units;
    for (const Utf16Form &form : Utf16Forms()) {
      Encoding record = RecordOf(form, big);
      ConvertFn fn = record.convertToUtf8;
      for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = int(rng() % 40); k > 0; --k)
          text += Utf16Bytes(pieces[rng() % pieces.size()], big);
        if (rng() % 5 == 0) text += char(rng());
        ExactBuffer input(text);
        size_t room = rng() % 3 ? rng() % 40 : rng() % (2 * text.size() + 8);
        const char *wantIn = input.begin(), *gotIn = input.begin();
        for (int call = 0; call < 200; ++call) {
          std::string want(room + 1, '#'), got(room + 1, '#');
          char *wantOut = want.data(), *gotOut = got.data();
          reference(nullptr, &wantIn, input.end(), &wantOut, want.data() + room);
          fn(&record, &gotIn, input.end(), &gotOut, got.data() + room);
          ASSERT_EQ(gotIn - input.begin(), wantIn - input.begin())
              << form.name << (big ? " BE" : " LE") << " round " << round << " call " << call;
          ASSERT_EQ(gotOut - got.data(), wantOut - want.data()) << form.name << " round " << round;
          ASSERT_EQ(Show(got), Show(want)) << form.name << " round " << round;
          if (wantIn == input.end() || wantOut == want.data()) break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sprax::test
