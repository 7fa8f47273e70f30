// The committed name tables against the appendix they were generated from,
// read here by a parser of its own so that a fault in the generator cannot
// hide behind the same fault in the check.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenizer/tokenizer.h"

namespace {

using sprax::IsNameCharCodePoint;
using sprax::IsNameStartCodePoint;

// Rebuilds the XML name classes from the appendix text and compares them with IsNameStartCodePoint
// and IsNameCharCodePoint. ReadAppendix turns the productions into ranges, Mark sets those ranges
// in one flag per code point, and the first test compares the flags with the functions from 0 to
// 0xFFFF. The other tests need no appendix: they check chosen code points, values above the basic
// plane, and the bitmap blocks and page indexes behind the tables.
const char kAppendix[] = SPRAX_SOURCE_DIR "/tests/data/xml10-appendix-b.txt";

// Both ends are included; a single code point has lo equal to hi.
struct Range {
  unsigned lo, hi;
};

struct Appendix {
  // Stays false when the file cannot be opened or when one of the five lists comes out empty.
  bool ok = false;
  std::vector<Range> baseChar, ideographic, combining, digit, extender;
};

// Productions look like "[85] BaseChar ::= [#x0041-#x005A] | #x0386 | ..."
// and continue on the following lines until the next production.
Appendix ReadAppendix() {
  Appendix a;
  FILE *f = std::fopen(kAppendix, "r");
  if (!f) return a;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);

  // Kept from line to line so that continuation lines add to the same list; null before the first
  // production and inside productions not collected here.
  std::vector<Range> *current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline ends at the end of the text, and pos then passes it and stops
    // the loop.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // Comment lines. A continuation line must therefore not begin with "#x" in its first column,
    // or its ranges would be skipped.
    if (!line.empty() && line[0] == '#') continue;
    size_t def = line.find("::=");
    size_t body = 0;
    if (def != std::string::npos) {
      // The name lies between the bracket closing the production number and "::=", with the spaces
      // trimmed off.
      size_t close = line.find(']');
      std::string name = line.substr(close + 1, def - close - 1);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      current = name == "BaseChar"        ? &a.baseChar
                : name == "Ideographic"   ? &a.ideographic
                : name == "CombiningChar" ? &a.combining
                : name == "Digit"         ? &a.digit
                : name == "Extender"      ? &a.extender
                                          : nullptr;
      body = def + 3;
    }
    if (!current) continue;
    // For "#x0041-#x005A", lo is read as 0x41 up to the "-", then "-#x" leads to hi, 0x5A. Without
    // that "-#x" the range is one code point. At the end of the line i becomes npos, and the next
    // find ends the loop.
    for (size_t i = line.find("#x", body); i != std::string::npos; i = line.find("#x", i)) {
      unsigned lo = std::stoul(line.substr(i + 2), nullptr, 16);
      unsigned hi = lo;
      size_t after = line.find_first_not_of("0123456789ABCDEFabcdef", i + 2);
      i = after;
      if (after != std::string::npos && line.compare(after, 3, "-#x") == 0) {
        hi = std::stoul(line.substr(after + 3), nullptr, 16);
        i = line.find_first_not_of("0123456789ABCDEFabcdef", after + 3);
      }
      current->push_back({lo, hi});
    }
  }
  a.ok = !a.baseChar.empty() && !a.ideographic.empty() && !a.combining.empty() &&
         !a.digit.empty() && !a.extender.empty();
  return a;
}

void Mark(std::vector<bool> &set, const std::vector<Range> &ranges) {
  // The limit of 0xFFFF keeps the index within the 0x10000 flags that the callers allocate.
  for (const Range &r : ranges)
    for (unsigned c = r.lo; c <= r.hi && c <= 0xFFFF; ++c) set[c] = true;
}

TEST(NameTables, MatchAppendixOverTheWholeBasicPlane) {
  Appendix a = ReadAppendix();
  ASSERT_TRUE(a.ok) << "could not read the productions from " << kAppendix;

  std::vector<bool> start(0x10000), name(0x10000);
  Mark(start, a.baseChar);
  Mark(start, a.ideographic);
  start['_'] = start[':'] = true;
  // Copied only once start is complete, since a character that may begin a name may also continue
  // one.
  name = start;
  Mark(name, a.digit);
  Mark(name, a.combining);
  Mark(name, a.extender);
  name['.'] = name['-'] = true;

  int startMismatches = 0, nameMismatches = 0;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    // The counter rises only on a mismatch, and messages stop after ten while counting goes on, so
    // the total below is complete.
    if (IsNameStartCodePoint(c) != start[c] && ++startMismatches <= 10)
      ADD_FAILURE() << "name start differs at U+" << std::hex << c;
    if (IsNameCharCodePoint(c) != name[c] && ++nameMismatches <= 10)
      ADD_FAILURE() << "name char differs at U+" << std::hex << c;
  }
  EXPECT_EQ(startMismatches, 0);
  EXPECT_EQ(nameMismatches, 0);
}

// Guards the reading of the appendix as much as the tables: each row is a
// fact of the published character classes.
TEST(NameTables, KnownCodePoints) {
  // Several rows sit in pairs on either side of a range's end, such as 0x9FA5 and 0x9FA6, or
  // 0xD7A3 and 0xD7A4.
  struct Row {
    unsigned c;
    bool start, name;
  } rows[] = {
      {'A', true, true},      {'z', true, true},      {'_', true, true},     {':', true, true},
      {'0', false, true},     {'.', false, true},     {'-', false, true},    {' ', false, false},
      {'<', false, false},    {0xAA, false, false},   {0xB5, false, false},  {0xBA, false, false},
      {0xB7, false, true},    {0xC0, true, true},     {0xD7, false, false},  {0x0387, false, true},
      {0x0300, false, true},  {0x0660, false, true},  {0x3007, true, true},  {0x4E00, true, true},
      {0x9FA5, true, true},   {0x9FA6, false, false}, {0xAC00, true, true},  {0xD7A3, true, true},
      {0xD7A4, false, false}, {0x20DD, false, false}, {0x20E1, false, true}, {0xFFFF, false, false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(IsNameStartCodePoint(r.c), r.start) << std::hex << r.c;
    EXPECT_EQ(IsNameCharCodePoint(r.c), r.name) << std::hex << r.c;
  }
}

// 0xFFFFFFFF lies even beyond the last Unicode code point, 0x10FFFF, and must still be answered
// with false.
TEST(NameTables, NothingAboveTheBasicPlane) {
  for (uint32_t c : {0x10000u, 0x20000u, 0x10FFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsNameStartCodePoint(c)) << std::hex << c;
    EXPECT_FALSE(IsNameCharCodePoint(c)) << std::hex << c;
  }
}

// Whole pages share the two fixed blocks, so their contents are part of the
// tables' meaning, not only of their layout.
TEST(NameTables, SharedBlocksAndPageIndexes) {
  // Eight 32-bit words give 256 bits, one for each code point of a page: block 0 is all clear and
  // block 1 all set.
  for (int w = 0; w < 8; ++w) {
    EXPECT_EQ(sprax::NamingBitmap[w], 0u) << w;
    EXPECT_EQ(sprax::NamingBitmap[8 + w], 0xFFFFFFFFu) << w;
  }
  for (int p = 0; p < 256; ++p) {
    EXPECT_LT(sprax::NameStartPages[p], 40) << p;
    EXPECT_LT(sprax::NameCharPages[p], 40) << p;
  }
  // U+4F00 to U+4FFF lies wholly inside the ideographs, so the page uses the full block.
  EXPECT_EQ(sprax::NameStartPages[0x4F], 1);  // CJK ideographs
  EXPECT_EQ(sprax::NameStartPages[0xE0], 0);  // private use
}

}  // namespace
