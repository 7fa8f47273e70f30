// Start tags: attribute values as reported, duplicates, defaults from the
// DTD, the growth of the attribute array, and element names expanded in a
// child parser whose context binds namespaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::EventLog;
using sprax_test::HeapMeter;
using sprax_test::ParseTrace;

struct TraceCase {
  const char *doc;
  const char *trace;  // the start tags only, with the specified count
};

// The start-tag lines of a parse (and its error), whole and byte by byte;
// with suspend, suspended after every event, and what the suspensions got
// wrong after the lines.
std::string StartTags(const std::string &doc, size_t step, bool suspend = false) {
  EventLog log;
  log.withSpecified = true;
  Parser *p = log.Attach(NewParser());
  std::string trace =
      suspend ? sprax_test::SuspendingTrace(&log, p, doc, step) : ParseTrace(&log, p, doc, step);
  std::string out;
  for (const std::string &line : log.lines)
    if (line[0] == '<' && line[1] != '/') out += (out.empty() ? "" : "|") + line;
  // The trace ends with the error, then what the suspensions got wrong.
  size_t cut = trace.find(" [suspension:");
  std::string body = trace.substr(0, cut);
  size_t bar = body.rfind('|');
  std::string last = body.substr(bar == std::string::npos ? 0 : bar + 1);
  if (last.compare(0, 6, "error ") == 0) out += (out.empty() ? "" : "|") + last;
  if (cut != std::string::npos) out += trace.substr(cut);
  FreeParser(p);
  return out;
}

void ExpectStartTags(const TraceCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(StartTags(cases[i].doc, 0), cases[i].trace) << cases[i].doc;
    EXPECT_EQ(StartTags(cases[i].doc, 1), cases[i].trace) << "byte by byte: " << cases[i].doc;
    EXPECT_EQ(StartTags(cases[i].doc, 0, true), cases[i].trace) << "suspended: " << cases[i].doc;
    EXPECT_EQ(StartTags(cases[i].doc, 1, true), cases[i].trace)
        << "suspended, byte by byte: " << cases[i].doc;
  }
}

// The families whose tags take the remembered names each its own way: UTF-8
// text looked at in place, UTF-16 compared unit by unit. Each document is
// written in the family, after a byte-order mark.
struct Family {
  const char *name;
  const char *mark;
  sprax_test::Encoder encoder;  // null: the UTF-8 itself
};
const Family kFamilies[] = {
    {"UTF-8", "", nullptr},
    {"UTF-16LE", "\xFF\xFE", sprax_test::EncodeUtf16LeChar},
    {"UTF-16BE", "\xFE\xFF", sprax_test::EncodeUtf16BeChar},
};

std::string InFamily(const Family &f, const std::string &doc) {
  if (!f.encoder) return doc;
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(f.encoder, doc, &out)) << doc;
  return f.mark + out;
}

// Adds to *bad the feeds (whole, in pieces of 1 and of 7 bytes) in which doc,
// written in family f, does not give want, and reports the first five: the
// tables that sweep lengths would otherwise report thousands.
void CountStartTagMisses(const Family &f, const std::string &doc, const std::string &want,
                         int *bad) {
  for (size_t step : {size_t(0), size_t(1), size_t(7)}) {
    std::string got = StartTags(InFamily(f, doc), step);
    if (got != want && ++*bad <= 5)
      ADD_FAILURE() << f.name << " in pieces of " << step << ": " << doc << "\n gives " << got
                    << "\n, not " << want;
  }
}

std::string ManyAttributes(int count, int firstIndex = 0) {
  std::string tag;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(firstIndex + i);
    tag += " a" + n + "='" + n + "'";
  }
  return tag;
}

// ManyAttributes as the trace shows them.
std::string ManyAttributesTrace(int count) {
  std::string tag;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    tag += " a" + n + "=\"" + n + "\"";
  }
  return tag;
}

TEST(EngineAttributes, CdataValues) {
  static const TraceCase cases[] = {
      {"<a x='1' y=\"two\"/>", "<a x=\"1\" y=\"two\" #4>"},
      {"<a x=' a  b '/>", "<a x=\" a  b \" #2>"},
      {"<a x='a&#9;b\t\nc'/>", "<a x=\"a\\tb  c\" #2>"},
      {"<a x='a\r\nb\rc'/>", "<a x=\"a b c\" #2>"},
      {"<a x='&lt;&amp;amp;&#x20AC;&#10;'/>", "<a x=\"<&amp;\\xE2\\x82\\xAC\\n\" #2>"},
      {"<a x='\"' y=\"'\" z='>'/>", "<a x=\"\\\"\" y=\"'\" z=\">\" #6>"},
      {"<!DOCTYPE a [<!ENTITY e 'x &f; y'><!ENTITY f 'z'>]><a v='&e;'/>", "<a v=\"x z y\" #2>"},
      // Replacement text keeps its white space; a tab or CR in it is a space.
      {"<!DOCTYPE a [<!ENTITY s '  x&#9;&#13;'>]><a v='&s;'/>", "<a v=\"  x  \" #2>"},
      {"<a xmlns='u' xmlns:p='v'><p:b p:c='1'/></a>",
       "<a xmlns=\"u\" xmlns:p=\"v\" #4>|<p:b p:c=\"1\" #2>"},
      // Values taken as written and values built from references, in
      // every order within one tag, empty ones and long ones among them.
      {"<a p='1' q='&lt;' r='' s='two'/>", "<a p=\"1\" q=\"<\" r=\"\" s=\"two\" #8>"},
      {"<a q='&amp;' p='x' r='y&#65;' s='zz'></a>", "<a q=\"&\" p=\"x\" r=\"yA\" s=\"zz\" #8>"},
      {"<a p='' q=''/>", "<a p=\"\" q=\"\" #4>"},
      {"<a p='0123456789abcdefghijklmnopqrstuvwxyz' q='&#x41;' r='0123456789abcdefghij'/>",
       "<a p=\"0123456789abcdefghijklmnopqrstuvwxyz\" q=\"A\" r=\"0123456789abcdefghij\" #6>"},
      {"<!DOCTYPE a [<!ATTLIST a t NMTOKEN #IMPLIED>]><a p='1' t=' x ' s='2'/>",
       "<a p=\"1\" t=\"x\" s=\"2\" #6>"},
  };
  ExpectStartTags(cases, std::size(cases));
}

TEST(EngineAttributes, TokenizedValuesAreNormalized) {
  static const TraceCase cases[] = {
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKENS #IMPLIED>]><a x=' a  b '/>", "<a x=\"a b\" #2>"},
      // Plain to the tokenizer, but two spaces still fold into one.
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKENS #IMPLIED>]><a x='1  2'/>", "<a x=\"1 2\" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKENS #IMPLIED>]><a x='1 2'/>", "<a x=\"1 2\" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKENS #IMPLIED>]><a x='a\r\n\tb'/>", "<a x=\"a b\" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x ID #IMPLIED>]><a x='&#32;a&#32;&#32;b&#32;'/>",
       "<a x=\"a b\" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x ID #IMPLIED>]><a x='&#9;a'/>", "<a x=\"\\ta\" #2>"},
      {"<!DOCTYPE a [<!ENTITY s '  x  y  '><!ATTLIST a v NMTOKENS #IMPLIED>]><a v=' &s; z'/>",
       "<a v=\"x y z\" #2>"},
      // A type given for one element type does not apply to another.
      {"<!DOCTYPE a [<!ATTLIST e x NMTOKEN #IMPLIED>]><a x=' 1 '><f x=' 1 '/></a>",
       "<a x=\" 1 \" #2>|<f x=\" 1 \" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKEN #IMPLIED>]><a x=' 1 '><f x=' 1 '/></a>",
       "<a x=\"1\" #2>|<f x=\" 1 \" #2>"},
      // The first declaration of an attribute is the binding one.
      {"<!DOCTYPE a [<!ATTLIST a x CDATA #IMPLIED><!ATTLIST a x NMTOKEN #IMPLIED>]><a x=' 1 '/>",
       "<a x=\" 1 \" #2>"},
      {"<!DOCTYPE a [<!ATTLIST a x NMTOKEN #IMPLIED><!ATTLIST a x CDATA #IMPLIED>]><a x=' 1 '/>",
       "<a x=\"1\" #2>"},
  };
  ExpectStartTags(cases, std::size(cases));
}

TEST(EngineAttributes, Defaults) {
  static const TraceCase cases[] = {
      {"<!DOCTYPE e [<!ATTLIST e x CDATA 'd' y CDATA #IMPLIED>]><e/>", "<e x=\"d\" #0>"},
      {"<!DOCTYPE e [<!ATTLIST e x CDATA 'd' y CDATA #IMPLIED>]><e x='v'/>", "<e x=\"v\" #2>"},
      {"<!DOCTYPE e [<!ATTLIST e x CDATA 'd' y CDATA 'w'>]><e y='v'></e>",
       "<e y=\"v\" x=\"d\" #2>"},
      {"<!DOCTYPE e [<!ATTLIST e a CDATA 'x'><!ATTLIST e a CDATA 'y'>]><e/>", "<e a=\"x\" #0>"},
      {"<!DOCTYPE e [<!ATTLIST e a CDATA #IMPLIED><!ATTLIST e a CDATA 'y'>]><e/>", "<e #0>"},
      {"<!DOCTYPE e [<!ATTLIST e a CDATA #REQUIRED b CDATA #FIXED 'f'>]><e/>", "<e b=\"f\" #0>"},
      {"<!DOCTYPE e [<!ENTITY f 'z'><!ATTLIST e a CDATA '&f;&#65;'>]><e/>", "<e a=\"zA\" #0>"},
      {"<!DOCTYPE e [<!ATTLIST e a NMTOKENS ' x  y '>]><e/>", "<e a=\"x y\" #0>"},
      // Defaults come after the written attributes, in declaration order,
      // on every element of the type, and marks are cleared between tags.
      {"<!DOCTYPE e [<!ATTLIST e c CDATA '3' a CDATA '1'>]><e b='2'><e a='0'/><e/></e>",
       "<e b=\"2\" c=\"3\" a=\"1\" #2>|<e a=\"0\" c=\"3\" #2>|<e c=\"3\" a=\"1\" #0>"},
  };
  ExpectStartTags(cases, std::size(cases));
}

TEST(EngineAttributes, Duplicates) {
  static const TraceCase cases[] = {
      {"<e a='1' a='2'/>", "error 8"},
      {"<r><e a='1' b='2'/><e b='3' a='4'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" #4>|<e b=\"3\" a=\"4\" #4>"},
      {"<r><e a='1' b='2' a='3'></e></r>", "<r #0>|error 8"},
      {"<!DOCTYPE e [<!ATTLIST e a CDATA 'd'>]><e a='x'><e a='y' a='z'/></e>",
       "<e a=\"x\" #2>|error 8"},
      {"<!DOCTYPE e [<!ATTLIST e a NMTOKEN #IMPLIED>]><e a='x' a='y'/>", "error 8"},
      {"<!DOCTYPE e [<!ATTLIST e a NMTOKEN ' x ' b CDATA 'c'>]><e><e a=' y '/><e b='1' a='2'/></e>",
       "<e a=\"x\" b=\"c\" #0>|<e a=\"y\" b=\"c\" #2>|<e b=\"1\" a=\"2\" #4>"},
  };
  ExpectStartTags(cases, std::size(cases));

  // Positioned at the second occurrence; found without handlers too.
  for (bool handlers : {true, false}) {
    EventLog log;
    Parser *p = handlers ? log.Attach(NewParser()) : NewParser();
    const char *doc = "<r>\n<e a='1'  a='2'/></r>";
    EXPECT_EQ(ParsePiece(p, doc, int(strlen(doc)), 1), 0);
    EXPECT_EQ(LastError(p), ErrDuplicateAttribute);
    EXPECT_EQ(CurrentLine(p), 2);
    EXPECT_EQ(CurrentColumn(p), 10);
    FreeParser(p);
  }
}

// An element type remembers the names of its last tag; the tags after it
// that repeat them, in part or whole, must still be read in full and checked.
TEST(EngineAttributes, TagsAfterATagOfTheSameType) {
  const std::string long300(300, 'n');
  static const std::string cases[][2] = {
      {"<r><e a='1' b='2'/><e a='3' b='4'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" #4>|<e a=\"3\" b=\"4\" #4>"},
      // The same names up to a duplicate, before and after the remembered end.
      {"<r><e a='1' b='2'/><e a='3' a='4'/></r>", "<r #0>|<e a=\"1\" b=\"2\" #4>|error 8"},
      {"<r><e a='1' b='2'/><e a='3' b='4' a='5'/></r>", "<r #0>|<e a=\"1\" b=\"2\" #4>|error 8"},
      {"<r><e a='1' b='2'/><e a='1'/><e b='1' b='2'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" #4>|<e a=\"1\" #2>|error 8"},
      // Names of the same length and their first bytes alike.
      {"<r><e ab='1' abcdefghi='2'/><e ac='3' abcdefghj='4'/><e ab='5' abcdefghi='6'/></r>",
       "<r #0>|<e ab=\"1\" abcdefghi=\"2\" #4>|<e ac=\"3\" abcdefghj=\"4\" #4>|"
       "<e ab=\"5\" abcdefghi=\"6\" #4>"},
      {"<r><e abcdefghijklmnopq='1'/><e abcdefghijklmnopr='2'/><e abcdefghijklmnopq='3'/></r>",
       "<r #0>|<e abcdefghijklmnopq=\"1\" #2>|<e abcdefghijklmnopr=\"2\" #2>|"
       "<e abcdefghijklmnopq=\"3\" #2>"},
      // Another element type's names are not this one's.
      {"<r><e a='1' b='2'/><f b='3' a='4'/><e a='5' b='6'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" #4>|<f b=\"3\" a=\"4\" #4>|<e a=\"5\" b=\"6\" #4>"},
      // Values with references and errors in them after remembered names.
      {"<r><e a='1' b='2'/><e a='&lt;' b='x&#65;'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" #4>|<e a=\"<\" b=\"xA\" #4>"},
      {"<r><e a='1'/><e a='&u;'/></r>", "<r #0>|<e a=\"1\" #2>|error 11"},
      // A value to build, then a name that differs; and the other way round.
      {"<r><e a='1' b='2' c='3'/><e a='4' b='&lt;' d='5'/><e a='&amp;' b='6' b='7'/></r>",
       "<r #0>|<e a=\"1\" b=\"2\" c=\"3\" #6>|<e a=\"4\" b=\"<\" d=\"5\" #6>|error 8"},
      // Too many or too long to be remembered.
      {"<r><e" + ManyAttributes(9) + "/><e" + ManyAttributes(9) + " a0='x'/></r>",
       "<r #0>|<e" + ManyAttributesTrace(9) + " #18>|error 8"},
      {"<r><e " + long300 + "='1'/><e " + long300 + "='2' " + long300 + "='3'/></r>",
       "<r #0>|<e " + long300 + "=\"1\" #2>|error 8"},
  };
  for (const Family &f : kFamilies)
    for (const auto &c : cases) {
      EXPECT_EQ(StartTags(InFamily(f, c[0]), 0), c[1]) << f.name << ": " << c[0];
      EXPECT_EQ(StartTags(InFamily(f, c[0]), 1), c[1]) << f.name << ", byte by byte: " << c[0];
    }
}

// A tag whose names are those of its type's last tag takes its names from
// what the type remembers, compared by length, first bytes and, up to
// sixteen, last bytes: a name that differs in any one byte, at every length
// around the eight and sixteen compared at once, is another name.
TEST(EngineAttributes, RememberedNamesDifferingInOneByte) {
  for (const Family &f : kFamilies)
    for (size_t n = 1; n <= 18; ++n)
      for (size_t at = 0; at < n; ++at) {
        std::string a(n, 'k'), b = a;
        b[at] = 'm';
        std::string doc = "<r><e " + a + "='1' z='2'/><e " + b + "='3' z='4'/><e " + a +
                          "='5' z='6'/>" + "<e " + a + "='7' " + b + "='8'/><e " + a + "='9' " + a +
                          "='0'/></r>";
        std::string want = "<r #0>|<e " + a + "=\"1\" z=\"2\" #4>|<e " + b +
                           "=\"3\" z=\"4\" #4>|<e " + a + "=\"5\" z=\"6\" #4>|<e " + a + "=\"7\" " +
                           b + "=\"8\" #4>|error 8";
        EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name << ": " << doc;
        EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte: " << doc;
      }
  // Names that are not ASCII: in UTF-16 "\xC3\x84\xC2\xB7" is two units whose
  // low bytes are those of the UTF-8 "\xC4\xB7".
  for (const Family &f : kFamilies) {
    std::string doc =
        "<r><e \xC4\xB7='1'/><e \xC3\x84\xC2\xB7='2'/><e \xC4\xB7='3'/><e \xC4\xB7='4' "
        "\xC4\xB7='5'/></r>";
    std::string want =
        "<r #0>|<e \\xC4\\xB7=\"1\" #2>|<e \\xC3\\x84\\xC2\\xB7=\"2\" #2>|"
        "<e \\xC4\\xB7=\"3\" #2>|error 8";
    EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name;
    EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte";
  }
}

// In UTF-16 the remembered names are compared as the text writes them, each
// byte widened to a unit: a unit whose low byte is the ASCII one but whose
// high byte is not zero (U+016B under "k"), or whose bytes are those of "k"
// in the other byte order (U+6B00), at every place of names of every length
// the compare reads at once, and names made of such units only, make
// another name.
TEST(EngineAttributes, RememberedNamesDifferingInOneUnitsOtherByte) {
  static const char *const kOthers[][2] = {
      {"\xC5\xAB", "\\xC5\\xAB"},
      {"\xE6\xAC\x80", "\\xE6\\xAC\\x80"},
  };
  for (const Family &f : kFamilies)
    for (const auto &other : kOthers)
      for (size_t n = 1; n <= 9; ++n)
        for (size_t at = 0; at <= n; ++at) {
          // at == n: every unit is the other one.
          std::string a(n, 'k'), b, shown;
          for (size_t i = 0; i < n; ++i) {
            bool odd = i == at || at == n;
            b += odd ? other[0] : "k";
            shown += odd ? other[1] : "k";
          }
          std::string doc = "<r><e " + a + "='1'/><e " + b + "='3'/><e " + a + "='5'/><e " + b +
                            "='7' z='8'/></r>";
          std::string want = "<r #0>|<e " + a + "=\"1\" #2>|<e " + shown + "=\"3\" #2>|<e " + a +
                             "=\"5\" #2>|<e " + shown + "=\"7\" z=\"8\" #4>";
          EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name << ": " << doc;
          EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte: " << doc;
        }
}

// The names a type keeps from one text are compared in another: an internal
// entity's replacement text is read as UTF-8 between a UTF-16 document's
// tags of the same type.
TEST(EngineAttributes, RememberedNamesAcrossEntityText) {
  const std::string doc =
      "<!DOCTYPE r [<!ENTITY e \"<a q='2'/>\">]>"
      "<r><a p='1'/>&e;<a p='3'/><a q='4'/>&e;<a q='5'/><a p='6'/></r>";
  const std::string want =
      "<r #0>|<a p=\"1\" #2>|<a q=\"2\" #2>|<a p=\"3\" #2>|<a q=\"4\" #2>|<a q=\"2\" #2>|"
      "<a q=\"5\" #2>|<a p=\"6\" #2>";
  for (const Family &f : kFamilies) {
    EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name;
    EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte";
  }
}

// A name as the trace shows it: bytes past ASCII escaped.
std::string Shown(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c < 0x80 ? std::string(1, char(c)) : std::string(hex);
  }
  return out;
}

// UTF-16 start tags find their element type by the name as written among
// the types found lately, and convert it only when it is not there: names
// that share a prefix, that differ in one unit's high byte (U+016B under
// "k") or whose bytes are another name's in the other byte order (U+6B00),
// around the sixteen bytes looked at, more names than are kept, each met
// again; with and without attributes, and an end tag that differs from its
// start only in one such unit.
TEST(EngineAttributes, ElementTypesFoundByTheirWrittenNames) {
  std::vector<std::string> names;
  for (size_t n = 1; n <= 9; ++n) {
    std::string a(n, 'k');
    names.push_back(a);
    for (const char *other : {"\xC5\xAB", "\xE6\xAC\x80"}) {
      names.push_back(a.substr(0, n - 1) + other);
      names.push_back(other + a.substr(1));
      std::string all;
      for (size_t i = 0; i < n; ++i) all += other;
      names.push_back(all);
    }
  }
  for (int i = 0; i < 80; ++i) names.push_back("n" + std::to_string(i));
  std::string doc = "<r>", want = "<r #0>";
  for (int round = 0; round < 2; ++round)
    for (const std::string &name : names) {
      doc +=
          "<" + name + "></" + name + "><" + name + " z='1'/><" + name + " y='2'></" + name + ">";
      want += "|<" + Shown(name) + " #0>|<" + Shown(name) + " z=\"1\" #2>|<" + Shown(name) +
              " y=\"2\" #2>";
    }
  std::string mismatched = doc + "<kkk></kk\xC5\xAB></r>";
  std::string mismatchedWant = want + "|<kkk #0>|error 7";
  doc += "</r>";
  for (const Family &f : kFamilies) {
    EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name;
    EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte";
    EXPECT_EQ(StartTags(InFamily(f, mismatched), 0), mismatchedWant) << f.name;
    EXPECT_EQ(StartTags(InFamily(f, mismatched), 1), mismatchedWant) << f.name << ", byte by byte";
  }
}

// The values of a tag with remembered names: plain ones share one copy of
// the tag's text, the others are built alone, in every order, with the
// copy short, middling and longer than the tag window; white space and
// references land on every place in the blocks the tokenizer reads.
TEST(EngineAttributes, RememberedTagValuesAtEveryPlace) {
  struct Piece {
    const char *written, *reported;
  };
  static const Piece kPieces[] = {
      {"\t", " "},
      {"\n", " "},
      {"\r\n", " "},
      {"&#9;", "\\t"},
      {"&amp;", "&"},
      {" ", " "},
      {"\xC3\xA9", "\\xC3\\xA9"},
      {"\"", "\\\""},
      {"'", "'"},
  };
  int bad = 0;
  for (const Family &f : kFamilies)
    for (const Piece &piece : kPieces)
      for (size_t at = 0; at < 70 && bad < 5; ++at) {
        std::string pad(at, 'v');
        // The first tag is remembered; the second and third, one with content
        // and one empty, take its names.
        std::string quote = piece.written[0] == '\'' ? "\"" : "'";
        std::string odd = quote + pad + piece.written + "w" + quote;
        std::string oddValue = pad + piece.reported + "w";
        std::string doc = "<r><e a='1' bb='2' ccc='3'/><e a=" + odd + " bb='x' ccc='" + pad +
                          "'></e><e a='" + pad + "' bb='y' ccc=" + odd + "/></r>";
        std::string want = "<r #0>|<e a=\"1\" bb=\"2\" ccc=\"3\" #6>|<e a=\"" + oddValue +
                           "\" bb=\"x\" ccc=\"" + pad + "\" #6>|<e a=\"" + pad +
                           "\" bb=\"y\" ccc=\"" + oddValue + "\" #6>";
        CountStartTagMisses(f, doc, want, &bad);
      }
  EXPECT_EQ(bad, 0);
}

// Tags after the first of their type whose values, from the first to the end
// of the last, span every length around the blocks they are copied in (32,
// 64 and 256 bytes), each byte different from its neighbours, so that a
// block copied short, long or to the wrong place changes a value.
TEST(EngineAttributes, RememberedTagValuesOfEveryLength) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto text = [](size_t length, size_t seed) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kAlphabet[(seed + i * 7) % (sizeof kAlphabet - 1)];
    return out;
  };
  int bad = 0;
  for (const Family &f : kFamilies)
    for (size_t first = 0; first < 270 && bad < 5; ++first) {
      // Two and three values, the last of them empty or not.
      std::string a = text(first, first), b = text(first % 5, first + 1),
                  c = text(first % 3 == 0 ? 0 : 9, first + 2);
      std::string doc = "<r><e a='1' bb='2' ccc='3'/><e a='" + a + "' bb='" + b + "' ccc='" + c +
                        "'/><e a='" + b + "' bb='" + a + "'/><e a='" + c + "' bb='" + b +
                        "' ccc='" + a + "'>x</e></r>";
      std::string want = "<r #0>|<e a=\"1\" bb=\"2\" ccc=\"3\" #6>|<e a=\"" + a + "\" bb=\"" + b +
                         "\" ccc=\"" + c + "\" #6>|<e a=\"" + b + "\" bb=\"" + a +
                         "\" #4>|<e a=\"" + c + "\" bb=\"" + b + "\" ccc=\"" + a + "\" #6>";
      CountStartTagMisses(f, doc, want, &bad);
    }
  EXPECT_EQ(bad, 0);
}

// As many attributes as a type remembers, and one more; a duplicate at the
// last remembered place and just past it.
TEST(EngineAttributes, RememberedNamesAtTheirLimit) {
  for (const Family &f : kFamilies)
    for (int count :
         {kRecentAttributeNames - 1, kRecentAttributeNames, kRecentAttributeNames + 1}) {
      std::string tag = "<e" + ManyAttributes(count) + "/>";
      std::string line = "<e" + ManyAttributesTrace(count) + " #" + std::to_string(2 * count) + ">";
      std::string doc = "<r>" + tag + tag + tag + "</r>";
      std::string want = "<r #0>|" + line + "|" + line + "|" + line;
      EXPECT_EQ(StartTags(InFamily(f, doc), 0), want) << f.name << ": " << doc;
      EXPECT_EQ(StartTags(InFamily(f, doc), 1), want) << f.name << ", byte by byte: " << doc;
      for (int dup : {count - 1, count}) {
        // The names of the first tag, with a0 again at place dup.
        std::string again = "<e" + ManyAttributes(dup) + " a0='d'" + "/>";
        std::string dupDoc = InFamily(f, "<r>" + tag + again + "</r>");
        EXPECT_EQ(StartTags(dupDoc, 0), "<r #0>|" + line + "|error 8") << f.name << ": " << dupDoc;
        EXPECT_EQ(StartTags(dupDoc, 1), "<r #0>|" + line + "|error 8")
            << f.name << ", byte by byte: " << dupDoc;
      }
    }
}

struct ErrorCase {
  const char *doc;
  int error;
  int column;  // of the place reported, on the first line
};

TEST(EngineAttributes, ValueErrors) {
  static const ErrorCase cases[] = {
      {"<a x='&#0;'/>", ErrBadCharRef, 6},
      {"<a x='ab&#xD800;'/>", ErrBadCharRef, 8},
      {"<a x='&u;'/>", ErrUndefinedEntity, 6},
      {"<!DOCTYPE a []><a x='&u;'/>", ErrUndefinedEntity, 21},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 's'><a x='a&u;'/>",
       ErrUndefinedEntity, 68},
      {"<!DOCTYPE a [<!ENTITY u SYSTEM 'u'>]><a x='&u;'/>", ErrExternalEntityInAttribute, 43},
      // Errors inside replacement text point at the start of the tag.
      {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a x='&e;'/>", ErrRecursiveEntityRef, 32},
      {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a x='&e;'/>", ErrRecursiveEntityRef, 49},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a x='&u;'/>",
       ErrBinaryEntityRef, 75},
      {"<!DOCTYPE a [<!ENTITY l '<'>]><a x='&l;'/>", ErrNotWellFormed, 30},
      {"<!DOCTYPE a [<!ENTITY e '&u;'>]><a x='&e;'/>", ErrUndefinedEntity, 32},
  };
  for (const ErrorCase &c : cases) {
    for (bool handlers : {true, false}) {
      EventLog log;
      Parser *p = handlers ? log.Attach(NewParser()) : NewParser();
      EXPECT_EQ(ParsePiece(p, c.doc, int(strlen(c.doc)), 1), 0) << c.doc;
      EXPECT_EQ(LastError(p), c.error) << c.doc;
      EXPECT_EQ(CurrentLine(p), 1) << c.doc;
      EXPECT_EQ(CurrentColumn(p), c.column) << c.doc;
      FreeParser(p);
    }
  }

  // With declarations that may have been skipped, the reference vanishes.
  EXPECT_EQ(StartTags("<!DOCTYPE a SYSTEM 's'><a x='a&u;b'/>", 0), "<a x=\"ab\" #2>");
}

TEST(EngineAttributes, ArrayGrowsForLargerTags) {
  EventLog log;
  Parser *p = log.Attach(NewParser());
  std::string doc = "<r" + ManyAttributes(17) + "><s" + ManyAttributes(3) + "/></r>";
  ParseTrace(&log, p, doc);
  EXPECT_EQ(LastError(p), ErrNone);
  ASSERT_GE(log.lines.size(), 1u);
  std::string expected = "<r";
  for (int i = 0; i < 17; ++i)
    expected += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  EXPECT_EQ(log.lines[0], expected + ">");
  EXPECT_EQ(log.lines[1], "<s a0=\"0\" a1=\"1\" a2=\"2\">");
  EXPECT_EQ(p->content.attributeCapacity, 17 + 16);
  FreeParser(p);

  // Defaults count towards the room needed.
  EventLog withDefaults;
  p = withDefaults.Attach(NewParser());
  doc = "<!DOCTYPE r [<!ATTLIST r" + std::string(" d0 CDATA 'x' d1 CDATA 'x' d2 CDATA 'x'") +
        ">]><r" + ManyAttributes(14) + "/>";
  ParseTrace(&withDefaults, p, doc);
  EXPECT_EQ(LastError(p), ErrNone);
  EXPECT_EQ(p->content.attributeCapacity, 14 + 3 + 16);
  ASSERT_GE(withDefaults.lines.size(), 2u);
  EXPECT_NE(withDefaults.lines[withDefaults.lines.size() - 2].find(
                "a13=\"13\" d0=\"x\" d1=\"x\" d2=\"x\""),
            std::string::npos);
  FreeParser(p);
}

TEST(EngineAttributes, TenThousandAttributes) {
  const int count = 10000;
  std::string doc = "<r" + ManyAttributes(count) + ">x</r>";
  struct Seen {
    int pairs = 0;
    std::string last;
  } seen;
  HeapMeter heap;
  Parser *p = NewParserWithAllocator(&heap.allocator);
  SetUserContext(p, &seen);
  InstallElementHandlers(
      p,
      [](void *ctx, const char *, const char **atts) {
        Seen *s = static_cast<Seen *>(ctx);
        for (; atts[0]; atts += 2, ++s->pairs) s->last = std::string(atts[0]) + "=" + atts[1];
      },
      nullptr);
  EXPECT_EQ(ParsePiece(p, doc.data(), int(doc.size()), 1), 1);
  EXPECT_EQ(seen.pairs, count);
  EXPECT_EQ(seen.last, "a9999=9999");
  EXPECT_LT(heap.peak, doc.size() * 16);
  FreeParser(p);
}

// A child parser made from a parent that read `prolog`, with `context`,
// reading `text`.
std::string ChildTrace(const std::string &prolog, const char *context, const std::string &text) {
  EventLog log;
  Parser *parent = log.Attach(NewParser());
  EXPECT_EQ(ParsePiece(parent, prolog.data(), int(prolog.size()), 1), 1) << prolog;
  log.lines.clear();
  Parser *child = NewEntityParser(parent, context);
  EXPECT_NE(child, nullptr);
  std::string trace = ParseTrace(&log, child, text);
  FreeParser(child);
  FreeParser(parent);
  return trace;
}

TEST(EngineAttributes, NamesExpandedThroughContextBindings) {
  struct Case {
    const char *prolog;
    const char *context;
    const char *text;
    const char *trace;
  };
  static const Case cases[] = {
      {"<r/>", "=U", "<b><cc:d/>t</b>", "<U!b>|<U!cc:d>|</U!cc:d>|text \"t\"|</U!b>"},
      // The buffer holds the last element expanded; end tags rewrite it.
      {"<r/>", "=U", "<a><bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/><c></c></a>",
       "<U!a>|<U!bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>|"
       "</U!bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>|<U!c>|</U!c>|</U!a>"},
      {"<r/>", "=U",
       "<a><bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb><c/></"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb></a>",
       "<U!a>|<U!bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>|<U!c>|</U!c>|"
       "</U!bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>|</U!a>"},
      {"<r/>", "=", "<b/>", "<b>|</b>"},
      {"<r/>", "=U\f=", "<b/>", "<b>|</b>"},
      // Only element types that a declaration gave a prefix use its binding.
      {"<!DOCTYPE r [<!ELEMENT p:x ANY>]><r/>", "p=V", "<p:x><p:y/><z/></p:x>",
       "<V!x>|<p:y>|</p:y>|<z>|</z>|</V!x>"},
      {"<!DOCTYPE r [<!ATTLIST p:x a CDATA 'd'>]><r/>", "p=V\f=U", "<p:x/><p:y/>",
       "<V!x a=\"d\">|</V!x>|<U!p:y>|</U!p:y>"},
      {"<!DOCTYPE r [<!ELEMENT a:b:c ANY>]><r/>", "a:b=U", "<a:b:c/>", "<U!b:c>|</U!b:c>"},
      {"<!DOCTYPE r [<!ELEMENT p:x ANY>]><r/>", "p=V\fp=W", "<p:x/>", "<W!x>|</W!x>"},
      // Defaults the parent read reach tags without attributes in the child.
      {"<!DOCTYPE r [<!ATTLIST e a CDATA 'd'>]><r/>", "", "<e/><e></e><f/>",
       "<e a=\"d\">|</e>|<e a=\"d\">|</e>|<f>|</f>"},
      // Attribute names are never expanded.
      {"<!DOCTYPE r [<!ELEMENT p:x ANY>]><r/>", "p=V", "<p:x p:a='1'/>", "<V!x p:a=\"1\">|</V!x>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChildTrace(c.prolog, c.context, c.text), c.trace) << c.context << " " << c.text;
}

TEST(EngineAttributes, AllocationFailuresAreReported) {
  const std::string doc = "<!DOCTYPE r [<!ATTLIST r d0 CDATA 'x' d1 NMTOKENS ' y  z'>]><r" +
                          ManyAttributes(20) + "><s" + ManyAttributes(40) + " d1='1  2'/></r>";
  bool completed = false;
  for (uint64_t failFrom = 1; !completed && failFrom < 500; ++failFrom) {
    AllocationLimit limit{nullptr, failFrom, 0, 0};
    Allocator alloc = LimitedAllocator(&limit);
    EventLog log;
    if (Parser *p = NewParserWithAllocator(&alloc)) {
      log.Attach(p);
      ParseTrace(&log, p, doc);
      if (LastError(p) == ErrNone) completed = true;
      else EXPECT_EQ(LastError(p), ErrOutOfMemory) << "failing from " << failFrom;
      FreeParser(p);
    }
    EXPECT_EQ(limit.live, 0) << "failing from " << failFrom;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace sprax
