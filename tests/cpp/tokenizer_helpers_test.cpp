// The token helpers, each table run in every unit family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"

namespace sprax::test {
namespace {

using namespace std::string_literals;

// Runs tables of UTF-8 texts against the helpers that an Encoding record carries as function
// pointers. A row is transcoded for each family in kFamilies, put in a buffer and handed to the
// helper through the record that RecordFor gives. Expected positions are written once as UTF-8
// offsets, and offsetOf turns them into byte offsets in the transcoded text, so one row serves
// one-byte and two-byte units. ValidateCharNumber takes a number instead of text and so runs once.
// Two tests end with a case for one particular encoding whose answers differ by design.
struct Span {
  long name, nameEnd, valueStart, valueEnd;  // UTF-8 offsets in the tag
  // 1 when the value holds no reference, no tab, CR or LF, and no space at either end; two spaces
  // inside, as in 'x  y', still give 1.
  int normalized;
};

struct AttributesCase {
  std::string tag;
  // In the order of the tag; the size is also the count that the helper must return, and may not
  // exceed the 8 spans the test provides.
  std::vector<Span> spans;
};

const std::vector<AttributesCase> &AttributesCases() {
  static const std::vector<AttributesCase> cases = {
      {"<a>", {}},
      {"<a/>", {}},
      {"<a b='1'>", {{3, 4, 6, 7, 1}}},
      {"<a b='1' c=\"x y\" d='&amp;'/>",
       {{3, 4, 6, 7, 1}, {9, 10, 12, 15, 1}, {17, 18, 20, 25, 0}}},
      {"<a b = '1' >", {{3, 4, 8, 9, 1}}},
      {"<a\n\tb='1'\r\nc='2'>", {{4, 5, 7, 8, 1}, {11, 12, 14, 15, 1}}},
      // normalisation
      {"<a v='x  y'>", {{3, 4, 6, 10, 1}}},
      {"<a v=' x'>", {{3, 4, 6, 8, 0}}},
      {"<a v='x '>", {{3, 4, 6, 8, 0}}},
      {"<a v=' '>", {{3, 4, 6, 7, 0}}},
      {"<a v=''>", {{3, 4, 6, 6, 1}}},
      {"<a v='x\ty'>", {{3, 4, 6, 9, 0}}},
      {"<a v='x\ny'>", {{3, 4, 6, 9, 0}}},
      {"<a v='x\ry'>", {{3, 4, 6, 9, 0}}},
      {"<a v='&#32;'>", {{3, 4, 6, 11, 0}}},
      // markup characters inside values
      {"<a v='>/' w='1'>", {{3, 4, 6, 8, 1}, {10, 11, 13, 14, 1}}},
      {"<a v=\"it's\" w='say \"x\"'>", {{3, 4, 6, 10, 1}, {12, 13, 15, 22, 1}}},
      // names above ASCII, values with multi-unit characters
      {"<\xC3\xA9 \xC3\xBC='\xF0\x9F\x98\x80' \xE4\xB8\xAD='\xE2\x82\xAC'/>",
       {{4, 6, 8, 12, 1}, {14, 17, 19, 22, 1}}},
      // every name character, white space around "=" and before "/>"
      {"<a x:y-z.1='v' \n/>", {{3, 10, 12, 13, 1}}},
      {"<a b\t=\n'=x'>", {{3, 4, 8, 10, 1}}},
  };
  return cases;
}

// In <a b = '1' > the name is 3 to 4 and the value 8 to 9: ends are one past the last unit, and
// the quotes and the white space around "=" belong to neither span.
TEST(ExtractAttributes, Table) {
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const AttributesCase &c : AttributesCases()) {
      Transcoded t = Transcode(c.tag, f);
      ExactBuffer buf(t.bytes);
      AttributeSpan spans[8] = {};
      int n = enc->extractAttributes(enc, buf.begin(), 8, spans);
      // An assertion rather than an expectation, because n bounds the index into c.spans below.
      ASSERT_EQ(n, static_cast<int>(c.spans.size())) << FamilyName(f) << ": " << c.tag;
      for (int i = 0; i < n; ++i) {
        const Span &want = c.spans[i];
        // For the attribute \xC3\xBC with the four-byte emoji, the UTF-8 offsets 4, 6, 8 and 12
        // become 6, 8, 12 and 16 in UTF-16, where the two letters above ASCII shrink to one unit
        // and the emoji takes two.
        EXPECT_EQ(spans[i].name - buf.begin(), t.offsetOf[want.name]) << c.tag << " #" << i;
        EXPECT_EQ(spans[i].nameEnd - buf.begin(), t.offsetOf[want.nameEnd]) << c.tag << " #" << i;
        EXPECT_EQ(spans[i].valueStart - buf.begin(), t.offsetOf[want.valueStart]) << c.tag;
        EXPECT_EQ(spans[i].valueEnd - buf.begin(), t.offsetOf[want.valueEnd]) << c.tag;
        EXPECT_EQ(spans[i].normalized, want.normalized)
            << FamilyName(f) << ": " << c.tag << " #" << i;
      }
    }
  }
}

// The return value is the number of attributes in the tag, not the number written, so a caller can
// detect a short array and call again with a larger one.
TEST(ExtractAttributes, CountsBeyondCapacityWithoutWriting) {
  const std::string tag = "<a b='1' c='2' d='3'>";
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    Transcoded t = Transcode(tag, f);
    ExactBuffer buf(t.bytes);
    // One span more than the capacity of 2 passed first, so that a write past the capacity lands
    // in memory the test can inspect.
    AttributeSpan spans[3] = {};
    // The address of the array itself lies outside the text, so no attribute name could produce
    // the same pointer.
    spans[2].name = reinterpret_cast<const char *>(&spans);  // a sentinel
    EXPECT_EQ(enc->extractAttributes(enc, buf.begin(), 2, spans), 3);
    EXPECT_EQ(spans[1].name - buf.begin(), t.offsetOf[9]);
    EXPECT_EQ(spans[2].name, reinterpret_cast<const char *>(&spans));
    // With a capacity of 0 the array may be null, which makes the call a pure count.
    EXPECT_EQ(enc->extractAttributes(enc, buf.begin(), 0, nullptr), 3);
    EXPECT_EQ(enc->extractAttributes(enc, buf.begin(), 3, spans), 3);
    EXPECT_EQ(spans[2].name - buf.begin(), t.offsetOf[15]);
    EXPECT_EQ(spans[2].valueEnd - buf.begin(), t.offsetOf[19]);
  }
}

// The result is the code point, or -1 when the number is not a character XML allows: 55296 is
// 0xD800, a surrogate, and 1114112 is one past 0x10FFFF. Leading zeros do not count towards
// overflow.
TEST(CharRefValue, Table) {
  const std::pair<std::string, int> rows[] = {
      {"&#65;", 65},
      {"&#x41;", 65},
      {"&#xe9;", 0xE9},
      {"&#xE9;", 0xE9},
      {"&#9;", 9},
      {"&#10;", 10},
      {"&#13;", 13},
      {"&#0;", -1},
      {"&#8;", -1},
      {"&#x1F;", -1},
      {"&#55296;", -1},
      {"&#xDFFF;", -1},
      {"&#xFFFE;", -1},
      {"&#xFFFF;", -1},
      {"&#xFFFD;", 0xFFFD},
      {"&#x10FFFF;", 0x10FFFF},
      {"&#1114111;", 0x10FFFF},
      {"&#1114112;", -1},
      {"&#x110000;", -1},
      {"&#x000000000000000000041;", 65},
      {"&#99999999999999999999999999;", -1},
      {"&#xFFFFFFFFFFFFFFFFFFFF41;", -1},
      {"&#x10000000000000041;", -1},  // 2^68 + 65: would wrap to 65
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const auto &[text, value] : rows) {
      Transcoded t = Transcode(text, f);
      ExactBuffer buf(t.bytes);
      // Only the start is passed, so the reference must carry its own closing semicolon.
      EXPECT_EQ(enc->charRefValue(enc, buf.begin()), value) << FamilyName(f) << ": " << text;
    }
  }
}

TEST(ValidateCharNumber, EveryInteger) {
  // The numbers are 64 bits wide so that rows can lie outside the 32-bit range: 0x100000000 + 'A'
  // cut to 32 bits would be 65, a valid character, yet must give -1.
  const std::pair<long long, int> rows[] = {
      {0, -1},
      {8, -1},
      {9, 9},
      {0x0A, 0x0A},
      {0x0B, -1},
      {0x0C, -1},
      {0x0D, 0x0D},
      {0x1F, -1},
      {0x20, 0x20},
      {0x7F, 0x7F},
      {0xE9, 0xE9},
      {0xD7FF, 0xD7FF},
      {0xD800, -1},
      {0xDFFF, -1},
      {0xE000, 0xE000},
      {0xFFFD, 0xFFFD},
      {0xFFFE, -1},
      {0xFFFF, -1},
      {0x10000, 0x10000},
      {0x10FFFF, 0x10FFFF},
      {0x110000, -1},
      {-1, -1},
      {-256, -1},
      {0x100000000LL + 'A', -1},
      {-0x100000000LL + 'A', -1},
      {0x7FFFFFFFFFFFFFFFLL, -1},
      {-0x7FFFFFFFFFFFFFFFLL - 1, -1},
  };
  for (const auto &[number, want] : rows) EXPECT_EQ(ValidateCharNumber(number), want) << number;
}

// A name must match in full and in case. The result is the character, or 0 for no match, and "lg"
// catches a comparison that accepts the first letter of one two-letter name with the last letter
// of another.
TEST(PredefinedEntityChar, Table) {
  const std::pair<std::string, int> rows[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'},
      {"LT", 0},   {"Lt", 0},   {"ampx", 0},  {"am", 0},      {"quo", 0},
      {"", 0},     {"a", 0},    {"quote", 0}, {"lg", 0},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const auto &[name, value] : rows) {
      Transcoded t = Transcode(name, f);
      ExactBuffer buf(t.bytes);
      EXPECT_EQ(enc->predefinedEntityChar(enc, buf.begin(), buf.end()), value)
          << FamilyName(f) << ": " << name;
    }
  }
}

// Neither name comes with a length: each ends at its first unit that is not a name character, and
// the two terminators may differ, as in "abc>" and "abc ". Equality needs both names to end at the
// same place, so a longer name fails on either side.
TEST(NamesMatch, Table) {
  struct Row {
    std::string a, b;
    int match;
  };
  // The row of \xC3\xA9 and \xC3\xA8 shares its UTF-8 lead byte, so only a comparison of the whole
  // character tells them apart.
  const Row rows[] = {
      {"abc>", "abc ", 1},
      {"abc=", "abc/", 1},
      {"abc>", "abcd>", 0},
      {"abcd>", "abc>", 0},
      {"abc>", "abd>", 0},
      {"a-b.c:d_1>", "a-b.c:d_1>", 1},
      {"\xC3\xA9t\xC3\xA9>", "\xC3\xA9t\xC3\xA9 ", 1},
      {"\xC3\xA9>", "\xC3\xA8>", 0},
      {"a\xE4\xB8\xAD>", "a\xE4\xB8\xAD>", 1},
      {"a>", "a\xE4\xB8\xAD>", 0},
      {"a\xE4\xB8\xAD>", "a>", 0},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &r : rows) {
      Transcoded ta = Transcode(r.a, f), tb = Transcode(r.b, f);
      ExactBuffer a(ta.bytes), b(tb.bytes);
      EXPECT_EQ(enc->namesMatch(enc, a.begin(), b.begin()), r.match)
          << FamilyName(f) << ": " << r.a << " / " << r.b;
    }
  }
}

TEST(NameEqualsAscii, Table) {
  struct Row {
    std::string span;
    // Passed as it stands in every family, so the helper compares transcoded units with plain
    // ASCII bytes.
    const char *keyword;
    int equal;
  };
  const Row rows[] = {
      {"DOCTYPE", "DOCTYPE", 1},
      {"DOCTYP", "DOCTYPE", 0},
      {"DOCTYPES", "DOCTYPE", 0},
      {"doctype", "DOCTYPE", 0},
      {"", "", 1},
      {"a", "", 0},
      {"", "a", 0},
      {"\xC3\xA9", "e", 0},
      {"yes", "yes", 1},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &r : rows) {
      Transcoded t = Transcode(r.span, f);
      ExactBuffer buf(t.bytes);
      EXPECT_EQ(enc->nameEqualsAscii(enc, buf.begin(), buf.end(), r.keyword), r.equal)
          << FamilyName(f) << ": " << r.span << " vs " << r.keyword;
    }
  }
}

// Both helpers start at the same unit, which cannot be both a name character and white space, so
// at least one result is zero. The name length is in bytes: 9 characters of "a-b.c:d_1" measure 18
// in UTF-16.
TEST(MeasureNameAndSkipWhitespace, Table) {
  struct Row {
    std::string text;
    long nameLength, spaceLength;  // UTF-8 offsets
  };
  // No end is passed to either helper, so each text needs a unit that stops the scan.
  const Row rows[] = {
      {"abc>", 3, 0},
      {"a-b.c:d_1 ", 9, 0},
      {"\xC3\xA9"
       "1\xE4\xB8\xAD=",
       6, 0},
      {"a=b", 1, 0},
      {" \t\r\nx", 0, 4},
      {"=", 0, 0},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &r : rows) {
      Transcoded t = Transcode(r.text, f);
      ExactBuffer buf(t.bytes);
      EXPECT_EQ(enc->measureName(enc, buf.begin()), t.offsetOf[r.nameLength])
          << FamilyName(f) << ": " << r.text;
      EXPECT_EQ(enc->skipWhitespace(enc, buf.begin()) - buf.begin(), t.offsetOf[r.spaceLength])
          << FamilyName(f) << ": " << r.text;
    }
  }
}

// The pieces one after another, n times over.
std::string Repeated(std::initializer_list<const char *> pieces, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    for (const char *piece : pieces) s += piece;
  return s;
}

// CR LF counts as one line break and a lone CR as one, so "a\r\r\nb" advances two lines. Columns
// count characters, not units: the emoji is one column although it takes four bytes in UTF-8 and
// two units in UTF-16.
TEST(AdvancePosition, Table) {
  struct Row {
    std::string text;
    uint32_t line, column;
  };
  const Row rows[] = {
      {"", 0, 0},
      {"abc", 0, 3},
      {"a\r\nb", 1, 1},
      {"a\rb", 1, 1},
      {"a\n\nb", 2, 1},
      {"a\r\r\nb", 2, 1},
      {"\r", 1, 0},
      {"\xE2\x82\xAC"
       "x",
       0, 2},
      {"\xF0\x9F\x98\x80", 0, 1},
      {"\xC3\xA9\n\xC3\xA9\xC3\xA9", 1, 2},
      // Lines longer than the blocks that the records count over.
      {Repeated({"x"}, 150), 0, 150},
      {Repeated({"x", "x", "\r\n", "y"}, 50), 50, 1},
      {Repeated({"\xC3\xA9", "aaaa", "\n", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}, 30), 30, 2},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &r : rows) {
      Transcoded t = Transcode(r.text, f);
      ExactBuffer buf(t.bytes);
      // A start other than zero shows whether the helper adds to the position or overwrites it.
      TextPosition pos{5, 7};
      enc->advancePosition(enc, buf.begin(), buf.end(), &pos);
      EXPECT_EQ(pos.line, 5 + r.line) << FamilyName(f) << ": " << r.text;
      // A line break discards the starting column; without one the columns add up. "abc" ends at 7
      // + 3 = 10, while "a\r\nb" ends at 1.
      EXPECT_EQ(pos.column, r.line ? r.column : 7 + r.column) << FamilyName(f) << ": " << r.text;
    }
  }
  // In the internal encoding a CR is white space, not a line break.
  const Encoding *internal = GetInternalEncoding();
  TextPosition pos{0, 0};
  std::string cr = "a\rb";
  internal->advancePosition(internal, cr.data(), cr.data() + cr.size(), &pos);
  EXPECT_EQ(pos.line, 0u);
  // The CR takes a column like the letters beside it, where the table expects a new line and
  // column 1 for the same text.
  EXPECT_EQ(pos.column, 3u);
}

// Wrapping would turn the column into 1 and the line into 0; both must stay at UINT32_MAX.
TEST(AdvancePosition, CountsSaturateInsteadOfWrapping) {
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    Transcoded t = Transcode("abc\nd\n", f);
    ExactBuffer buf(t.bytes);
    TextPosition pos{UINT32_MAX - 1, UINT32_MAX - 1};
    // The text is split after "abc" because the line break that follows resets the column, which
    // has to be checked before that.
    const char *firstLine = buf.begin() + 3 * enc->unitSize;
    enc->advancePosition(enc, buf.begin(), firstLine, &pos);
    EXPECT_EQ(pos.column, UINT32_MAX) << FamilyName(f);
    enc->advancePosition(enc, firstLine, buf.end(), &pos);
    EXPECT_EQ(pos.line, UINT32_MAX) << FamilyName(f);
    EXPECT_EQ(pos.column, 0u) << FamilyName(f);
  }
}

TEST(CheckPublicId, Table) {
  struct Row {
    // The quotes are part of the text passed, and offsets count from the opening one.
    std::string literal;
    long bad;  // UTF-8 offset; -1: accepted
  };
  const Row rows[] = {
      {"'-//W3C//DTD XHTML 1.0 Strict//EN'", -1},
      {"\"azAZ09 \r\n-'()+,./:=?;!*#@$_%\"", -1},
      {"''", -1},
      {"'a\tb'", 2},
      {"'a\"b'", 2},
      {"\"a<b\"", 2},
      {"\"a>b\"", 2},
      {"\"a&b\"", 2},
      {"\"a[b\"", 2},
      {"\"a]b\"", 2},
      {"\"a{b\"", 2},
      {"\"a~b\"", 2},
      {"\"a\\b\"", 2},
      {"\"a|b\"", 2},
      {"\"a\xC3\xA9\"", 2},
      {"\"\xE2\x82\xAC\"", 1},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &r : rows) {
      Transcoded t = Transcode(r.literal, f);
      ExactBuffer buf(t.bytes);
      const char *bad = nullptr;
      int ok = enc->checkPublicId(enc, buf.begin(), buf.end(), &bad);
      EXPECT_EQ(ok, r.bad < 0 ? 1 : 0) << FamilyName(f) << ": " << r.literal;
      // The position is compared only for rejected literals; nothing is required of it on success.
      if (r.bad >= 0) {
        EXPECT_EQ(bad - buf.begin(), t.offsetOf[r.bad]) << r.literal;
      }
    }
  }
  // ISO-8859-1 letters above ASCII are name starts, but not public id characters.
  const Encoding *latin1 = BuiltInEncodings[EncIso8859_1];
  std::string text = "'a\xE9'";
  const char *bad = nullptr;
  EXPECT_EQ(latin1->checkPublicId(latin1, text.data(), text.data() + text.size(), &bad), 0);
  // Offset 2 is the byte 0xE9, after the quote and the "a".
  EXPECT_EQ(bad, text.data() + 2);
}

}  // namespace
}  // namespace sprax::test
