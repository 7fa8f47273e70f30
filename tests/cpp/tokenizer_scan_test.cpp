// The five tokenizers, one table each, run in every unit family; and every
// prefix of every case checked against the whole case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"

namespace sprax::test {
namespace {

using namespace std::string_literals;

// Both the text and the out-position are written in UTF-8 terms, and Transcode maps them for each
// family. The comment case with é, € and an emoji has out 20. In UTF-16 the same text is 15 units,
// since é and € take one unit each and the emoji two, so the expected byte offset becomes 30.
struct Case {
  std::string text;  // UTF-8
  int code;
  long out;  // UTF-8 offset; -1: out-position left alone
};

// The families whose bytes Transcode copies unchanged. Tables with malformed UTF-8 run only here,
// because Transcode decodes its source when the target is UTF-16 and needs valid input for that.
constexpr Family kOneByte[] = {kUtf8, kMapped};

// Families is a template parameter so that arrays of different lengths, kFamilies with four
// entries and kOneByte with two, can both be passed by reference and walked by the range-for. A
// failed ASSERT returns from this function, which skips the rest of the table, while a failed
// EXPECT lets the remaining cases run.
template <class Families>
void CheckTable(ScanFn Encoding::*slot, const std::vector<Case> &cases, const Families &families) {
  for (Family f : families) {
    for (const Case &c : cases) {
      Transcoded t = Transcode(c.text, f);
      long want = -1;
      // The test for -1 has to come first, since a negative out must not be used as an index into
      // offsetOf. An out equal to the text's size is allowed, because offsetOf has one entry more
      // than the text has bytes.
      if (c.out >= 0) {
        ASSERT_LE(static_cast<size_t>(c.out), c.text.size()) << Show(c.text);
        want = t.offsetOf[c.out];
        // This catches a mistake in the table, not in the tokenizer. Only the UTF-16 families
        // leave -1 inside a multi-byte character. The one-byte families fill in every offset, so
        // such a row passes this check there.
        ASSERT_GE(want, 0) << "case position inside a character: " << Show(c.text);
      }
      ScanResult r = RunScan(slot, RecordFor(f), t.bytes, t.bytes.size());
      EXPECT_EQ(r.code, c.code) << FamilyName(f) << ": " << Show(c.text);
      EXPECT_EQ(r.out, want) << FamilyName(f) << ": " << Show(c.text);
    }
  }
}

// What a tokenizer may answer for a prefix of a text, given its answer for
// the whole text: a condition, a negated code, the same token, or a data run
// that stops earlier. A data run may also be handed out before an error that
// lies beyond it, but
// then the whole text, scanned on from the run's end, must give that error.
bool Consistent(ScanFn Encoding::*slot, const Encoding *enc, const std::string &bytes,
                const ScanResult &whole, const ScanResult &part, size_t length) {
  // TokNone gets its own rule before the sign of the code is looked at: it is the answer to an
  // empty prefix and to no other.
  if (part.code == TokNone) return length == 0;
  // Every negative code is accepted, whatever the whole text gives, as long as the out-position
  // was left alone. The prefix ")" of ")*" gives -TokCloseParen although the whole gives
  // TokCloseParenStar, because one more character can still change the token.
  if (part.code < 0) return part.out == -1;
  // From here on the prefix gave a finished token or an error, so its position must lie within the
  // bytes it was given. Ruling out negative values first keeps the cast to size_t from turning -1
  // into a huge number.
  if (part.out < 0 || static_cast<size_t>(part.out) > length) return false;
  // The usual case for a token that ends before the cut: "a|" cut from "a|b)*" gives TokName at 1,
  // as the whole does. An error found in a prefix goes through here as well, so it must be the
  // whole text's error at the same place.
  if (part.code == whole.code && part.out == whole.out) return true;
  // Only runs of character data and of prolog white space may be handed out in pieces. An empty
  // run is refused, since a caller that moves on to the run's end would not get any further.
  bool run = part.code == TokDataChars || part.code == TokPrologSpace;
  if (!run || part.out == 0) return false;
  // The run was cut short: "ab" from "abc" ends at 2, and the whole ends at 3. Equal ends were
  // already accepted above, so a strict comparison is enough.
  if (whole.code == part.code) return part.out < whole.out;
  if (whole.code != TokInvalid || part.out > whole.out) return false;
  // Traced with the attribute value "a<b": the whole gives TokInvalid at 1, while the prefix "a"
  // gives a data run ending at 1. Scanning on from offset 1 meets "<" and must give TokInvalid at
  // 1 again. The two positions can be compared directly because RunScanFrom counts from the start
  // of the text.
  ScanResult next = RunScanFrom(slot, enc, bytes, static_cast<size_t>(part.out));
  return next.code == TokInvalid && next.out == whole.out;
}

// Compares a tokenizer with itself: the reference is its own answer for the whole text, not the
// table's code and out. A consistently wrong answer would therefore pass here, which is why each
// table is also run through CheckTable.
template <class Families>
void CheckPrefixes(ScanFn Encoding::*slot, const std::vector<Case> &cases,
                   const Families &families) {
  for (Family f : families) {
    for (const Case &c : cases) {
      Transcoded t = Transcode(c.text, f);
      const Encoding *enc = RecordFor(f);
      ScanResult whole = RunScan(slot, enc, t.bytes, t.bytes.size());
      // Cuts fall at every byte, so in UTF-16 they also split a unit or a surrogate pair. The full
      // length is left out because it is the reference itself. RunScan copies each prefix into a
      // block of its own size, so a read past the cut does not land in the rest of the text.
      for (size_t k = 0; k < t.bytes.size(); ++k) {
        ScanResult part = RunScan(slot, enc, t.bytes, k);
        EXPECT_TRUE(Consistent(slot, enc, t.bytes, whole, part, k))
            << FamilyName(f) << ": " << Show(c.text) << " cut at " << k << " gives " << part.code
            << "@" << part.out << ", whole " << whole.code << "@" << whole.out;
      }
    }
  }
}

// ---- prolog ----

const std::vector<Case> &PrologCases() {
  // For a finished token out is its end, and for TokInvalid it is the place of the offending
  // character. A negated code marks a token that reaches the end of the input and might go on:
  // "abc" gives -TokName, "abc " gives TokName at 3. TokRootStart leaves out at 0, so the tag
  // itself is not consumed. Literals such as "\xC2\xB7" "a " are split in two because a
  // hexadecimal escape would otherwise take the "a" as a further digit.
  static const std::vector<Case> cases = {
      {"", TokNone, -1},
      // declarations
      {"<!DOCTYPE doc>", TokDeclOpen, 9},
      {"<!DOCTYPE", TokPartial, -1},
      {"<!ELEMENT\n", TokDeclOpen, 9},
      {"<!ENTITY%pe", TokDeclOpen, 8},
      {"<!ENTITY% pe", TokInvalid, 8},
      {"<!ENTITY%", TokPartial, -1},
      {"<!DOC-TYPE", TokInvalid, 5},
      // keywords are ASCII in every encoding, also where a table calls é a name start
      {"<!x\xC3\xA9 ", TokInvalid, 3},
      {"<!\xC3\xA9 ", TokInvalid, 2},
      {"<!1", TokInvalid, 2},
      {"<!", TokPartial, -1},
      {"<![INCLUDE[", TokCondSectOpen, 3},
      // comments
      {"<!-- a - b -->x", TokComment, 14},
      {"<!---->", TokComment, 7},
      {"<!-- a -- b -->", TokInvalid, 9},
      {"<!-x", TokInvalid, 3},
      {"<!-- \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 -->", TokComment, 20},
      {"<!-- \x01 -->", TokInvalid, 5},
      {"<!-- a --", TokPartial, -1},
      // processing instructions
      {"<?xml version='1.0'?>", TokXmlDecl, 21},
      {"<?xml?>", TokXmlDecl, 7},
      {"<?XML v?>", TokInvalid, 5},
      {"<?xMl v?>", TokInvalid, 5},
      {"<?XmL?>", TokInvalid, 5},
      {"<?xml-stylesheet href='a'?>", TokPi, 27},
      {"<?xm x?>", TokPi, 8},
      {"<?xmlx x?>", TokPi, 10},
      {"<?pi?>", TokPi, 6},
      {"<?pi?x", TokInvalid, 5},
      {"<?pi a?b?>", TokPi, 10},
      {"<?pi \xC3\xA9?>", TokPi, 9},
      {"<?pi \x01?>", TokInvalid, 5},
      {"<?pi\x01?>", TokInvalid, 4},
      {"<?1 x?>", TokInvalid, 2},
      {"<?\xC3\xA9t x?>", TokPi, 9},
      {"<?pi x?", TokPartial, -1},
      // names, name tokens and their suffixes
      {"(", TokOpenParen, 1},
      {"a|b)*", TokName, 1},
      {"|b", TokBar, 1},
      {")*", TokCloseParenStar, 2},
      {")?", TokCloseParenQuestion, 2},
      {")+", TokCloseParenPlus, 2},
      {"),", TokCloseParen, 1},
      {")>", TokCloseParen, 1},
      {")a", TokInvalid, 1},
      {")", -TokCloseParen, -1},
      {"a?", TokNameQuestion, 2},
      {"a*", TokNameStar, 2},
      {"a+", TokNamePlus, 2},
      {"1a?", TokInvalid, 2},
      {"abc", -TokName, -1},
      {"abc ", TokName, 3},
      {"abc>", TokName, 3},
      {"abc[", TokName, 3},
      {"abc%", TokName, 3},
      {"abc(", TokInvalid, 3},
      {"abc\"", TokInvalid, 3},
      {"abc;", TokInvalid, 3},
      {"a:b-c.d_e1 ", TokName, 10},
      {"1abc ", TokNmtoken, 4},
      {".x ", TokNmtoken, 2},
      {"-x", -TokNmtoken, -1},
      {"\xC3\xA9t\xC3\xA9 ", TokName, 5},
      {"\xE4\xB8\xAD ", TokName, 3},
      {"\xC2\xB7"
       "a ",
       TokNmtoken, 3},
      {"\xCC\x80"
       "a ",
       TokNmtoken, 3},
      {"a\xCC\x80 ", TokName, 3},
      {"\xE2\x82\xAC", TokInvalid, 0},
      {"a\xE2\x82\xAC ", TokInvalid, 1},
      {"\xF0\x9F\x98\x80", TokInvalid, 0},
      {"a\xF0\x9F\x98\x80", TokInvalid, 1},
      // literals
      {"'abc'>", TokLiteral, 5},
      {"\"a'b\" ", TokLiteral, 5},
      {"'a\"b'[", TokLiteral, 5},
      {"'abc'%", TokLiteral, 5},
      {"'abc'x", TokInvalid, 5},
      {"'abc'", -TokLiteral, -1},
      {"'abc", TokPartial, -1},
      {"'a\x01'", TokInvalid, 2},
      {"'\xE2\x82\xAC' ", TokLiteral, 5},
      {"'<&>' ", TokLiteral, 5},
      // parameter entities
      {"%name;", TokParamEntityRef, 6},
      {"% ", TokPercent, 1},
      {"%%", TokPercent, 1},
      {"%name ", TokInvalid, 5},
      {"%1", TokInvalid, 1},
      {"%", TokPartial, -1},
      {"%name", TokPartial, -1},
      // "#" names
      {"#PCDATA)", TokHashName, 7},
      {"#PCDATA|", TokHashName, 7},
      {"#PCDATA", -TokHashName, -1},
      {"#PCDATA;", TokInvalid, 7},
      {"#1", TokInvalid, 1},
      {"#", TokPartial, -1},
      // brackets
      {"]]>", TokCondSectClose, 3},
      {"]]", TokPartial, -1},
      {"]", -TokCloseBracket, -1},
      {"]a", TokCloseBracket, 1},
      {"]]a", TokCloseBracket, 1},
      {"[", TokOpenBracket, 1},
      // white space
      {"  \r", TokPrologSpace, 2},
      {"\r", -TokPrologSpace, -1},
      {" \r\n\tx", TokPrologSpace, 4},
      {"\r\n", TokPrologSpace, 2},
      {"\n", TokPrologSpace, 1},
      // the root element and single units
      {"<a", TokRootStart, 0},
      {"<\xC3\xA9", TokRootStart, 0},
      // a character beyond ASCII that starts no name is refused at once, as
      // the ASCII ones are, in every encoding
      {"<\xC2\x81", TokInvalid, 1},
      {"<\xE2\x82\xAC", TokInvalid, 1},
      {"<\xF0\x9F\x98\x80", TokInvalid, 1},
      {"<1", TokInvalid, 1},
      {"<", TokPartial, -1},
      {">", TokDeclClose, 1},
      {",", TokComma, 1},
      {"&", TokInvalid, 0},
      {"=", TokInvalid, 0},
      {"?", TokInvalid, 0},
      {"*", TokInvalid, 0},
      {"\x01", TokInvalid, 0},
      {"$", TokInvalid, 0},
  };
  return cases;
}

// This test pins the absolute answers, and the Prefixes test builds on them by checking that
// shorter inputs agree. A new row in the table is covered by both without further code.
TEST(ScanProlog, Table) { CheckTable(&Encoding::scanProlog, PrologCases(), kFamilies); }
TEST(ScanProlog, Prefixes) { CheckPrefixes(&Encoding::scanProlog, PrologCases(), kFamilies); }

// ---- content ----

const std::vector<Case> &ContentCases() {
  // Brackets at the end of a run are held back, as they may begin "]]>": "a]]" gives data up to 1,
  // while "]]x" is data up to 3 once the x settles it. With nothing before them they give
  // TokTrailingBracket. A lone "\r" gives TokTrailingCr in the same way, since a "\n" after it
  // would belong to the same line break.
  static const std::vector<Case> cases = {
      {"", TokNone, -1},
      // data and brackets
      {"abc", TokDataChars, 3},
      {"a]b", TokDataChars, 3},
      // "]]>" is the next token's error, so text before it is text however
      // the input is cut.
      {"a]]>", TokDataChars, 1},
      {"]]>", TokInvalid, 2},
      {"]]]>", TokDataChars, 1},
      {"]", TokTrailingBracket, -1},
      {"]]", TokTrailingBracket, -1},
      {"]x", TokDataChars, 2},
      {"]]x", TokDataChars, 3},
      {"a]", TokDataChars, 1},
      {"a]]", TokDataChars, 1},
      {"ab<", TokDataChars, 2},
      {"ab&", TokDataChars, 2},
      {"ab\r", TokDataChars, 2},
      {"ab\n", TokDataChars, 2},
      {"ab\x01", TokDataChars, 2},
      {"a>\"'=", TokDataChars, 5},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", TokDataChars, 10},
      {"x\xC3\xA9", TokDataChars, 3},
      {"\x01", TokInvalid, 0},
      // line breaks
      {"\r\n", TokDataNewline, 2},
      {"\r", TokTrailingCr, -1},
      {"\rx", TokDataNewline, 1},
      {"\r\r", TokDataNewline, 1},
      {"\n\n", TokDataNewline, 1},
      // tags
      {"<a>", TokStartTagNoAttributes, 3},
      {"<a >", TokStartTagNoAttributes, 4},
      {"<a\r\n>", TokStartTagNoAttributes, 5},
      {"<a/>", TokEmptyElementNoAttributes, 4},
      {"<a />", TokEmptyElementNoAttributes, 5},
      {"<a/x", TokInvalid, 3},
      {"<a b='1'>", TokStartTagWithAttributes, 9},
      {"<a b='1'/>", TokEmptyElementWithAttributes, 10},
      {"<a b='1' />", TokEmptyElementWithAttributes, 11},
      {"<a b = \"1\" >", TokStartTagWithAttributes, 12},
      {"<a b='1' c=\"2\">", TokStartTagWithAttributes, 15},
      {"<a b='1'c='2'>", TokInvalid, 8},
      {"<a b='1'x", TokInvalid, 8},
      {"<a b='<'>", TokInvalid, 6},
      {"<a b='>/\"'>", TokStartTagWithAttributes, 11},
      {"<a b='\r\n\t'>", TokStartTagWithAttributes, 11},
      {"<a b='& '>", TokInvalid, 7},
      {"<a b='&amp;&#x41;&#65;'/>", TokEmptyElementWithAttributes, 25},
      {"<a b='&amp'>", TokInvalid, 10},
      {"<a b='\x01'>", TokInvalid, 6},
      {"<a b='\xC3\xA9\xF0\x9F\x98\x80'>", TokStartTagWithAttributes, 14},
      {"<a b>", TokInvalid, 4},
      {"<a b c='1'>", TokInvalid, 5},
      {"<a b=c>", TokInvalid, 5},
      {"<a b='1' 2='3'>", TokInvalid, 9},
      {"<a=", TokInvalid, 2},
      {"<\xC3\xA9l\xC3\xA9 \xC3\xA0='x'>", TokStartTagWithAttributes, 14},
      {"<a\xE2\x82\xAC>", TokInvalid, 2},
      {"<\xE2\x82\xAC>", TokInvalid, 1},
      {"<1", TokInvalid, 1},
      {"< a", TokInvalid, 1},
      {"<", TokPartial, -1},
      {"<a", TokPartial, -1},
      {"<a b='1'", TokPartial, -1},
      {"<a b", TokPartial, -1},
      // end tags
      {"</a>", TokEndTag, 4},
      {"</a \n>", TokEndTag, 6},
      {"</a b>", TokInvalid, 4},
      {"</a/>", TokInvalid, 3},
      {"</>", TokInvalid, 2},
      {"</a", TokPartial, -1},
      // CDATA openings, comments, PIs
      {"<![CDATA[x", TokCdataSectOpen, 9},
      {"<![CDATA", TokPartial, -1},
      {"<![CDAT", TokPartial, -1},
      {"<![CDATX[", TokInvalid, 7},
      {"<![cdata[", TokInvalid, 3},
      {"<!x", TokInvalid, 2},
      {"<!DOCTYPE", TokInvalid, 2},
      {"<!-- c -->", TokComment, 10},
      {"<!-- c --->", TokInvalid, 9},
      {"<?pi x?>", TokPi, 8},
      {"<?xml v?>", TokXmlDecl, 9},
      // references
      {"&amp;", TokEntityRef, 5},
      {"&amp", TokPartial, -1},
      {"&", TokPartial, -1},
      {"& ", TokInvalid, 1},
      {"&a b;", TokInvalid, 2},
      {"&1;", TokInvalid, 1},
      {"&\xC3\xA9;", TokEntityRef, 4},
      {"&a\xE2\x82\xAC;", TokInvalid, 2},
      {"&#65;", TokCharRef, 5},
      {"&#x41;", TokCharRef, 6},
      {"&#xaBf0;", TokCharRef, 8},
      {"&#X41;", TokInvalid, 2},
      {"&#;", TokInvalid, 2},
      {"&#x;", TokInvalid, 3},
      {"&#6a;", TokInvalid, 3},
      {"&#xg;", TokInvalid, 3},
      {"&#65", TokPartial, -1},
      {"&#x", TokPartial, -1},
      {"&#", TokPartial, -1},
  };
  return cases;
}

TEST(ScanContent, Table) { CheckTable(&Encoding::scanContent, ContentCases(), kFamilies); }
TEST(ScanContent, Prefixes) { CheckPrefixes(&Encoding::scanContent, ContentCases(), kFamilies); }

// The scan the content loop calls for every token after the first, which
// looks for no place an earlier scan left: for every case and every prefix
// of it, the token, end, scan record and attribute sink that resumeContent
// leaves where no place is held.
TEST(ScanContent, ContinueContentIsResumeContentWithNothingHeld) {
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    // An ASSERT, because the calls below go through this pointer and a null one would crash the
    // test program instead of failing the test.
    ASSERT_NE(enc->continueContent, nullptr) << FamilyName(f);
    for (const Case &c : ContentCases()) {
      Transcoded t = Transcode(c.text, f);
      // The full length is included here, unlike in CheckPrefixes, since the two functions are
      // compared with each other and not with the answer for the whole text.
      for (size_t k = 0; k <= t.bytes.size(); ++k) {
        // Both scans read this one buffer, so the pointers they leave can be compared directly,
        // without turning them into offsets.
        ExactBuffer buf(t.bytes, k);
        // Created anew for each cut, so the value-initialized resume holds no place and neither
        // scan sees what the other wrote. The sink points to the spans of its own object; a copied
        // Result would still point to the array of the one it was copied from. The code has no
        // initial value and is set by the calls below.
        struct Result {
          int code;
          const char *out = nullptr;
          ScanResume resume{};
          AttributeSpan spans[4];
          AttributeSink sink{spans, 4, -1, nullptr, nullptr, nullptr};
        } held, free;
        held.code =
            enc->resumeContent(enc, buf.begin(), buf.end(), &held.out, &held.resume, &held.sink);
        free.code =
            enc->continueContent(enc, buf.begin(), buf.end(), &free.out, &free.resume, &free.sink);
        const std::string what =
            std::string(FamilyName(f)) + ": " + Show(c.text) + " cut at " + std::to_string(k);
        EXPECT_EQ(free.code, held.code) << what;
        EXPECT_EQ(free.out, held.out) << what;
        // The record is compared as well as the token, because a later call starts from it: a
        // difference here would otherwise show up only when the scan of a cut-off token goes on.
        EXPECT_EQ(free.resume.token, held.resume.token) << what;
        EXPECT_EQ(free.resume.at, held.resume.at) << what;
        EXPECT_EQ(free.resume.state, held.resume.state) << what;
        // For tags the scan also reports through the sink, so equal codes and ends alone would not
        // show that the two functions are interchangeable.
        EXPECT_EQ(free.sink.count, held.sink.count) << what;
        EXPECT_EQ(free.sink.tag, held.sink.tag) << what;
        EXPECT_EQ(free.sink.nameTag, held.sink.nameTag) << what;
        EXPECT_EQ(free.sink.nameEnd, held.sink.nameEnd) << what;
      }
    }
  }
}

// ---- CDATA sections ----

const std::vector<Case> &CdataCases() {
  // Brackets differ from content: a lone "]" or "]]" is TokPartial, and "]]x" gives data only up
  // to 1, because the second bracket is looked at afresh as a possible start of "]]>". "]]>"
  // closes the section instead of being an error, and "<" and "&" are plain data.
  static const std::vector<Case> cases = {
      {"", TokNone, -1},
      {"abc", TokDataChars, 3},
      {"<&>", TokDataChars, 3},
      {"a]]>", TokDataChars, 1},
      {"]]>", TokCdataSectClose, 3},
      {"]]>x", TokCdataSectClose, 3},
      {"]]x", TokDataChars, 1},
      {"]x", TokDataChars, 2},
      {"]", TokPartial, -1},
      {"]]", TokPartial, -1},
      {"\r", TokPartial, -1},
      {"\r\n", TokDataNewline, 2},
      {"\rx", TokDataNewline, 1},
      {"\n", TokDataNewline, 1},
      {"a\rb", TokDataChars, 1},
      {"a\nb", TokDataChars, 1},
      {"\x01", TokInvalid, 0},
      {"a\x01", TokDataChars, 1},
      {"\xC3\xA9\xF0\x9F\x98\x80]", TokDataChars, 6},
  };
  return cases;
}

TEST(ScanCdataSection, Table) { CheckTable(&Encoding::scanCdataSection, CdataCases(), kFamilies); }
TEST(ScanCdataSection, Prefixes) {
  CheckPrefixes(&Encoding::scanCdataSection, CdataCases(), kFamilies);
}

// ---- attribute values ----

const std::vector<Case> &AttributeValueCases() {
  // White space is handed out one character at a time as TokAttributeSpace, so "a b" stops at 1.
  // "<" is an error even behind data: "a<b" gives TokInvalid at 1 and not the run "a" first. A
  // prefix that ends before the "<" still gives that run, which is the case the last rule of
  // Consistent is for.
  static const std::vector<Case> cases = {
      {"", TokNone, -1},
      {"abc", TokDataChars, 3},
      {"a>\"'%;", TokDataChars, 6},
      {"a<b", TokInvalid, 1},
      {"<", TokInvalid, 0},
      {"&amp;x", TokEntityRef, 5},
      {"&#65;", TokCharRef, 5},
      {"&#x41;", TokCharRef, 6},
      {"a&amp;", TokDataChars, 1},
      {"& ", TokInvalid, 1},
      {"&", TokPartial, -1},
      {"\n", TokDataNewline, 1},
      {"a\n", TokDataChars, 1},
      {"\r", TokTrailingCr, -1},
      {"\r\n", TokDataNewline, 2},
      {"\rx", TokDataNewline, 1},
      {"a\r", TokDataChars, 1},
      {"\t", TokAttributeSpace, 1},
      {" a", TokAttributeSpace, 1},
      {"a b", TokDataChars, 1},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", TokDataChars, 9},
  };
  return cases;
}

TEST(ScanAttributeValue, Table) {
  CheckTable(&Encoding::scanAttributeValue, AttributeValueCases(), kFamilies);
}
TEST(ScanAttributeValue, Prefixes) {
  CheckPrefixes(&Encoding::scanAttributeValue, AttributeValueCases(), kFamilies);
}

// ---- entity values ----

const std::vector<Case> &EntityValueCases() {
  // Unlike in attribute values, "<", space and tab are ordinary data here, so "a<b c\t" is one run
  // of 6. "%" ends a run and is then a reference, a bare TokPercent or an error, depending on the
  // next character. "%" alone is TokPartial, as that character has not come yet.
  static const std::vector<Case> cases = {
      {"", TokNone, -1},
      {"a<b c\t", TokDataChars, 6},
      {"%pe;", TokParamEntityRef, 4},
      {"% ", TokPercent, 1},
      {"%%", TokPercent, 1},
      {"%1", TokInvalid, 1},
      {"%", TokPartial, -1},
      {"%pe", TokPartial, -1},
      {"a%pe;", TokDataChars, 1},
      {"&amp;", TokEntityRef, 5},
      {"&#x41;", TokCharRef, 6},
      {"a&amp;", TokDataChars, 1},
      {"&", TokPartial, -1},
      {"\r", TokTrailingCr, -1},
      {"\r\n", TokDataNewline, 2},
      {"\n", TokDataNewline, 1},
      {"a\n", TokDataChars, 1},
      {"\xC3\xA9\xF0\x9F\x98\x80", TokDataChars, 6},
  };
  return cases;
}

TEST(ScanEntityValue, Table) {
  CheckTable(&Encoding::scanEntityValue, EntityValueCases(), kFamilies);
}
TEST(ScanEntityValue, Prefixes) {
  CheckPrefixes(&Encoding::scanEntityValue, EntityValueCases(), kFamilies);
}

// ---- malformed UTF-8 ----
//
// Only the shortest form of a character in U+0000..U+10FFFF, not a surrogate
// and not U+FFFE/U+FFFF, is a character; anything else is refused at its
// first byte, in text and in names alike.

struct Utf8Form {
  // Filled from a plain string literal, which ends at the first zero byte, so a form containing
  // one would be cut short without notice.
  std::string bytes;
  bool valid;
};

// Many forms sit right at a limit. E0 9F BF carries the bits of U+07FF, which fits in two bytes,
// so it is overlong, while E0 A0 80 is U+0800 and the first valid three-byte form. In the same way
// F0 8F BF BF would be U+FFFF and F0 90 80 80 is U+10000.
const std::vector<Utf8Form> &Utf8Forms() {
  static const std::vector<Utf8Form> forms = {
      // valid extremes
      {"\xC2\x80", true},          // U+0080
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xEF\xBF\xBD", true},      // U+FFFD
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      // overlong forms
      {"\xC0\x80", false},
      {"\xC0\xBC", false},  // "<"
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xE0\x80\xBC", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      // a byte after the lead that is not a continuation byte
      {"\xC3\x41", false},
      {"\xC3\xC3", false},
      {"\xE2\x41\x80", false},
      {"\xE2\x82\x41", false},
      {"\xE2\x82\xE2", false},
      {"\xF0\x41\x80\x80", false},
      {"\xF0\x9F\x41\x80", false},
      {"\xF0\x9F\x98\x41", false},
      // surrogates, non-characters, beyond the last code point
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xF7\xBF\xBF\xBF", false},
      // bytes that never begin a character
      {"\x80", false},
      {"\xBF", false},
      {"\xFE", false},
      {"\xFF", false},
  };
  return forms;
}

// Each form in each place where a character is checked: alone, after data,
// inside a tag's value, a comment, a PI, a CDATA section and a literal.
std::vector<Case> Utf8TextCases(ScanFn Encoding::*slot) {
  // The slot decides which contexts are built, and a slot not named below gets an empty table,
  // which would pass without testing anything. A new slot in the callers therefore needs a branch
  // here.
  std::vector<Case> cases;
  for (const Utf8Form &f : Utf8Forms()) {
    const std::string &b = f.bytes;
    long n = static_cast<long>(b.size());
    if (slot == &Encoding::scanContent) {
      // The "x" keeps a form from being the last thing in the input, where an incomplete one such
      // as a lone lead byte could be taken for a character still arriving. A valid form makes a
      // run of n + 1 bytes; a bad one is refused at 0.
      cases.push_back({b + "x", f.valid ? TokDataChars : TokInvalid, f.valid ? n + 1 : 0});
      // With data in front, a malformed form is not yet an error: the run "ab" is handed out up to
      // 2, and the error is left to the scan that starts at the form.
      cases.push_back({"ab" + b, TokDataChars, f.valid ? n + 2 : 2});
      // The constants are the lengths of the surrounding text: 6 bytes before the form and 3 after
      // it make n + 9, and the error position of a bad form is the 6. The comment and the PI
      // follow the same pattern with 4 + 3 and 5 + 2.
      cases.push_back({"<a v='" + b + "'/>", f.valid ? TokEmptyElementWithAttributes : TokInvalid,
                       f.valid ? n + 9 : 6});
      cases.push_back({"<!--" + b + "-->", f.valid ? TokComment : TokInvalid, f.valid ? n + 7 : 4});
      cases.push_back({"<?pi " + b + "?>", f.valid ? TokPi : TokInvalid, f.valid ? n + 7 : 5});
    } else if (slot == &Encoding::scanCdataSection) {
      cases.push_back({b + "x", f.valid ? TokDataChars : TokInvalid, f.valid ? n + 1 : 0});
      cases.push_back({"ab" + b, TokDataChars, f.valid ? n + 2 : 2});
    } else if (slot == &Encoding::scanProlog) {
      // The space after the closing quote is needed for a positive code, since a literal that ends
      // the input gives -TokLiteral. It is not part of the token, so out is n + 2.
      cases.push_back({"'" + b + "' ", f.valid ? TokLiteral : TokInvalid, f.valid ? n + 2 : 1});
    }
  }
  return cases;
}

// Where a name is expected, a malformed sequence must not pass the name
// tests by the code point its bits would give (C1 81 would be "A").
const std::vector<Case> &Utf8NameCases() {
  // C1 81 and E0 81 81 both decode to 0x41 if only the payload bits are joined: 1 << 6 | 1. Each
  // is tried as the first character of a name and as a later one, as these go through different
  // tests. The last row is a valid name, which shows that the refusals do not hit multi-byte names
  // in general.
  static const std::vector<Case> cases = {
      {"<\xC1\x81/>", TokInvalid, 1},
      {"<a\xC1\x81/>", TokInvalid, 2},
      {"<\xE0\x81\x81/>", TokInvalid, 1},
      {"<a\xE0\x81\x81/>", TokInvalid, 2},
      {"<\xC3\x28/>", TokInvalid, 1},
      {"<a \xC1\x81='1'/>", TokInvalid, 3},
      {"</\xC1\x81>", TokInvalid, 2},
      {"&\xC1\x81;", TokInvalid, 1},
      {"&a\xC1\x81;", TokInvalid, 2},
      {"<?\xC1\x81 ?>", TokInvalid, 2},
      {"<\xC3\xA9/>", TokEmptyElementNoAttributes, 5},
  };
  return cases;
}

const std::vector<Case> &Utf8PrologNameCases() {
  // The last two rows are sequences that are correct as far as they go, so they give
  // TokPartialChar. For "a\xE4\xB8" that is not -TokName, because the character still arriving
  // decides whether the name goes on. The surrogate form ED A0 80 is complete and is refused at
  // its first byte.
  static const std::vector<Case> cases = {
      {"\xC1\x81 ", TokInvalid, 0},     {"a\xC1\x81 ", TokInvalid, 1},
      {"\xE0\x81\x81 ", TokInvalid, 0}, {"%\xC1\x81;", TokInvalid, 1},
      {"#\xC1\x81 ", TokInvalid, 1},    {"a\xED\xA0\x80 ", TokInvalid, 1},
      {"\xC3", TokPartialChar, -1},     {"a\xE4\xB8", TokPartialChar, -1},
  };
  return cases;
}

TEST(MalformedUtf8, RefusedInText) {
  // These are the three slots that Utf8TextCases builds rows for. The two value slots are tested
  // separately below, with input that is merely cut off and not malformed.
  for (auto slot : {&Encoding::scanContent, &Encoding::scanCdataSection, &Encoding::scanProlog}) {
    CheckTable(slot, Utf8TextCases(slot), kOneByte);
    CheckPrefixes(slot, Utf8TextCases(slot), kOneByte);
  }
}

TEST(MalformedUtf8, RefusedInNames) {
  CheckTable(&Encoding::scanContent, Utf8NameCases(), kOneByte);
  CheckPrefixes(&Encoding::scanContent, Utf8NameCases(), kOneByte);
  CheckTable(&Encoding::scanProlog, Utf8PrologNameCases(), kOneByte);
  CheckPrefixes(&Encoding::scanProlog, Utf8PrologNameCases(), kOneByte);
}

// The value tokenizers take accepted text, but stay inside what they are
// given: a character cut off by the end is a partial character.
TEST(MalformedUtf8, ValueTokenizersStayInside) {
  // A cut-off character behind data does not spoil the data: "a\xC3" gives the run up to 1, and
  // only a scan that starts at the incomplete character answers TokPartialChar.
  const std::vector<Case> cases = {
      {"\xC3", TokPartialChar, -1},         {"\xE2\x82", TokPartialChar, -1},
      {"\xF0\x9F\x98", TokPartialChar, -1}, {"a\xC3", TokDataChars, 1},
      {"a\xF0\x9F", TokDataChars, 1},
  };
  CheckTable(&Encoding::scanAttributeValue, cases, kOneByte);
  CheckTable(&Encoding::scanEntityValue, cases, kOneByte);
}

// ---- UTF-16 units that are not characters ----

struct Utf16Case {
  // Raw units instead of UTF-8 text, so that a row can hold lone surrogates, which Transcode could
  // not produce from valid UTF-8. PutUnit keeps only the low 16 bits of each value.
  std::vector<unsigned> units;
  int code;
  long out;  // in units
};

void CheckUtf16(ScanFn Encoding::*slot, const std::vector<Utf16Case> &cases) {
  for (bool big : {false, true}) {
    const Encoding *enc = BuiltInEncodings[big ? EncUtf16Be : EncUtf16Le];
    for (const Utf16Case &c : cases) {
      std::string bytes = Utf16Bytes(c.units, big);
      ScanResult r = RunScan(slot, enc, bytes, bytes.size());
      // The test for an empty list avoids reading element 0 of an empty vector. The unit is shown
      // in decimal, so a case that begins with 0xD83D appears as 55357.
      std::string what = std::string(big ? "BE" : "LE") + " case starting " +
                         std::to_string(c.units.empty() ? 0 : c.units[0]);
      EXPECT_EQ(r.code, c.code) << what;
      // Each unit is two bytes, so out 1 in the table means byte offset 2. The -1 for a position
      // left alone must not be doubled.
      EXPECT_EQ(r.out, c.out < 0 ? -1 : 2 * c.out) << what;
      for (size_t k = 0; k < bytes.size(); ++k) {
        ScanResult part = RunScan(slot, enc, bytes, k);
        EXPECT_TRUE(Consistent(slot, enc, bytes, r, part, k)) << what << " cut at " << k;
      }
    }
  }
}

// A high surrogate needs a low one directly after it. At the end of the input it is
// TokPartialChar, as its partner may still come; before anything else it is refused at its own
// place. A low surrogate with no high one before it is refused at once, because nothing that
// follows can complete it. Inside a tag or a comment the error position is that of the lone
// surrogate: 6 after six ASCII units.
TEST(Utf16Units, Content) {
  CheckUtf16(&Encoding::scanContent,
             {
                 {{0xD83D, 0xDE00}, TokDataChars, 2},
                 {{0xD83D, 0x0041}, TokInvalid, 0},
                 {{0xD83D, 0xD83D, 0xDE00}, TokInvalid, 0},
                 {{0x61, 0xD83D, 0x41}, TokDataChars, 1},
                 {{0xD83D}, TokPartialChar, -1},
                 {{0xDE00}, TokInvalid, 0},
                 {{0x61, 0xDE00}, TokDataChars, 1},
                 {{0xFFFE}, TokInvalid, 0},
                 {{0xFFFF}, TokInvalid, 0},
                 {{0xFFFD, 0x61}, TokDataChars, 2},
                 {{0x0100, 0x20AC}, TokDataChars, 2},
                 {{'<', 'a', ' ', 'b', '=', '"', 0xD83D, 'x', '"', '/', '>'}, TokInvalid, 6},
                 {{'<', 'a', ' ', 'b', '=', '"', 0xDE00, '"', '/', '>'}, TokInvalid, 6},
                 {{'<', '!', '-', '-', 0xDC00, '-', '-', '>'}, TokInvalid, 4},
                 {{'<', 0x4E2D, '/', '>'}, TokEmptyElementNoAttributes, 4},
                 {{'<', 0x20AC, '/', '>'}, TokInvalid, 1},
                 {{'<', 0xD83D, 0xDE00, '/', '>'}, TokInvalid, 1},
             });
}

// After "<" a complete pair is refused at 1, since these characters start no name, but a lone high
// surrogate gives TokPartialChar because the character is not known yet. 0x0300 may continue a
// name but not begin one, so on its own it makes a TokNmtoken.
TEST(Utf16Units, Prolog) {
  CheckUtf16(&Encoding::scanProlog, {
                                        {{0x4E2D, ' '}, TokName, 1},
                                        {{0x0300, ' '}, TokNmtoken, 1},
                                        {{'a', 0x0300, ' '}, TokName, 2},
                                        {{0x20AC}, TokInvalid, 0},
                                        {{0xD83D, 0xDE00, ' '}, TokInvalid, 0},
                                        {{0xD83D}, TokPartialChar, -1},
                                        {{'\'', 0xD83D, 0xDE00, '\'', ' '}, TokLiteral, 4},
                                        {{'\'', 0xD83D, '\'', ' '}, TokInvalid, 1},
                                        {{'<', 0x4E2D}, TokRootStart, 0},
                                        {{'<', 0x20AC}, TokInvalid, 1},
                                        {{'<', 0xD83D, 0xDE00}, TokInvalid, 1},
                                        {{'<', 0xD83D}, TokPartialChar, -1},
                                    });
}

TEST(Utf16Units, OddByteCount) {
  // The last byte of an odd count waits for its partner.
  const Encoding *le = BuiltInEncodings[EncUtf16Le];
  // Leaves the bytes 61 00 62: a whole "a" and the first half of "b". The run must end at 2, not
  // at 3, so that the odd byte is read again together with its partner.
  std::string text = Utf16Bytes({'a', 'b'}, false).substr(0, 3);
  EXPECT_EQ(RunScan(&Encoding::scanContent, le, text, 3).code, TokDataChars);
  EXPECT_EQ(RunScan(&Encoding::scanContent, le, text, 3).out, 2);
  EXPECT_EQ(RunScan(&Encoding::scanContent, le, text, 1).code, TokPartial);
  EXPECT_EQ(RunScan(&Encoding::scanProlog, le, text, 1).code, TokPartial);
  EXPECT_EQ(RunScan(&Encoding::scanCdataSection, le, text, 1).code, TokPartial);
  // With a single byte the two value tokenizers answer TokPartialChar, while the other three
  // answer TokPartial. Code that calls them has to expect both.
  EXPECT_EQ(RunScan(&Encoding::scanAttributeValue, le, text, 1).code, TokPartialChar);
  EXPECT_EQ(RunScan(&Encoding::scanEntityValue, le, text, 1).code, TokPartialChar);
  EXPECT_EQ(RunScan(&Encoding::scanAttributeValue, le, text, 3).out, 2);
}

// ---- random texts ----
//
// Short strings drawn from the characters that matter to the tokenizers, in
// every family: every answer keeps to the calling convention, and every
// prefix agrees with the whole. Under AddressSanitizer this also checks that
// nothing reads past the end on paths the tables do not reach.

struct Lcg {
  uint32_t state;
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^32, which the language defines, so a given seed yields
    // the same texts on every platform and a failing round can be repeated.
    state = state * 1664525u + 1013904223u;
    // Drops the low bits, which repeat after short periods in a generator with a power-of-two
    // modulus. Callers take small remainders of the result, and those would otherwise follow such
    // a pattern.
    return state >> 8;
  }
};

// Checks one answer by itself, without knowing the text, and so complements Consistent, which
// compares two answers. TokNone needs an empty input, a negative code must leave out alone, and
// any other code needs a position within the input.
bool KeepsConvention(const ScanResult &r, size_t length) {
  if (r.code == TokNone) return length == 0 && r.out == -1;
  if (r.code < 0) return r.code >= -TokCdataSectClose && r.out == -1;
  // The range checks treat TokCdataSectClose as the highest code, so a token code added above it
  // would be rejected here until this limit is moved.
  if (r.code > TokCdataSectClose || r.code == TokBom) return false;
  if (r.out < 0 || static_cast<size_t>(r.out) > length) return false;
  // Only an error and TokRootStart may stand at offset 0, as "&" and "<a" do in the prolog. Any
  // other token must take up at least one byte, or a caller that goes on from its end would loop
  // on the spot.
  return r.code == TokInvalid || r.code == TokRootStart || r.out > 0;
}

TEST(RandomTexts, ConventionAndPrefixes) {
  static const char *const kPieces[] = {
      "<",
      ">",
      "&",
      ";",
      "#",
      "x",
      "]",
      "[",
      "!",
      "-",
      "?",
      "'",
      "\"",
      "=",
      "/",
      " ",
      "\t",
      "\r",
      "\n",
      "a",
      "X",
      "1",
      "%",
      "(",
      ")",
      "|",
      "*",
      "+",
      ",",
      ".",
      ":",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xC2\xB7",
      "\xCC\x80",
      "\x01",
      "CDATA[",
      "xml",
      "--",
      "amp",
      "]]",
      "]]>",
      "?>",
      "-->",
      "<!",
      "<?",
      "</",
      "&#",
      "x;",
  };
  // Broken bytes only for the one-byte families: they cannot be transcoded.
  static const char *const kBroken[] = {
      "\xC3", "\x80", "\xED\xA0\x80", "\xC0\xBC", "\xFF", "\xF4\x90\x80\x80", "\xE2\x82"};
  ScanFn Encoding::*const slots[] = {&Encoding::scanProlog, &Encoding::scanContent,
                                     &Encoding::scanCdataSection, &Encoding::scanAttributeValue,
                                     &Encoding::scanEntityValue};
  Lcg rng{2024};
  int failures = 0;
  // Stops early once ten failures are counted, which keeps a badly broken tokenizer from flooding
  // the log. The count is looked at between rounds, so a single round can take it past ten.
  for (int round = 0; round < 3000 && failures < 10; ++round) {
    std::string text;
    bool broken = false;
    // The length is drawn once, in the initializer, and gives 0 to 8 pieces. Zero pieces make an
    // empty text, which covers TokNone.
    for (uint32_t n = rng.Next() % 9; n > 0; --n) {
      if (rng.Next() % 10 == 0) {
        text += kBroken[rng.Next() % (sizeof kBroken / sizeof kBroken[0])];
        // Set for the text as a whole, even if neighbouring pieces happen to join into a valid
        // character, as C3 followed by 80 does. Such a text is then skipped in UTF-16 without
        // need, which does no harm.
        broken = true;
      } else {
        text += kPieces[rng.Next() % (sizeof kPieces / sizeof kPieces[0])];
      }
    }
    for (Family f : kFamilies) {
      if (broken && f != kUtf8 && f != kMapped) continue;
      std::string bytes = Transcode(text, f).bytes;
      const Encoding *enc = RecordFor(f);
      for (ScanFn Encoding::*slot : slots) {
        ScanResult whole = RunScan(slot, enc, bytes, bytes.size());
        bool ok = KeepsConvention(whole, bytes.size());
        // Starts only if the answer for the whole text keeps the convention, and ends at the first
        // bad cut, so each tokenizer reports at most one cut per text and family.
        for (size_t k = 0; ok && k < bytes.size(); ++k) {
          ScanResult part = RunScan(slot, enc, bytes, k);
          ok = KeepsConvention(part, k) && Consistent(slot, enc, bytes, whole, part, k);
          if (!ok)
            ADD_FAILURE() << FamilyName(f) << ": " << Show(text) << " cut at " << k << " gives "
                          << part.code << "@" << part.out << ", whole " << whole.code << "@"
                          << whole.out;
        }
        // Also counts a whole answer that broke the convention. That case prints no message of its
        // own and shows up in the final comparison with zero.
        if (!ok) ++failures;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// ---- tables that differ between the one-byte encodings ----

TEST(OneByteTables, DifferAsTheirEncodingsDo) {
  struct Row {
    // Indexes both BuiltInEncodings and EncodingNames, so the two arrays have to keep the same
    // order for the messages to name the right encoding.
    BuiltInEncodingIndex enc;
    ScanFn Encoding::*slot;
    // Raw bytes in the row's own encoding, not UTF-8, so they are scanned without Transcode and
    // out counts these bytes directly.
    std::string text;
    int code;
    long out;
  };
  // The same byte gets different answers: 0x80 is data in ISO-8859-1, where "\x80\xFF" is a run of
  // 2, but is refused in US-ASCII, where "a\x80" stops at 1. In ISO-8859-1 0xB7 can continue a
  // name, so "<a\xB7/>" is a complete tag of 5 bytes.
  const Row rows[] = {
      // 0xAA is no name start in ISO-8859-1 (nor UTF-16), as in UTF-8.
      {EncIso8859_1, &Encoding::scanContent, "<\xAA/>", TokInvalid, 1},
      {EncUtf8, &Encoding::scanContent, "<\xC2\xAA/>", TokInvalid, 1},
      {EncIso8859_1, &Encoding::scanContent, "<a\xB7/>", TokEmptyElementNoAttributes, 5},
      {EncIso8859_1, &Encoding::scanContent, "<\xD7/>", TokInvalid, 1},
      {EncIso8859_1, &Encoding::scanContent, "\x80\xFF", TokDataChars, 2},
      {EncUsAscii, &Encoding::scanContent, "a\x80", TokDataChars, 1},
      {EncUsAscii, &Encoding::scanContent, "\x80", TokInvalid, 0},
      {EncUsAscii, &Encoding::scanProlog, "'\xE9'", TokInvalid, 1},
  };
  for (const Row &r : rows) {
    ScanResult got = RunScan(r.slot, BuiltInEncodings[r.enc], r.text, r.text.size());
    EXPECT_EQ(got.code, r.code) << EncodingNames[r.enc] << ": " << Show(r.text);
    EXPECT_EQ(got.out, r.out) << EncodingNames[r.enc] << ": " << Show(r.text);
  }
  // The unit 0x00AA in big-endian order, to show that UTF-16 agrees with the one-byte tables on
  // this character.
  std::string utf16 = Utf16Bytes({'<', 0xAA, '/', '>'}, true);
  EXPECT_EQ(RunScan(&Encoding::scanContent, BuiltInEncodings[EncUtf16Be], utf16, utf16.size()).code,
            TokInvalid);
}

// The expected answers differ from those in the tables above: there a lone "\r" gives
// TokTrailingCr in content and in values and -TokPrologSpace in the prolog, as a "\n" may follow.
// Here it is complete at once: data in content, a space in attribute values, part of the run
// "a\rb" of 3 in entity values, and a finished TokPrologSpace in the prolog.
TEST(InternalEncoding, CarriageReturnIsSpace) {
  const Encoding *enc = GetInternalEncoding();
  EXPECT_EQ(RunScan(&Encoding::scanContent, enc, "\r", 1).code, TokDataChars);
  EXPECT_EQ(RunScan(&Encoding::scanAttributeValue, enc, "\r", 1).code, TokAttributeSpace);
  EXPECT_EQ(RunScan(&Encoding::scanEntityValue, enc, "a\rb", 3).out, 3);
  ScanResult decl = RunScan(&Encoding::scanProlog, enc, "\r", 1);
  EXPECT_EQ(decl.code, TokPrologSpace);
  EXPECT_EQ(decl.out, 1);
}

}  // namespace
}  // namespace sprax::test
