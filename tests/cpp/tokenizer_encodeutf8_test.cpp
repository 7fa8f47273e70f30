// EncodeUtf8 at the edges of each length, and outside the code space.
#include <string>

#include <gtest/gtest.h>

#include "tokenizer/tokenizer.h"

namespace {

TEST(EncodeUtf8, StandardFormAtEveryLengthBoundary) {
  struct Row {
    long long c;
    std::string bytes;  // empty: nothing written
  } rows[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // callers refuse surrogates before asking
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
      {-1, ""},
      {0x7FFFFFFF, ""},
      {0x100000041LL, ""},  // must not wrap round to "A"
      {-0x7FFFFFFFLL - 1, ""},
  };
  for (const Row &r : rows) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    int n = sprax::EncodeUtf8(r.c, buf);
    EXPECT_EQ(std::string(buf, n), r.bytes) << std::hex << r.c;
    for (int i = n; i < 4; ++i) EXPECT_EQ(buf[i], 'x') << std::hex << r.c;
  }
}

}  // namespace
