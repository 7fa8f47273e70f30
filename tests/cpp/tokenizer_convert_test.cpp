// Conversion of every built-in encoding to UTF-8, into output blocks of
// every small size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"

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

}  // namespace
}  // namespace sprax::test
