// Whole documents through the prolog stage: what the document type
// declaration and its internal subset report and record, the errors of the
// prolog with their places, the default handler's view of the prolog, and
// the same results whether a document arrives at once or byte by byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine_prolog_support.h"

namespace prolog_test {
namespace {

struct TraceCase {
  const char *doc;
  std::vector<std::string> events;
};

void ExpectTraces(const std::vector<TraceCase> &cases, const RunOptions &opt = {}) {
  for (const TraceCase &c : cases) {
    Outcome o = RunDoc(c.doc, opt);
    EXPECT_EQ(o.ok, 1) << c.doc << "\n" << o;
    EXPECT_EQ(o.events, c.events) << c.doc << "\n" << o;
    // Suspended after every event, whole and byte by byte.
    for (size_t step : {size_t(0), size_t(1)}) {
      RunOptions suspended = opt;
      suspended.suspend = true;
      suspended.step = step;
      Outcome s = RunDoc(c.doc, suspended);
      EXPECT_EQ(s.ok, 1) << "suspended, step " << step << ": " << c.doc << "\n" << s;
      EXPECT_EQ(s.events, c.events) << "suspended, step " << step << ": " << c.doc << "\n" << s;
    }
  }
}

TEST(PrologNotStandalone, AskedAtEachPlaceDeclarationsMayBeMissing) {
  ExpectTraces({
      // At the system literal and again at the closing ">".
      {"<!DOCTYPE d SYSTEM 'd.dtd'><d/>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d>", "</d>"}},
      {"<!DOCTYPE d PUBLIC '-//A//B' 'd.dtd'><d/>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d>", "</d>"}},
      // The reference made the store incomplete already, so ">" asks no more.
      {"<!DOCTYPE d SYSTEM 'd.dtd' [%p;]><d/>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d>", "</d>"}},
      {"<!DOCTYPE d [%p; %q;]><d/>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d>", "</d>"}},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE d SYSTEM 'd.dtd' [%p;]><d/>",
       {"doctype d", "enddoctype", "<d>", "</d>"}},
      {"<?xml version='1.0' standalone='no'?><!DOCTYPE d SYSTEM 'd.dtd'><d/>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d>", "</d>"}},
      // Nothing can be missing from a complete internal subset.
      {"<!DOCTYPE d [<!ENTITY e 'x'>]><d/>", {"doctype d", "enddoctype", "<d>", "</d>"}},
  });
}

TEST(PrologNotStandalone, RefusalStopsAtThePlaceItWasAsked) {
  struct Case {
    const char *doc;
    Failure failure;
  };
  const Case cases[] = {
      {"<!DOCTYPE d SYSTEM 'd.dtd'><d/>", {ErrNotStandalone, 1, 19}},
      {"<!DOCTYPE d\n [ <!ENTITY e 'x'>\n  %p; ]><d/>", {ErrNotStandalone, 3, 2}},
  };
  for (const Case &c : cases) {
    RunOptions opt;
    opt.notStandaloneAnswer = 0;
    ExpectFailure(RunDoc(c.doc, opt), c.failure, c.doc);
  }
  // Refused only at the closing ">": the first call said yes.
  int calls = 0;
  RunOptions opt;
  opt.handlers = 0;
  opt.setup = [&calls](Parser *p) {
    SetUserContext(p, &calls);
    InstallNotStandaloneHandler(p,
                                [](void *ctx) -> int { return ++*static_cast<int *>(ctx) == 1; });
  };
  ExpectFailure(RunDoc("<!DOCTYPE d SYSTEM 'd.dtd'  ><d/>", opt), {ErrNotStandalone, 1, 28}, "");
  EXPECT_EQ(calls, 2);
}

TEST(PrologEntities, DeclarationsRecordedOnlyWhileTheStoreIsComplete) {
  ExpectTraces({
      // The first declaration is binding.
      {"<!DOCTYPE d [<!ENTITY e 'x'><!ENTITY e 'y'>]><d>&e;</d>",
       {"doctype d", "enddoctype", "<d>", "text \"x\"", "</d>"}},
      // The predefined entities cannot be redeclared, in content or values.
      {"<!DOCTYPE d [<!ENTITY lt 'x'><!ENTITY amp 'y'>]><d a='&lt;&amp;'>&lt;&amp;</d>",
       {"doctype d", "enddoctype", "<d a=\"<&\">", "text \"<&\"", "</d>"}},
      // After "%p;" entities and defaults are not recorded, yet attribute-list
      // and element declarations are still reported; an unknown entity then
      // is no error, since the reference might have declared it.
      {"<!DOCTYPE d [%p; <!ENTITY e 'x'> <!ATTLIST d a CDATA 'v'> <!ELEMENT d EMPTY>]>"
       "<d b='&e;'>&e;</d>",
       {"doctype d", "notstandalone", "attlistdecl d a", "elementdecl d EMPTY", "enddoctype",
        "<d b=\"\">", "</d>"}},
      // Declarations before the reference stay.
      {"<!DOCTYPE d [<!ENTITY e 'x'><!ATTLIST d a CDATA 'v'>%p;<!ATTLIST d b CDATA 'w'>]>"
       "<d>&e;</d>",
       {"doctype d", "attlistdecl d a", "notstandalone", "attlistdecl d a b", "enddoctype",
        "<d a=\"v\">", "text \"x\"", "</d>"}},
      // An external subset makes the store incomplete only at its end, after
      // the internal subset has been read.
      {"<!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY e 'x'>]><d a='&u;'>&e;</d>",
       {"doctype d", "notstandalone", "notstandalone", "enddoctype", "<d a=\"\">", "text \"x\"",
        "</d>"}},
      // Parameter entities are accepted and forgotten.
      {"<!DOCTYPE d [<!ENTITY % p 'x'><!ENTITY % q SYSTEM 'q.ent'>"
       "<!ENTITY % r PUBLIC '-//R//' 'r.ent'>]><d/>",
       {"doctype d", "enddoctype", "<d>", "</d>"}},
      // Replacement text keeps references as written and turns line ends
      // into line feeds; it is expanded where it is used.
      {"<!DOCTYPE d [<!ENTITY f 'z'><!ENTITY e 'x&#38;f;&f;\r\ny'>]><d>&e;</d>",
       {"doctype d", "enddoctype", "<d>", "text \"xzz\\ny\"", "</d>"}},
  });
}

TEST(PrologEntities, UndeclaredEntityIsAnErrorInACompleteStore) {
  // The parameter entity p is not a general entity.
  ExpectFailure(RunDoc("<!DOCTYPE d [<!ENTITY % p 'x'>]><d>&p;</d>"), {ErrUndefinedEntity, 1, 35},
                "");
  ExpectFailure(RunDoc("<!DOCTYPE d [<!ENTITY lt 'x'>]><d>&x;</d>"), {ErrUndefinedEntity, 1, 34},
                "");
}

TEST(PrologEntities, UnparsedEntitiesReported) {
  RunOptions withBase;
  withBase.setup = [](Parser *p) { ASSERT_EQ(SetBaseUri(p, "http://b/"), 1); };
  ExpectTraces(
      {{"<!DOCTYPE d [<!ENTITY u SYSTEM 'u.gif' NDATA gif>]><d/>",
        {"doctype d", "unparsed u (null) \"u.gif\" (null) \"gif\"", "enddoctype", "<d>", "</d>"}},
       {"<!DOCTYPE d [<!ENTITY u PUBLIC '  -//P\r\n  x// ' 'u.gif' NDATA gif>]><d/>",
        {"doctype d", "unparsed u (null) \"u.gif\" \"-//P x//\" \"gif\"", "enddoctype", "<d>",
         "</d>"}},
       // A second declaration of u and one after "%p;" are ignored.
       {"<!DOCTYPE d [<!ENTITY u SYSTEM 'a' NDATA n><!ENTITY u SYSTEM 'b' NDATA m>"
        "%p;<!ENTITY v SYSTEM 'c' NDATA n>]><d/>",
        {"doctype d", "unparsed u (null) \"a\" (null) \"n\"", "notstandalone", "enddoctype", "<d>",
         "</d>"}}});
  ExpectTraces({{"<!DOCTYPE d [<!ENTITY u SYSTEM 'u.gif' NDATA gif>]><d/>",
                 {"doctype d", "unparsed u \"http://b/\" \"u.gif\" (null) \"gif\"", "enddoctype",
                  "<d>", "</d>"}}},
               withBase);
  // Recorded as unparsed: a reference in content is refused.
  ExpectFailure(RunDoc("<!DOCTYPE d [<!ENTITY u SYSTEM 'u.gif' NDATA gif>]><d>&u;</d>"),
                {ErrBinaryEntityRef, 1, 54}, "");
}

TEST(PrologNotations, ReportedWithWhateverIdentifiersTheyHave) {
  ExpectTraces({
      {"<!DOCTYPE d [<!NOTATION n PUBLIC '  -//A  B// '>]><d/>",
       {"doctype d", "notation n (null) (null) \"-//A B//\"", "enddoctype", "<d>", "</d>"}},
      {"<!DOCTYPE d [<!NOTATION n SYSTEM 's'>]><d/>",
       {"doctype d", "notation n (null) \"s\" (null)", "enddoctype", "<d>", "</d>"}},
      {"<!DOCTYPE d [<!NOTATION n PUBLIC 'p' 's'><!NOTATION m PUBLIC 'q'>]><d/>",
       {"doctype d", "notation n (null) \"s\" \"p\"", "notation m (null) (null) \"q\"",
        "enddoctype", "<d>", "</d>"}},
  });
}

// Reported at the token after which nothing of the declaration is left to
// read, as an event without text of its own.
struct SeenEvents {
  Parser *parser = nullptr;
  std::vector<int> counts;
  std::vector<int64_t> indexes;
};

void NoteEvent(void *ctx) {
  SeenEvents *s = static_cast<SeenEvents *>(ctx);
  s->counts.push_back(CurrentByteCount(s->parser));
  s->indexes.push_back(CurrentByteIndex(s->parser));
}

TEST(PrologNotations, DeclarationReportsHaveNoByteCount) {
  SeenEvents seen;
  RunOptions opt;
  opt.handlers = 0;
  opt.setup = [&seen](Parser *p) {
    seen.parser = p;
    SetUserContext(p, &seen);
    InstallUnparsedEntityDeclHandler(p, [](void *ctx, const char *, const char *, const char *,
                                           const char *, const char *) { NoteEvent(ctx); });
    InstallNotationDeclHandler(p, [](void *ctx, const char *, const char *, const char *,
                                     const char *) { NoteEvent(ctx); });
  };
  std::string doc =
      "<!DOCTYPE d [<!ENTITY u SYSTEM 'u' NDATA n><!NOTATION n SYSTEM 's'>"
      "<!NOTATION m PUBLIC 'p'>]><d/>";
  ASSERT_EQ(RunDoc(doc, opt).ok, 1);
  EXPECT_EQ(seen.counts, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(seen.indexes, (std::vector<int64_t>{int64_t(doc.find("n>")), int64_t(doc.find("'s'")),
                                                int64_t(doc.find(">]"))}));
}

TEST(PrologErrors, MessageAndPlace) {
  struct Case {
    const char *doc;
    Failure failure;
  };
  const Case cases[] = {
      {"", {ErrNoElementFound, 1, 0}},
      {"  \n ", {ErrNoElementFound, 2, 1}},
      {"<!DOCTYPE d", {ErrNoElementFound, 1, 11}},
      {"<!DOCTYPE d [<!ENTITY e 'x'>]>", {ErrNoElementFound, 1, 30}},
      {"<!DOCTYPE d SYSTEM 'd.d", {ErrUnclosedToken, 1, 19}},
      {"<!-- never closed", {ErrUnclosedToken, 1, 0}},
      {"<!DOCTYPE d [\xC3", {ErrPartialChar, 1, 13}},
      {"<!DOCTYPE d [ & ]><d/>", {ErrNotWellFormed, 1, 14}},
      {"<!FOO x><d/>", {ErrSyntax, 1, 0}},
      {"<!FOO><d/>", {ErrNotWellFormed, 1, 5}},
      {"<!DOCTYPE d PUBLIC 'p'><d/>", {ErrSyntax, 1, 22}},
      {"<!DOCTYPE d [ <![INCLUDE[ ]]> ]><d/>", {ErrSyntax, 1, 14}},
      {"<!DOCTYPE d><!DOCTYPE d><d/>", {ErrSyntax, 1, 12}},
      {" <?xml version='1.0'?><d/>", {ErrMisplacedXmlPi, 1, 1}},
      {"<!DOCTYPE d [<?xml version='1.0'?>]><d/>", {ErrMisplacedXmlPi, 1, 13}},
      {"%p;<d/>", {ErrIllegalParamEntityRef, 1, 0}},
      {"<!DOCTYPE d [<!ENTITY x %pe;>]><d/>", {ErrIllegalParamEntityRef, 1, 24}},
      // A tab is no public identifier character, wherever the literal is.
      {"<!DOCTYPE d PUBLIC 'a\tb' 's'><d/>", {ErrSyntax, 1, 21}},
      {"<!DOCTYPE d [<!ENTITY e PUBLIC 'a\tb' 's'>]><d/>", {ErrSyntax, 1, 33}},
      {"<!DOCTYPE d [\n<!NOTATION n PUBLIC 'ok\tno'>]><d/>", {ErrSyntax, 2, 23}},
      {"<!DOCTYPE d [<!ELEMENT d EMPTY><!ELEMENT d ANY>]><d/>", {ErrDuplicateElementDecl, 1, 41}},
      {"<!DOCTYPE d [<!ENTITY e '%p;'>]><d/>", {ErrSyntax, 1, 25}},
      {"<!DOCTYPE d [<!ENTITY e '&#0;'>]><d/>", {ErrBadCharRef, 1, 25}},
      {"<!DOCTYPE d [\n\n<!ATTLIST d a CDATA 'x<y'>]><d/>", {ErrNotWellFormed, 3, 22}},
      {"<!DOCTYPE d [<!ATTLIST d a CDATA '&u;'>]><d/>", {ErrUndefinedEntity, 1, 34}},
      // A refused declaration also stops the parse when it would be ignored.
      {"<!DOCTYPE d [<!ENTITY e 'x'><!ENTITY e '&#xD800;'>]><d/>", {ErrBadCharRef, 1, 40}},
      {"<!DOCTYPE d [%p;<!ATTLIST d a CDATA '<'>]><d/>", {ErrNotWellFormed, 1, 37}},
      {"<d/><!DOCTYPE d>", {ErrJunkAfterDocElement, 1, 4}},
  };
  for (const Case &c : cases) {
    ExpectFailure(RunDoc(c.doc), c.failure, c.doc);
    ExpectFailure(RunByteByByte(c.doc), c.failure, std::string("byte by byte: ") + c.doc);
  }
}

// A prolog that meets every role action.
const char *const RichProlog =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<!-- before -->\n"
    "<?app before?>\n"
    "<!DOCTYPE doc PUBLIC '-//Sprax//Test//EN' 'doc.dtd' [\n"
    "  <!ENTITY e 'entity &amp; text'>\n"
    "  <!ENTITY ext PUBLIC '-//Ext//' 'ext.xml'>\n"
    "  <!ENTITY pic SYSTEM 'pic.png' NDATA png>\n"
    "  <!ENTITY % pe 'ignored'>\n"
    "  <!NOTATION png PUBLIC '-//PNG//'>\n"
    "  <!NOTATION gif SYSTEM 'gif.exe'>\n"
    "  <!ELEMENT doc (head?, (item | note)*, foot+)>\n"
    "  <!ELEMENT item (#PCDATA | b)*>\n"
    "  <!ELEMENT b EMPTY>\n"
    "  <!ATTLIST doc id ID #REQUIRED\n"
    "                kind (a|b|c) 'a'\n"
    "                img ENTITY #IMPLIED\n"
    "                fmt NOTATION (png|gif) #IMPLIED\n"
    "                ver CDATA #FIXED ' 1.0 '>\n"
    "  <?app inside?>\n"
    "  <!-- inside -->\n"
    "  %pe;\n"
    "  <!ATTLIST item n NMTOKEN '  x  '>\n"
    "]>\n"
    "<!-- after -->\n";

TEST(PrologDefaultHandler, AloneItSeesTheWholePrologAsWritten) {
  std::string doc = std::string(RichProlog) + "<doc id='i'><item>&e;</item></doc>\n";
  RunOptions opt;
  opt.handlers = HDefault;
  // References to internal entities as written too.
  opt.setup = [](Parser *p) { SetEntityExpansion(p, 0); };
  Outcome o = RunDoc(doc, opt);
  ASSERT_EQ(o.ok, 1) << o;
  ASSERT_EQ(o.events.size(), 1u) << o;
  EXPECT_EQ(o.events[0], "default \"" + sprax_test::Escape(doc.data(), doc.size()) + "\"");
  // A byte-order mark is the one part it never sees.
  o = RunDoc("\xEF\xBB\xBF" + doc, opt);
  ASSERT_EQ(o.events.size(), 1u) << o;
  EXPECT_EQ(o.events[0], "default \"" + sprax_test::Escape(doc.data(), doc.size()) + "\"");
}

TEST(PrologDefaultHandler, TakesWhatNoOtherHandlerTakes) {
  RunOptions opt;
  opt.handlers = HDefault | HComment | HDoctype;
  Outcome o = RunDoc("<?xml version='1.0'?><?pi x?><!--c--><!DOCTYPE d [%p;]><d/>", opt);
  ASSERT_EQ(o.ok, 1) << o;
  // The document type name goes to both handlers.
  EXPECT_EQ(o.events,
            (std::vector<std::string>{"default \"<?xml version='1.0'?><?pi x?>\"", "comment \"c\"",
                                      "default \"<!DOCTYPE \"", "doctype d", "default \"d [%p;]\"",
                                      "enddoctype", "default \"><d/>\""}));
}

TEST(PrologTrace, RichPrologReportsEveryDeclaration) {
  std::string doc = std::string(RichProlog) + "<doc id='i'><item>&e;</item></doc>";
  Outcome o = RunDoc(doc);
  ASSERT_EQ(o.ok, 1) << o;
  EXPECT_EQ(
      o.events,
      (std::vector<std::string>{
          "comment \" before \"", "pi app \"before\"", "doctype doc", "notstandalone",
          "unparsed pic (null) \"pic.png\" (null) \"png\"",
          "notation png (null) (null) \"-//PNG//\"", "notation gif (null) \"gif.exe\" (null)",
          "elementdecl doc ( head? , ( item | note )* , foot+ )", "elementdecl item ( #PCDATA b )*",
          "elementdecl b EMPTY", "attlistdecl doc id kind img fmt ver", "pi app \"inside\"",
          "comment \" inside \"", "notstandalone", "attlistdecl item n", "enddoctype",
          "comment \" after \"", "<doc id=\"i\" kind=\"a\" ver=\" 1.0 \">",
          // Declared after "%pe;": no default.
          "<item>", "text \"entity & text\"", "</item>", "</doc>"}));
}

// Documents covering the prolog, the internal subset and content, good and
// bad; each must give the same outcome however it is cut.
const char *const FeedDocuments[] = {
    "<d/>",
    "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<d>x</d>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><d a='\xE9'>\xE9\xFF</d>",
    "<!DOCTYPE d [<!ENTITY e 'x'>]><d/>",
    "<!DOCTYPE d [<!ENTITY e 'x'><!ENTITY e 'y'>]><d>&e;</d>",
    "<!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY % p 'v'> %p; <!ENTITY e 'x'>]><d>&e;</d>",
    "<!DOCTYPE d [\r\n<!ELEMENT d (a,(b|c)*)+>\r<!ELEMENT a (#PCDATA|b)*>\n"
    "<!ATTLIST d x CDATA #IMPLIED y NMTOKENS ' p  q ' z (u|v) 'u'>]>\n<d><a>t&#x4E2D;</a></d>",
    "<!DOCTYPE d [<!NOTATION n PUBLIC 'p'><!ENTITY u SYSTEM 'u' NDATA n>]><d/>",
    "<!DOCTYPE d [<!ELEMENT d (a|b,c)>]><d/>",
    "<!DOCTYPE d [<!ELEMENT d EMPTY><!ELEMENT d ANY>]><d/>",
    "<!DOCTYPE d SYSTEM 'd.d",
    "<!DOCTYPE d [<!ENTITY e '%p;'>]><d/>",
    "<!-- c --><?p d?>\n<d>\n<e a='1'\n b='2'/>text<![CDATA[<x>]]></d>\n<!-- after -->",
    "<d></e>",
    "<d>&lt;&#233;\xE4\xB8\xAD</d>   \n  ",
    "<?xml version='1.0' encoding='x-unknown'?><d/>",
    "<!DOCTYPE d [ <!ATTLIST d a CDATA '&#x10000;'> ]><d/>",
};

TEST(PrologFeeding, ByteByByteGivesTheSameOutcomeAsAtOnce) {
  for (unsigned handlers : {unsigned(HAll), unsigned(HAll | HDefault), unsigned(HDefault)}) {
    for (const char *doc : FeedDocuments) {
      RunOptions opt;
      opt.handlers = handlers;
      EXPECT_EQ(RunDoc(doc, opt), RunByteByByte(doc, opt)) << doc << " handlers " << handlers;
    }
  }
}

TEST(PrologFeeding, EveryCutInTwoPiecesGivesTheSameOutcome) {
  for (const char *doc : FeedDocuments) {
    std::string text(doc);
    Outcome whole = RunDoc(text);
    for (size_t cut = 1; cut < text.size(); ++cut) {
      EventLog log;
      Parser *p = NewParser();
      ASSERT_NE(p, nullptr);
      Install(&log, p, HAll);
      int ok = ParsePiece(p, text.data(), int(cut), 0) &&
               ParsePiece(p, text.data() + cut, int(text.size() - cut), 1);
      Outcome o = Finish(&log, p, ok);
      FreeParser(p);
      EXPECT_EQ(o, whole) << doc << " cut at " << cut;
    }
  }
}

TEST(PrologMemory, EveryAllocationFailureStopsCleanly) {
  std::string doc = std::string(RichProlog) + "<doc id='i'><item>&e;</item></doc>";
  bool succeeded = false;
  for (uint64_t failFrom = 1; !succeeded && failFrom < 2000; ++failFrom) {
    AllocationLimit limit{nullptr, failFrom, 0, 0};
    Allocator alloc = LimitedAllocator(&limit);
    EventLog log;
    Parser *p = NewParserWithAllocator(&alloc);
    if (p) {
      Install(&log, p, HAll | HDefault);
      // Small pieces make the parser hold tails and grow its store too.
      int ok = 1;
      for (size_t i = 0; ok && i < doc.size(); i += 7)
        ok = ParsePiece(p, doc.data() + i, int(std::min<size_t>(7, doc.size() - i)), 0);
      if (ok) ok = ParsePiece(p, nullptr, 0, 1);
      if (ok) {
        succeeded = true;
      } else {
        EXPECT_EQ(LastError(p), ErrOutOfMemory) << "failing from request " << failFrom;
      }
      FreeParser(p);
    }
    EXPECT_EQ(limit.live, 0) << "failing from request " << failFrom;
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace prolog_test
