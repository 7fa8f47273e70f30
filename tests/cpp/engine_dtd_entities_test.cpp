// Parameter entities and the external subset, read when the mode asks for
// it: every document whole, and cut in two at every byte (its external
// texts cut at the same place), must give the same trace.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/support.h"

namespace {

using sprax::Parser;
using sprax_test::EventLog;

// Each test runs a document through a parser whose events go into an EventLog and compares the
// log's trace, a string of events joined by bars, with an expected one. When the parser asks for
// an external text, ReadKnownText looks it up in the Texts behind the log's hookData and feeds it
// to a child parser, which can ask for further texts in the same way. The mode, the hook and its
// data are set before the first byte is fed. Further tests cover expansion, nesting depth, UTF-16
// input and a child parser that is fed too late.
constexpr int kNever = 0, kNotStandalone = 1, kAlways = 2;

// The external texts a case's handler can read, by system id, and how
// they are fed.
struct Texts {
  // A system id missing here stands for a text that can't be had, as with gone.dtd, whose case
  // still ends without an error.
  std::map<std::string, std::string> bySystemId;
  size_t cut = 0;  // 0: whole; else two pieces cut here (where the text is longer)
};

// Feeds text to p in one piece, or in two cut at `cut` and an empty final
// one; true when the parser took it all.
bool FeedCut(Parser *p, const std::string &text, size_t cut) {
  // A cut at or past the end would leave an empty second piece, so the text goes in whole as the
  // final piece. With a cut of 20, a text of 18 bytes is fed once and one of 50 bytes as 20 and
  // 30.
  if (cut == 0 || cut >= text.size()) return sprax::ParsePiece(p, text.data(), int(text.size()), 1);
  // The chain stops at the first refused piece, so LastError still tells of that failure. The last
  // call brings no bytes and only marks the end, so errors about unfinished input can come as late
  // as there.
  return sprax::ParsePiece(p, text.data(), int(cut), 0) &&
         sprax::ParsePiece(p, text.data() + cut, int(text.size() - cut), 0) &&
         sprax::ParsePiece(p, nullptr, 0, 1);
}

// Reads a text the case knows through a new entity parser; a text it does
// not know is not read, and the handler says so by making no parser.
int ReadKnownText(EventLog *log, Parser *parser, const char *context, const char *,
                  const char *systemId, const char *) {
  // hookData must point to a Texts that lives until the parse is over, since each request reads it
  // again.
  Texts *texts = static_cast<Texts *>(log->hookData);
  auto found = texts->bySystemId.find(systemId ? systemId : "");
  // Returning 1 without making a parser lets the document go on with its DTD incomplete, whereas 0
  // would make the request fail.
  if (found == texts->bySystemId.end()) return 1;
  Parser *child = sprax::NewEntityParser(parser, context);
  // Unlike an unknown text, this counts as a failure, and the line in the trace tells it apart
  // from an error within the text.
  if (!child) {
    log->Add("no entity parser");
    return 0;
  }
  // This call can re-enter the function: while r.dtd is being fed, %mod; asks for mod.ent, which
  // gets a child of its own and the same cut.
  bool ok = FeedCut(child, found->second, texts->cut);
  // The position must be read before the child is freed. Nested failures are logged from the
  // inside out: h.ent gives error 2 at 1:14, then r.dtd gives 21 at 1:28, where %h; starts with
  // columns counted from 0, and the document itself ends with 21.
  if (!ok)
    log->Add("entity error " + std::to_string(sprax::LastError(child)) + " at " +
             std::to_string(sprax::CurrentLine(child)) + ":" +
             std::to_string(sprax::CurrentColumn(child)));
  sprax::FreeParser(child);
  // A false result becomes 0, and the parser that asked then stops with error 21.
  return ok;
}

// Runs one document with the same cut for it and its external texts, and returns the trace, with
// the error number at its end if parsing failed. Texts comes by value, so setting the cut leaves
// the caller's copy alone and the address given to the log stays good for the whole parse.
std::string ParseWithTexts(const std::string &doc, Texts texts, int mode, size_t cut) {
  EventLog log;
  Parser *p = log.Attach(sprax::NewParser());
  EXPECT_TRUE(sprax::SetParamEntityMode(p, mode));
  texts.cut = cut;
  log.hookData = &texts;
  log.externalHook = ReadKnownText;
  bool ok = FeedCut(p, doc, cut);
  std::string trace = log.Trace();
  // The events before the failure stay in the trace, so a cut that changes how much is reported
  // before an error is noticed too.
  if (!ok) trace += "|error " + std::to_string(sprax::LastError(p));
  sprax::FreeParser(p);
  return trace;
}

// The trace is the exact text expected from an uncut run, including any error suffix. An external
// text that a case leaves out of its map is requested but not read.
struct Case {
  const char *what;
  int mode;
  std::string doc;
  std::map<std::string, std::string> texts;
  std::string trace;
};

// Only the lines that matter to these cases: content, references asked
// for, declarations of attributes.
const Case kCases[] = {
    {"internal parameter entity declares an entity and a default",
     kAlways,
     "<!DOCTYPE r [<!ENTITY % decls '<!ENTITY e \"E\"><!ATTLIST r a CDATA \"d\">'>%decls;]>"
     "<r>&e;</r>",
     {},
     "doctype r|attlistdecl r a|enddoctype|<r a=\"d\">|text \"E\"|</r>"},
    {"never reads nothing, as before",
     kNever,
     "<!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY % decls '<!ENTITY e \"E\">'>%decls;]><r>&e;</r>",
     {{"r.dtd", "<!ENTITY e 'X'>"}},
     "doctype r|notstandalone|notstandalone|enddoctype|<r>|</r>"},
    {"notstandalone with standalone='yes' reads nothing",
     kNotStandalone,
     "<?xml version='1.0' standalone='yes'?><!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<!ATTLIST r a CDATA 'x'>"}},
     "doctype r|enddoctype|<r>|</r>"},
    {"notstandalone without standalone reads the external subset",
     kNotStandalone,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<!ATTLIST r a CDATA 'x'>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|attlistdecl r a|enddoctype|"
     "<r a=\"x\">|</r>"},
    {"external subset: text declaration, entities, defaults, sections three deep, a reference in "
     "a declaration",
     kAlways,
     "<!DOCTYPE r PUBLIC '-//t//r' 'r.dtd'><r>&e;&f;</r>",
     {{"r.dtd",
       "<?xml version='1.0' encoding='UTF-8'?>\n"
       "<!ENTITY % on 'INCLUDE'><!ENTITY % off 'IGNORE'>\n"
       "<!ENTITY % model '(#PCDATA)'>\n"
       "<![%on;[ <![ INCLUDE [ <![%on;[ <!ENTITY e 'deep'> ]]> ]]>\n"
       "  <![%off;[ <!ENTITY f 'ignored'> <![ nested [ ]]> <!bad ]]> ]]>\n"
       "<!ENTITY f 'F'>\n"
       "<!ELEMENT r %model;>\n"
       "<!ATTLIST r a CDATA 'x'>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" \"-//t//r\"|elementdecl r ( #PCDATA "
     ")*|"
     "attlistdecl r a|enddoctype|<r a=\"x\">|text \"deepF\"|</r>"},
    {"the internal subset binds first",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY e 'internal'><!ATTLIST r a CDATA 'in'>]><r>&e;</r>",
     {{"r.dtd", "<!ENTITY e 'external'><!ATTLIST r a CDATA 'ex' b CDATA 'bx'>"}},
     "doctype r|notstandalone|attlistdecl r a|extref (null) (null) \"r.dtd\" (null)|attlistdecl r "
     "a b|"
     "enddoctype|<r a=\"in\" b=\"bx\">|text \"internal\"|</r>"},
    {"external parameter entities between declarations, and referenced from the internal "
     "subset",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY % more SYSTEM 'more.ent'>%more;]><r>&e;&g;</r>",
     {{"r.dtd", "<!ENTITY % mod SYSTEM 'mod.ent'>%mod;<!ENTITY g 'G'>"},
      {"more.ent", "<![IGNORE[<!ENTITY e 'no'>]]><!ENTITY e 'E'>"},
      {"mod.ent", "<?xml encoding='UTF-8'?><!ENTITY g 'first'>"}},
     "doctype r|notstandalone|extref (null) (null) \"more.ent\" (null)|extref (null) (null) "
     "\"r.dtd\" (null)|"
     "extref (null) (null) \"mod.ent\" (null)|enddoctype|<r>|text \"Efirst\"|</r>"},
    {"an external parameter entity inside a declaration",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<!ENTITY % m SYSTEM 'm.ent'><!ATTLIST r %m; b CDATA 'y'>"},
      {"m.ent", "<?xml encoding='UTF-8'?>a CDATA 'x'"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|"
     "extref (null) (null) \"m.ent\" (null)|attlistdecl r a b|enddoctype|<r a=\"x\" b=\"y\">|</r>"},
    {"a parameter entity in an entity value of the external subset",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>",
     {{"r.dtd", "<!ENTITY % part 'middle'><!ENTITY e 'a %part; b'>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|enddoctype|<r>|"
     "text \"a middle b\"|</r>"},
    {"an external parameter entity in an entity value, its text declaration left out",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>",
     {{"r.dtd", "<!ENTITY % v SYSTEM 'v.ent'><!ENTITY % w 'deep'><!ENTITY e 'a %v; b'>"},
      {"v.ent", "<?xml encoding='UTF-8'?>mid&#x41;%w;"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|"
     "extref (null) (null) \"v.ent\" (null)|enddoctype|<r>|text \"a midAdeep b\"|</r>"},
    {"a standalone document may not use an entity declared outside its internal subset",
     kAlways,
     "<?xml version='1.0' standalone='yes'?><!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY i 'I'>]>"
     "<r>&i;&e;</r>",
     {{"r.dtd", "<!ENTITY e 'E'>"}},
     "doctype r|extref (null) (null) \"r.dtd\" (null)|enddoctype|<r>|text \"I\"|error 22"},
    {"a missing external subset leaves the DTD incomplete: no error",
     kAlways,
     "<!DOCTYPE r SYSTEM 'gone.dtd'><r>&e;</r>",
     {},
     "doctype r|notstandalone|extref (null) (null) \"gone.dtd\" (null)|notstandalone|enddoctype|"
     "<r>|</r>"},
    {"the whole DTD read, an entity declared nowhere is an error",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r>&nowhere;</r>",
     {{"r.dtd", "<!ENTITY e 'E'>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|enddoctype|<r>|error 11"},
    {"a parameter entity that references itself",
     kAlways,
     "<!DOCTYPE r [<!ENTITY % self '&#37;self;'>%self;]><r/>",
     {},
     "doctype r|error 12"},
    {"a reference inside a declaration of the internal subset",
     kAlways,
     "<!DOCTYPE r [<!ENTITY % m '(#PCDATA)'><!ELEMENT r %m;>]><r/>",
     {},
     "doctype r|error 10"},
    {"internal text must hold whole declarations",
     kAlways,
     "<!DOCTYPE r [<!ENTITY % half '<!ENTITY e'>%half; 'x'>]><r/>",
     {},
     "doctype r|error 2"},
    {"an external parameter entity must hold whole declarations",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<!ENTITY % h SYSTEM 'h.ent'>%h;>"}, {"h.ent", "<!ENTITY e 'x'"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|"
     "extref (null) (null) \"h.ent\" (null)|entity error 2 at 1:14|entity error 21 at 1:28|"
     "error 21"},
    {"no conditional section in the internal subset",
     kAlways,
     "<!DOCTYPE r [<![INCLUDE[]]>]><r/>",
     {},
     "doctype r|error 2"},
    {"a misplaced text declaration in the external subset",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<!ENTITY e 'x'><?xml version='1.0'?>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|entity error 17 at 1:15|error "
     "21"},
    {"an unclosed IGNORE section",
     kAlways,
     "<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
     {{"r.dtd", "<![IGNORE[ <![ ]]>"}},
     "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|entity error 5 at 1:18|error "
     "21"},
};

// Parameter entities eight times as large at each of seven levels: the
// budget stops them long before their 2^21 references are read.
std::string PeBomb() {
  // The lowest level holds only spaces, which are allowed between declarations, so the expansion
  // would be well formed and size alone is what stops it.
  std::string doc = "<!DOCTYPE r [<!ENTITY % l0 '                                '>\n";
  for (int level = 1; level <= 7; ++level) {
    doc += "<!ENTITY % l" + std::to_string(level) + " '";
    // The character reference &#37; turns into a percent sign when the value is declared, so l1 is
    // stored as eight times %l0; and expanded only when l1 itself is referenced. A bare %l0; here
    // would be a reference inside a declaration, which the internal subset does not allow.
    for (int i = 0; i < 8; ++i) doc += "&#37;l" + std::to_string(level - 1) + ";";
    doc += "'>\n";
  }
  // Only this reference sets off the expansion; the declarations before it just store short
  // values.
  return doc + "%l7;]><r/>";
}

// The error has to come before enddoctype is reported, and at the same point in the trace however
// the input is split. Stepping by 37 bytes samples the cuts, as each run spends the budget again.
TEST(DtdEntities, ABombIsStoppedByTheBudget) {
  std::string doc = PeBomb();
  std::string whole = ParseWithTexts(doc, Texts{}, kAlways, 0);
  EXPECT_EQ(whole, "doctype r|error 25");
  for (size_t cut = 1; cut < doc.size(); cut += 37)
    ASSERT_EQ(ParseWithTexts(doc, Texts{}, kAlways, cut), whole) << "cut at " << cut;
}

TEST(DtdEntities, NestingIsBounded) {
  // Each entity references the next between declarations; the last one
  // declares an entity, which a document nested less deeply reads.
  auto chain = [](int length) {
    std::string doc = "<!DOCTYPE r [";
    // For a length of 2 this makes p0 hold %p1; and p1 hold %p2;, while p2, added after the loop,
    // declares e. All of them are still open when the innermost is read.
    for (int i = 0; i < length; ++i)
      doc += "<!ENTITY % p" + std::to_string(i) + " '&#37;p" + std::to_string(i + 1) + ";'>";
    doc += "<!ENTITY % p" + std::to_string(length) + " '<!ENTITY e \"E\">'>";
    return doc + "%p0;]><r>&e;</r>";
  };
  // A length of 1000 opens p0 to p1000, which is 1001 entities inside one another, and the text E
  // proves that the innermost was read. The limit therefore lies somewhere above 1001 and at or
  // below the 1101 of the next check.
  EXPECT_EQ(ParseWithTexts(chain(1000), Texts{}, kAlways, 0),
            "doctype r|enddoctype|<r>|text \"E\"|</r>");
  EXPECT_EQ(ParseWithTexts(chain(1100), Texts{}, kAlways, 0), "doctype r|error 24");
}

TEST(DtdEntities, ExternalSubsetInUtf16WithAnIgnoreSection) {
  // The first three bytes are U+FEFF in UTF-8 and become the byte order mark once reencoded. The
  // ignored section holds a non-ASCII letter and a nested opening, so its first ]]> closes only
  // the inner one; ending there would leave a stray ]]> before the declaration of e.
  std::string utf8 =
      "\xEF\xBB\xBF<?xml encoding='UTF-16'?><![IGNORE[ <!ENTITY e 'no \xC3\xA9'> <![ ]]> ]]>"
      "<!ENTITY e 'caf\xC3\xA9'>";
  std::string utf16;
  ASSERT_TRUE(sprax_test::Reencode(sprax_test::EncodeUtf16LeChar, utf8, &utf16));
  const std::string doc = "<!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>";
  const std::string expected =
      "doctype r|notstandalone|extref (null) (null) \"r.dtd\" (null)|"
      "enddoctype|<r>|text \"caf\\xC3\\xA9\"|</r>";
  // A cut of 0 feeds the text whole. The odd cuts split a two-byte code unit, so the parser has to
  // keep half a character until the next piece comes.
  for (size_t cut = 0; cut < utf16.size(); ++cut) {
    EventLog log;
    Parser *p = log.Attach(sprax::NewParser());
    ASSERT_TRUE(sprax::SetParamEntityMode(p, kAlways));
    Texts texts{{{"r.dtd", utf16}}, cut};
    log.hookData = &texts;
    log.externalHook = ReadKnownText;
    // The document is fed in one piece here, so only the cut in the external text can change the
    // trace.
    EXPECT_TRUE(sprax::ParsePiece(p, doc.data(), int(doc.size()), 1));
    ASSERT_EQ(log.Trace(), expected) << "cut at " << cut;
    sprax::FreeParser(p);
  }
}

TEST(DtdEntities, AParserKeptAfterItsRequestReadsNothing) {
  // The handler keeps the parser it made for the external subset and feeds
  // it only after the document has gone on.
  EventLog log;
  Parser *p = log.Attach(sprax::NewParser());
  ASSERT_TRUE(sprax::SetParamEntityMode(p, kAlways));
  // Static, because the lambda captures nothing and could not reach an ordinary local variable.
  static Parser *kept;
  // A static keeps its value if the test is run again in the same process, so the check for null
  // below needs this reset.
  kept = nullptr;
  log.externalHook = [](EventLog *, Parser *parser, const char *context, const char *, const char *,
                        const char *) {
    kept = sprax::NewEntityParser(parser, context);
    // The request counts as handled although nothing was read, so the document runs to its end and
    // &e; is no error.
    return 1;
  };
  const std::string doc = "<!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>";
  EXPECT_TRUE(sprax::ParsePiece(p, doc.data(), int(doc.size()), 1));
  ASSERT_NE(kept, nullptr);
  const std::string text = "<!ENTITY e 'late'>";
  // The text is a well-formed declaration, so the refusal comes from the late moment and not from
  // what is fed.
  EXPECT_FALSE(sprax::ParsePiece(kept, text.data(), int(text.size()), 1));
  EXPECT_EQ(sprax::LastError(kept), sprax::ErrExternalEntityHandling);
  // The parent goes first, so freeing the kept child must not depend on a living parent.
  sprax::FreeParser(p);
  sprax::FreeParser(kept);
  // Outside a request a null context still makes a parser of content.
  Parser *top = sprax::NewParser();
  Parser *content = sprax::NewEntityParser(top, nullptr);
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(sprax::ParsePiece(content, "<a/>", 4, 1));
  sprax::FreeParser(content);
  sprax::FreeParser(top);
}

TEST(DtdEntities, WholeAndCutAtEveryByte) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Texts texts{c.texts, 0};
    // The uncut trace is checked against the expected one first and then serves as the reference
    // for each cut, so a wrong expectation shows up once and not again at every byte.
    std::string whole = ParseWithTexts(c.doc, texts, c.mode, 0);
    EXPECT_EQ(whole, c.trace);
    // The cut reaches the external texts as well; one no longer than the cut is read whole.
    for (size_t cut = 1; cut < c.doc.size(); ++cut) {
      ASSERT_EQ(ParseWithTexts(c.doc, texts, c.mode, cut), whole) << "cut at " << cut;
    }
    // The external texts cut at every byte, the document whole.
    size_t longest = 0;
    // Stays 0 for a case without external texts, and the loop below then does not run.
    for (const auto &t : c.texts) longest = std::max(longest, t.second.size());
    for (size_t cut = 1; cut < longest; ++cut) {
      EventLog log;
      // The parser is set up by hand because ParseWithTexts would cut the document at the same
      // place.
      Parser *p = log.Attach(sprax::NewParser());
      ASSERT_TRUE(sprax::SetParamEntityMode(p, c.mode));
      Texts cutTexts{c.texts, cut};
      log.hookData = &cutTexts;
      log.externalHook = ReadKnownText;
      bool ok = sprax::ParsePiece(p, c.doc.data(), int(c.doc.size()), 1);
      std::string trace = log.Trace();
      // The suffix must have the form ParseWithTexts gives it, or failing cases would never match
      // the reference.
      if (!ok) trace += "|error " + std::to_string(sprax::LastError(p));
      sprax::FreeParser(p);
      ASSERT_EQ(trace, whole) << "external texts cut at " << cut;
    }
  }
}

}  // namespace
