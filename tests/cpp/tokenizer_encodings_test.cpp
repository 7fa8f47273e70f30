// Byte classes, the built-in records, encoding names and detection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"
#include "tokenizer/unit_families.h"

namespace sprax::test {
namespace {

// Checks the tables and records that the scanner dispatches on, then drives encoding lookup and
// detection through them. Expected byte classes are painted from lists of inclusive ranges into
// 256-entry tables and compared with each record's byteClasses, while later tests call a record's
// function slots directly, passing that record as the first argument. The detection tests begin
// with StartEncodingDetection, which points `current` at the base record inside a
// DetectingEncoding. A scan may then point `current` at another record, so the slot for the next
// call has to be read from `current` again.
struct ClassRange {
  int first, last;
  int cls;
};

// The lower half as the document format assigns it; 0x0D is patched for the
// internal encoding.
const ClassRange kAsciiHalf[] = {
    {0x00, 0x1F, BtIllegal},    {0x09, 0x09, BtSpace},    {0x0A, 0x0A, BtLf},
    {0x0D, 0x0D, BtCr},         {0x20, 0x7F, BtOther},    {0x20, 0x20, BtSpace},
    {'!', '!', BtExclamation},  {'"', '"', BtQuote},      {'#', '#', BtHash},
    {'%', '%', BtPercent},      {'&', '&', BtAmpersand},  {'\'', '\'', BtApos},
    {'(', '(', BtOpenParen},    {')', ')', BtCloseParen}, {'*', '*', BtAsterisk},
    {'+', '+', BtPlus},         {',', ',', BtComma},      {'-', '-', BtMinus},
    {'.', '.', BtNameChar},     {'/', '/', BtSlash},      {'0', '9', BtDigit},
    {':', ':', BtNameStart},    {';', ';', BtSemicolon},  {'<', '<', BtLess},
    {'=', '=', BtEquals},       {'>', '>', BtGreater},    {'?', '?', BtQuestion},
    {'A', 'Z', BtNameStart},    {'a', 'z', BtNameStart},  {'A', 'F', BtHexLetter},
    {'a', 'f', BtHexLetter},    {'_', '_', BtNameStart},  {'[', '[', BtOpenBracket},
    {']', ']', BtCloseBracket}, {'|', '|', BtBar},
};
// 0xC0 and 0xC1 class as two-byte leads although no well-formed sequence starts with them.
// Refusing them is left to isInvalid2, as the "\xC1\x81" rows of Utf8TestSlots show.
const ClassRange kUtf8Upper[] = {
    {0x80, 0xBF, BtContinuation}, {0xC0, 0xDF, BtMultiByte2}, {0xE0, 0xEF, BtMultiByte3},
    {0xF0, 0xF4, BtMultiByte4},   {0xF5, 0xFD, BtIllegal},    {0xFE, 0xFF, BtMalformed},
};
// Order matters here: 0xC0 to 0xFF all become name starts first, then the multiplication sign 0xD7
// and the division sign 0xF7 are put back to BtOther.
const ClassRange kLatin1Upper[] = {
    {0x80, 0xFF, BtOther}, {0xC0, 0xFF, BtNameStart}, {0xD7, 0xD7, BtOther},
    {0xF7, 0xF7, BtOther}, {0xB7, 0xB7, BtNameChar},
};
const ClassRange kAsciiUpper[] = {{0x80, 0xFF, BtIllegal}};

// Paints the ranges in list order, a later one overwriting an earlier one. 'A' becomes BtOther
// from 0x20-0x7F, then BtNameStart from 'A'-'Z', and ends as BtHexLetter from 'A'-'F', while 'G'
// stays BtNameStart. The table must already have 256 entries, since indexing does not grow it.
template <size_t N>
void Apply(std::vector<int> &t, const ClassRange (&ranges)[N]) {
  for (const ClassRange &r : ranges)
    for (int b = r.first; b <= r.last; ++b) t[b] = r.cls;
}

TEST(ByteClasses, EveryBuiltInTable) {
  std::vector<int> utf8(256), internal, latin1(256), ascii(256);
  Apply(utf8, kAsciiHalf);
  Apply(latin1, kAsciiHalf);
  Apply(ascii, kAsciiHalf);
  Apply(utf8, kUtf8Upper);
  Apply(latin1, kLatin1Upper);
  Apply(ascii, kAsciiUpper);
  // The copy has to follow both UTF-8 passes; it also gives `internal`, declared empty, its 256
  // entries.
  internal = utf8;
  internal[0x0D] = BtSpace;
  struct Row {
    const Encoding *enc;
    const std::vector<int> *want;
  };
  // The UTF-16 records are held to the Latin-1 table, because their byteClasses serve units below
  // 0x100, whose values are the Latin-1 characters.
  const Row rows[] = {
      {BuiltInEncodings[EncUtf8], &utf8},        {GetInternalEncoding(), &internal},
      {BuiltInEncodings[EncIso8859_1], &latin1}, {BuiltInEncodings[EncUsAscii], &ascii},
      {BuiltInEncodings[EncUtf16Be], &latin1},   {BuiltInEncodings[EncUtf16Le], &latin1},
  };
  for (const Row &r : rows)
    for (int b = 0; b < 256; ++b) EXPECT_EQ(r.enc->byteClasses[b], (*r.want)[b]) << "byte " << b;
}

// A high surrogate classes as a four-byte lead, since a pair takes four bytes in UTF-16 too, and a
// low surrogate as a continuation. 0xFFFE and 0xFFFF are illegal, though their neighbour 0xFFFD is
// not.
TEST(ByteClasses, Utf16UnitsAboveLatin1) {
  const std::pair<unsigned, int> rows[] = {
      {0x0041, BtHexLetter},    {0x00E9, BtNameStart},  {0x00D7, BtOther},
      {0x0100, BtNonAscii},     {0x20AC, BtNonAscii},   {0xD7FF, BtNonAscii},
      {0xD800, BtMultiByte4},   {0xDBFF, BtMultiByte4}, {0xDC00, BtContinuation},
      {0xDFFF, BtContinuation}, {0xE000, BtNonAscii},   {0xFFFD, BtNonAscii},
      {0xFFFE, BtIllegal},      {0xFFFF, BtIllegal},    {0xFF3C, BtNonAscii},
  };
  const Encoding *be = BuiltInEncodings[EncUtf16Be];
  const Encoding *le = BuiltInEncodings[EncUtf16Le];
  for (const auto &[unit, cls] : rows) {
    // The same unit in both byte orders must get one class: 0x20AC is the bytes 20 AC for the
    // big-endian family and AC 20 for the little-endian one.
    std::string b = Utf16Bytes({unit}, true), l = Utf16Bytes({unit}, false);
    EXPECT_EQ(Utf16BeFamily::ClassOf(be, b.data()), cls) << std::hex << unit;
    EXPECT_EQ(Utf16LeFamily::ClassOf(le, l.data()), cls) << std::hex << unit;
  }
}

TEST(BuiltInRecords, FlagsAndNames) {
  struct Row {
    int index;
    const char *name;
    int unitSize, textIsUtf8;
  };
  // textIsUtf8 is 1 for US-ASCII because ASCII bytes are already UTF-8. ISO-8859-1 also has
  // one-byte units but gets 0, since its 0xE9 becomes the two bytes C3 A9.
  const Row rows[] = {
      {EncIso8859_1, "ISO-8859-1", 1, 0}, {EncUsAscii, "US-ASCII", 1, 1},
      {EncUtf8, "UTF-8", 1, 1},           {EncUtf16, "UTF-16", 2, 0},
      {EncUtf16Be, "UTF-16BE", 2, 0},     {EncUtf16Le, "UTF-16LE", 2, 0},
  };
  for (const Row &r : rows) {
    EXPECT_STREQ(EncodingNames[r.index], r.name);
    EXPECT_EQ(BuiltInEncodings[r.index]->unitSize, r.unitSize) << r.name;
    EXPECT_EQ(BuiltInEncodings[r.index]->textIsUtf8, r.textIsUtf8) << r.name;
  }
  // Compares addresses: plain UTF-16 shares the big-endian record and has none of its own.
  EXPECT_EQ(BuiltInEncodings[EncUtf16], BuiltInEncodings[EncUtf16Be]);
  EXPECT_EQ(GetInternalEncoding()->textIsUtf8, 1);
  // The internal encoding needs a separate record because its class for 0x0D differs.
  EXPECT_NE(GetInternalEncoding(), BuiltInEncodings[EncUtf8]);
}

// Both editions' records are of the form the process chose: the slots that
// do not depend on names (positions, conversion) are the same in each, and
// the edition's own name tests answer by that edition.
TEST(BuiltInRecords, EditionsShareTheChosenForm) {
  const Encoding *const *fourth = BuiltInEncodingsFor(FourthEdition);
  const Encoding *const *fifth = BuiltInEncodingsFor(FifthEdition);
  for (int i = 0; i < BuiltInEncodingCount; ++i) {
    EXPECT_EQ(fifth[i]->nameEdition, FifthEdition) << EncodingNames[i];
    EXPECT_EQ(fifth[i]->advancePosition, fourth[i]->advancePosition) << EncodingNames[i];
    EXPECT_EQ(fifth[i]->convertAllToUtf8, fourth[i]->convertAllToUtf8) << EncodingNames[i];
    EXPECT_EQ(fifth[i]->unitSize, fourth[i]->unitSize) << EncodingNames[i];
  }
  EXPECT_EQ(GetInternalEncoding(FifthEdition)->advancePosition,
            GetInternalEncoding(FourthEdition)->advancePosition);
  // U+2C00 starts a name in the fifth edition only.
  const char *glagolitic = "\xE2\xB0\x80";
  // The bytes decode to 0x2000 + 0xC00 + 0, that is 0x2C00.
  EXPECT_EQ(fifth[EncUtf8]->isNameStart3(fifth[EncUtf8], glagolitic), 1);
  EXPECT_EQ(fourth[EncUtf8]->isNameStart3(fourth[EncUtf8], glagolitic), 0);
}

// The UTF-8 record's test slots answer as its inlined tests do.
TEST(BuiltInRecords, Utf8TestSlots) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  struct Row {
    const char *bytes;
    CharTestFn Encoding::*slot;
    int want;
  };
  // The refused rows are overlong forms or values outside the allowed characters: C1 81 and E0 81
  // 81 would both decode to 0x41, ED A0 80 to the surrogate 0xD800, EF BF BE to 0xFFFE and F4 90
  // 80 80 to 0x110000, one past the last code point. F0 90 80 80 is U+10000, which is valid yet
  // starts no name in this record.
  const Row rows[] = {
      {"\xC3\xA9", &Encoding::isNameStart2, 1},
      {"\xC3\xA9", &Encoding::isNameChar2, 1},
      {"\xC2\xB7", &Encoding::isNameStart2, 0},
      {"\xC2\xB7", &Encoding::isNameChar2, 1},
      {"\xC1\x81", &Encoding::isNameStart2, 0},
      {"\xC1\x81", &Encoding::isInvalid2, 1},
      {"\xC2\x80", &Encoding::isInvalid2, 0},
      {"\xE4\xB8\xAD", &Encoding::isNameStart3, 1},
      {"\xE0\x81\x81", &Encoding::isNameChar3, 0},
      {"\xED\xA0\x80", &Encoding::isInvalid3, 1},
      {"\xEF\xBF\xBD", &Encoding::isInvalid3, 0},
      {"\xEF\xBF\xBE", &Encoding::isInvalid3, 1},
      {"\xF0\x90\x80\x80", &Encoding::isNameStart4, 0},
      {"\xF0\x90\x80\x80", &Encoding::isInvalid4, 0},
      {"\xF4\x90\x80\x80", &Encoding::isInvalid4, 1},
  };
  for (const Row &r : rows) EXPECT_EQ((enc->*r.slot)(enc, r.bytes), r.want) << r.bytes;
}

TEST(EncodingNames, LookUp) {
  // Case is ignored but the whole name must match, so a trailing space, a missing hyphen or the
  // longer "ISO-8859-15" gives -1.
  const std::pair<const char *, int> rows[] = {
      {"UTF-16LE", 5}, {"utf-16le", 5}, {"Utf-16Le", 5},     {"UTF-16BE", 4}, {"utf-16", 3},
      {"UTF-8", 2},    {"us-ascii", 1}, {"iso-8859-1", 0},   {"UTF-32", -1},  {"UTF8", -1},
      {"", -1},        {"UTF-8 ", -1},  {"ISO-8859-15", -1},
  };
  for (const auto &[name, index] : rows) EXPECT_EQ(LookUpEncodingName(name), index) << name;
}

TEST(AsciiCaseEqual, FoldsOnlyAsciiLetters) {
  struct Row {
    const char *a, *b;
    bool equal;
  };
  // '@' and '`', '[' and '{', and 0xC4 and 0xE4 differ only in bit 0x20, just as letter pairs do.
  // A fold that set that bit without checking for a letter would wrongly call them equal.
  const Row rows[] = {
      {"abc", "ABC", true},    {"aBc", "AbC", true},   {"", "", true},
      {"abc", "abcd", false},  {"abcd", "abc", false}, {"\xE4", "\xE4", true},
      {"\xE4", "\xC4", false}, {"@", "`", false},      {"[", "{", false},
      {"a-1", "A-1", true},
  };
  for (const Row &r : rows) EXPECT_EQ(AsciiCaseEqual(r.a, r.b), r.equal) << r.a << " " << r.b;
}

// ---- detection ----

enum Mode { kProlog, kContent };
constexpr int kStillDetecting = -1;

struct DetectCase {
  std::string bytes;
  Mode mode;
  int code;
  // Offset of the reported position from the first byte, or -1 where the scan left the out pointer
  // null.
  long out;
  int chosen;  // index into BuiltInEncodings, or kStillDetecting
};

TEST(Detection, FirstBytes) {
  using namespace std::string_literals;
  // Literals with zero bytes need the `s` suffix, or the string would stop at the first zero, and
  // some are split because "\x00a" would read as one hex escape. The mode can change the choice:
  // "A\0" is UTF-16LE in the prolog, where the name touching the end gives -TokName, but UTF-8
  // data of length 1 in content. A lone "a" in content is settled at once, while bytes that could
  // begin a mark or a UTF-16 unit wait for more input.
  const DetectCase cases[] = {
      {"", kProlog, TokNone, -1, kStillDetecting},
      {"", kContent, TokNone, -1, kStillDetecting},
      {"<", kProlog, TokPartial, -1, kStillDetecting},
      {"a", kProlog, TokPartial, -1, kStillDetecting},
      {"<", kContent, TokPartial, -1, kStillDetecting},
      {"\x00"s, kContent, TokPartial, -1, kStillDetecting},
      {"\xEF", kContent, TokPartial, -1, kStillDetecting},
      {"\xFE", kContent, TokPartial, -1, kStillDetecting},
      {"\xFF", kContent, TokPartial, -1, kStillDetecting},
      {"a", kContent, TokDataChars, 1, EncUtf8},
      {"\xFE\xFF", kProlog, TokBom, 2, EncUtf16Be},
      {"\xFE\xFF\x00<\x00"
       "a"s,
       kProlog, TokBom, 2, EncUtf16Be},
      {"\xFF\xFE", kContent, TokBom, 2, EncUtf16Le},
      {"\xFF\xFE<\x00"s, kProlog, TokBom, 2, EncUtf16Le},
      {"<\x00"
       "a\x00"s,
       kProlog, TokRootStart, 0, EncUtf16Le},
      {"<\x00"
       "a\x00"s,
       kContent, TokPartial, -1, EncUtf16Le},
      {"\x00<\x00"
       "a"s,
       kProlog, TokRootStart, 0, EncUtf16Be},
      {"\x00\x00"s, kProlog, TokInvalid, 0, EncUtf16Be},
      {"\xEF\xBB", kProlog, TokPartial, -1, kStillDetecting},
      {"\xEF\xBB", kContent, TokPartial, -1, kStillDetecting},
      {"\xEF\xBB\xBF<a/>", kProlog, TokBom, 3, EncUtf8},
      {"\xEF\xBB\xBF", kContent, TokBom, 3, EncUtf8},
      {"\xEF\xBBx", kContent, TokInvalid, 0, EncUtf8},
      {"A\x00"s, kProlog, -TokName, -1, EncUtf16Le},
      {"A\x00"s, kContent, TokDataChars, 1, EncUtf8},
      {"<?xml", kProlog, TokPartial, -1, EncUtf8},
      {"<a/>", kProlog, TokRootStart, 0, EncUtf8},
      {"ab", kContent, TokDataChars, 2, EncUtf8},
  };
  for (const DetectCase &c : cases) {
    DetectingEncoding det;
    const Encoding *current = nullptr;
    StartEncodingDetection(&det, &current);
    ASSERT_EQ(current, &det.base);
    ExactBuffer buf(c.bytes);
    const char *out = nullptr;
    // The slot is fetched before the call, which may redirect `current` through the address given
    // to StartEncodingDetection; `det` and `current` must therefore both outlive the scan.
    ScanFn fn = c.mode == kProlog ? current->scanProlog : current->scanContent;
    int code = fn(current, buf.begin(), buf.end(), &out);
    std::string what = std::to_string(c.bytes.size()) + " bytes, mode " + std::to_string(c.mode);
    EXPECT_EQ(code, c.code) << what;
    EXPECT_EQ(out ? out - buf.begin() : -1, c.out) << what;
    // An undecided scan must leave `current` on the detecting record, so that a later call with
    // more bytes tries again.
    const Encoding *want = c.chosen == kStillDetecting ? &det.base : BuiltInEncodings[c.chosen];
    EXPECT_EQ(current, want) << what;
  }
}

// After a mark, the next request goes straight to the chosen record.
TEST(Detection, ContinuesInChosenRecord) {
  DetectingEncoding det;
  const Encoding *current = nullptr;
  StartEncodingDetection(&det, &current);
  std::string text = Utf16Bytes({0xFEFF, '<', 'a', '/', '>'}, false);
  const char *out = nullptr;
  EXPECT_EQ(current->scanProlog(current, text.data(), text.data() + text.size(), &out), TokBom);
  ASSERT_EQ(current, BuiltInEncodings[EncUtf16Le]);
  // The mark ends at byte 2, where '<' begins. The position is kept apart from `out` because both
  // scans below start from it: TokRootStart only announces the element, and the content scan then
  // reads it whole.
  const char *next = out;
  EXPECT_EQ(current->scanProlog(current, next, text.data() + text.size(), &out), TokRootStart);
  EXPECT_EQ(current->scanContent(current, next, text.data() + text.size(), &out),
            TokEmptyElementNoAttributes);
  EXPECT_EQ(out, text.data() + text.size());
}

TEST(Detection, PositionsBeforeTheChoiceCountUtf8) {
  DetectingEncoding det;
  const Encoding *current = nullptr;
  StartEncodingDetection(&det, &current);
  std::string text = "\xC3\xA9\xE2\x82\xAC\r\nab";
  TextPosition pos{0, 0};
  // These five bytes hold a two-byte and a three-byte character, so the column is 2: characters
  // are counted, not bytes.
  current->advancePosition(current, text.data(), text.data() + 5, &pos);
  EXPECT_EQ(pos.line, 0u);
  EXPECT_EQ(pos.column, 2u);
  // `pos` carries on from the first call. CR LF counts as a single line end and resets the column,
  // which "ab" then brings to 2.
  current->advancePosition(current, text.data() + 5, text.data() + text.size(), &pos);
  EXPECT_EQ(pos.line, 1u);
  EXPECT_EQ(pos.column, 2u);
}

}  // namespace
}  // namespace sprax::test
