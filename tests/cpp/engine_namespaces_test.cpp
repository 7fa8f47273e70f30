// Namespace-aware parsing: scoping of bindings, expanded names of elements
// and attributes, declarations defaulted from the DTD, bindings carried into
// external entities, every rule's error at its place, and memory that
// follows the bindings in scope. Every document is read whole and split at
// every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/parser.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::EventLog;
using sprax_test::HeapMeter;

// '^' keeps expanded names readable in a trace, whose lines '|' separates.
constexpr char kSeparator = '^';

// External entities are read from `texts` by system id, in pieces of `step`
// bytes; their reference lines are left out of the trace, since the order of
// a context's items is not part of its meaning.
struct Reader {
  std::vector<std::pair<std::string, std::string>> texts;
  size_t step = 0;

  static int Read(EventLog *log, Parser *parser, const char *context, const char *,
                  const char *systemId, const char *) {
    Reader *reader = static_cast<Reader *>(log->hookData);
    log->lines.pop_back();
    for (auto &entry : reader->texts) {
      if (!systemId || entry.first != systemId) continue;
      Parser *child = NewEntityParser(parser, context);
      if (!child) return 0;
      const std::string &text = entry.second;
      size_t step = reader->step ? reader->step : text.size() + 1;
      bool ok = true;
      for (size_t at = 0; ok && at < text.size(); at += step)
        ok = ParsePiece(child, text.data() + at, int(std::min(step, text.size() - at)), 0);
      if (ok) ok = ParsePiece(child, nullptr, 0, 1);
      if (!ok) log->Add("child error " + std::to_string(LastError(child)));
      FreeParser(child);
      return ok;
    }
    return 0;
  }
};

// The trace of doc in a namespace-aware parser, read whole (step 0) or in
// pieces of step bytes; a failure ends it with "error N @line:column".
std::string NsRun(const std::string &doc, size_t step, Reader *reader = nullptr,
                  bool withDefault = false, NameEdition edition = FourthEdition) {
  EventLog log;
  Parser *p = log.Attach(NewNamespaceParser(nullptr, kSeparator, edition));
  if (withDefault) log.AttachDefault(p);
  if (reader) {
    log.externalHook = Reader::Read;
    log.hookData = reader;
  }
  std::string trace = sprax_test::ParseTrace(&log, p, doc, step);
  if (LastError(p) != ErrNone)
    trace += " @" + std::to_string(CurrentLine(p)) + ":" + std::to_string(CurrentColumn(p));
  FreeParser(p);
  return trace;
}

struct Case {
  const char *doc;
  const char *trace;
};

void ExpectTraces(const Case *cases, size_t count, Reader *reader = nullptr) {
  for (size_t i = 0; i < count; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(NsRun(c.doc, 0, reader), c.trace) << c.doc;
    EXPECT_EQ(NsRun(c.doc, 1, reader), c.trace) << "byte by byte: " << c.doc;
  }
}

TEST(EngineNamespaces, Scoping) {
  static const Case cases[] = {
      // The default namespace reaches the content; the end comes after the
      // element's end.
      {"<a xmlns='u'><b/>t</a>", "ns (null)=u|<u^a>|<u^b>|</u^b>|text \"t\"|</u^a>|/ns (null)"},
      // A prefix rebound in a child, and the outer binding back after it.
      {"<p:a xmlns:p='u'><p:b xmlns:p='v'><p:c/></p:b><p:d/></p:a>",
       "ns p=u|<u^a^p>|ns p=v|<v^b^p>|<v^c^p>|</v^c^p>|</v^b^p>|/ns p|<u^d^p>|</u^d^p>|</u^a^p>|"
       "/ns p"},
      // Undeclaring the default namespace, for the element and its content only.
      {"<a xmlns='u'><b xmlns=''><c/></b><d/></a>",
       "ns (null)=u|<u^a>|ns (null)=(null)|<b>|<c>|</c>|</b>|/ns (null)|<u^d>|</u^d>|</u^a>|"
       "/ns (null)"},
      // Declarations in the order written; their ends in the reverse.
      {"<a xmlns:q='v' xmlns='u' xmlns:p='w'></a>",
       "ns q=v|ns (null)=u|ns p=w|<u^a>|</u^a>|/ns p|/ns (null)|/ns q"},
      // A binding ends with its element, here an empty one.
      {"<r><a xmlns:p='u'/><p:b/></r>", "<r>|ns p=u|<a>|</a>|/ns p|error 30 @1:20"},
      // Without declarations names are as written, and plain attributes stay.
      {"<a x='1'><b/></a>", "<a x=\"1\">|<b>|</b>|</a>"},
  };
  ExpectTraces(cases, std::size(cases));
}

TEST(EngineNamespaces, ExpandedNames) {
  static const Case cases[] = {
      // An attribute with a prefix is in its namespace; one without is in
      // none, even under a default namespace.
      {"<p:a xmlns:p='u' xmlns='d' p:x='1' y='2'/>",
       "ns p=u|ns (null)=d|<u^a^p u^x^p=\"1\" y=\"2\">|</u^a^p>|/ns (null)|/ns p"},
      // Same local name, one in a namespace and one in none: two attributes.
      {"<a xmlns:p='u' x='1' p:x='2'/>", "ns p=u|<a x=\"1\" u^x^p=\"2\">|</a>|/ns p"},
      // The xml prefix is bound without a declaration, and may be declared
      // to its own name.
      {"<a xml:lang='en'/>", "<a http://www.w3.org/XML/1998/namespace^lang^xml=\"en\">|</a>"},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
       "ns xml=http://www.w3.org/XML/1998/namespace|<a>|</a>|/ns xml"},
      // Declarations whose values hold references, and names in UTF-8.
      {"<\xC3\xA9:b xmlns:\xC3\xA9='u&amp;v'/>",
       "ns \\xC3\\xA9=u&v|<u&v^b^\\xC3\\xA9>|</u&v^b^\\xC3\\xA9>|/ns \\xC3\\xA9"},
      // Names in an internal entity's text resolve where it is referenced.
      {"<!DOCTYPE a [<!ENTITY e '<p:b p:c=\"1\"/>'>]><a xmlns:p='u'>&e;</a>",
       "doctype a|enddoctype|ns p=u|<a>|<u^b^p u^c^p=\"1\">|</u^b^p>|</a>|/ns p"},
  };
  ExpectTraces(cases, std::size(cases));
}

TEST(EngineNamespaces, DeclarationsDefaultedFromTheDtd) {
  static const Case cases[] = {
      {"<!DOCTYPE svg [<!ATTLIST svg xmlns CDATA #FIXED 'u' xmlns:x CDATA 'v' x:h CDATA 'd'>]>"
       "<svg><x:g/></svg>",
       "doctype svg|attlistdecl svg xmlns xmlns:x x:h|enddoctype|ns (null)=u|ns x=v|"
       "<u^svg v^h^x=\"d\">|<v^g^x>|</v^g^x>|</u^svg>|/ns x|/ns (null)"},
      // A written declaration wins over the default.
      {"<!DOCTYPE a [<!ATTLIST a xmlns CDATA 'u'>]><a xmlns='w'/>",
       "doctype a|attlistdecl a xmlns|enddoctype|ns (null)=w|<w^a>|</w^a>|/ns (null)"},
  };
  ExpectTraces(cases, std::size(cases));
}

TEST(EngineNamespaces, BindingsAcrossAnExternalEntity) {
  Reader reader;
  reader.texts = {{"x.xml", "<p:b/><c p:d='1'/>"}, {"y.xml", "<q:b/>"}};
  static const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY x SYSTEM 'x.xml'>]><a xmlns='u' xmlns:p='v'>&x;</a>",
       "doctype a|enddoctype|ns (null)=u|ns p=v|<u^a>|<v^b^p>|</v^b^p>|<u^c v^d^p=\"1\">|</u^c>|"
       "</u^a>|/ns p|/ns (null)"},
      // A binding that ended before the reference is not carried.
      {"<!DOCTYPE a [<!ENTITY y SYSTEM 'y.xml'>]><a><b xmlns:q='v'/>&y;</a>",
       "doctype a|enddoctype|<a>|ns q=v|<b>|</b>|/ns q|child error 30|error 21 @1:60"},
  };
  ExpectTraces(cases, std::size(cases), &reader);
  reader.step = 1;
  ExpectTraces(cases, std::size(cases), &reader);
}

TEST(EngineNamespaces, ErrorsAtTheirPlace) {
  static const Case cases[] = {
      {"<p:a/>", "error 30 @1:1"},
      {"<a p:x='1'/>", "error 30 @1:3"},
      {"<a xmlns:p='u'>\n <b q:y='1' p:x='2'/></a>", "ns p=u|<a>|text \"\\n \"|error 30 @2:4"},
      {"<a xmlns:p=''/>", "error 31 @1:3"},
      {"<a xmlns:xml='u'/>", "error 32 @1:3"},
      {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", "error 33 @1:3"},
      {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", "error 33 @1:3"},
      {"<a xmlns:xmlns='u'/>", "error 34 @1:3"},
      {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", "error 35 @1:3"},
      {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", "error 35 @1:3"},
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "ns p=u|ns q=u|error 36 @1:35"},
      {"<a xmlns:p='u' p:x='1' xmlns:q='u' q:x='2'></a>", "ns p=u|ns q=u|error 36 @1:35"},
      {"<a:b:c xmlns:a='u'/>", "ns a=u|error 37 @1:1"},
      {"<a :x='1'/>", "error 37 @1:3"},
      {"<a x:='1'/>", "error 37 @1:3"},
      {"<a xmlns:='u'/>", "error 37 @1:3"},
      {"<a xmlns:p:q='u'/>", "error 37 @1:3"},
      {"<?p:q x?><a/>", "error 38 @1:2"},
      {"<a><?p:q x?></a>", "<a>|error 38 @1:5"},
      {"<!DOCTYPE a [<!ENTITY a:b 'x'>]><a/>", "doctype a|error 38 @1:22"},
      {"<!DOCTYPE a [<!ENTITY % a:b 'x'>]><a/>", "doctype a|error 38 @1:24"},
      {"<!DOCTYPE a [<!NOTATION n:m SYSTEM 'x'>]><a/>", "doctype a|error 38 @1:24"},
  };
  ExpectTraces(cases, std::size(cases));
}

// Many prefixed attributes take the sorted duplicate check; the error is
// still at the later of the two.
TEST(EngineNamespaces, DuplicateAmongManyAttributes) {
  std::string doc = "<a xmlns:p='u' xmlns:q='u'";
  for (int i = 0; i < 40; ++i) doc += " p:x" + std::to_string(i) + "='1'";
  size_t column = doc.size() + 1;
  doc += " q:x17='2'/>";
  EXPECT_EQ(NsRun(doc, 0), "ns p=u|ns q=u|error 36 @1:" + std::to_string(column));
  doc.replace(doc.find("q:x17"), 5, "q:y17");
  EXPECT_EQ(NsRun(doc, 0).find("error"), std::string::npos);
}

// Text in UTF-16 goes through the converted route, whose records keep the
// raw name beside the expanded one.
TEST(EngineNamespaces, Utf16Text) {
  std::string ascii =
      "<p:a xmlns:p='u' xmlns='d'><b p:x='1'/><p:c>t</p:c><longer-name-than-the-buffer/></p:a>";
  for (bool little : {true, false}) {
    std::string doc = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) doc += little ? std::string{c, '\0'} : std::string{'\0', c};
    for (size_t step : {0, 1, 3})
      EXPECT_EQ(NsRun(doc, step),
                "ns p=u|ns (null)=d|<u^a^p>|<d^b u^x^p=\"1\">|</d^b>|<u^c^p>|text \"t\"|</u^c^p>|"
                "<d^longer-name-than-the-buffer>|</d^longer-name-than-the-buffer>|</u^a^p>|"
                "/ns (null)|/ns p")
          << little << " " << step;
  }
}

// Prefixes and local parts are read by the parser's edition: characters
// only the fifth edition lets start a name (U+2C00, U+10000) make prefixes
// and local parts there, and are errors to a fourth-edition parser.
TEST(EngineNamespaces, NamesOfTheFifthEdition) {
  const std::string doc =
      "<\xE2\xB0\x80:a xmlns:\xE2\xB0\x80='u' \xE2\xB0\x80:\xF0\x90\x80\x80='1'>"
      "<\xF0\x90\x80\x80 xmlns='d'/></\xE2\xB0\x80:a>";
  const std::string fifth =
      "ns \\xE2\\xB0\\x80=u|<u^a^\\xE2\\xB0\\x80 u^\\xF0\\x90\\x80\\x80^\\xE2\\xB0\\x80=\"1\">|"
      "ns (null)=d|<d^\\xF0\\x90\\x80\\x80>|</d^\\xF0\\x90\\x80\\x80>|/ns (null)|"
      "</u^a^\\xE2\\xB0\\x80>|/ns \\xE2\\xB0\\x80";
  for (size_t step : {0, 1, 5}) {
    EXPECT_EQ(NsRun(doc, step, nullptr, false, FifthEdition), fifth) << step;
    EXPECT_EQ(NsRun(doc, step), "error 4 @1:1") << step;
  }
}

// What follows a colon is a name of its own, so it must begin with a
// character that may start one, by the parser's edition: a digit, "-", "."
// or a combining mark may continue a name but not begin a local part or a
// declared prefix.
TEST(EngineNamespaces, PartsAfterTheColonStartAsNames) {
  static const Case cases[] = {
      {"<p:1x xmlns:p='u'/>", "ns p=u|error 37 @1:1"},
      {"<p:-x xmlns:p='u'/>", "ns p=u|error 37 @1:1"},
      {"<a xmlns:p='u' p:.x='1'/>", "ns p=u|error 37 @1:15"},
      {"<a xmlns:1='u'/>", "error 37 @1:3"},
      {"<p:\xCC\x80 xmlns:p='u'/>", "ns p=u|error 37 @1:1"},
      // A name start character after the colon, in UTF-8, is fine.
      {"<p:\xC3\xA9 xmlns:p='u'/>", "ns p=u|<u^\\xC3\\xA9^p>|</u^\\xC3\\xA9^p>|/ns p"},
  };
  ExpectTraces(cases, std::size(cases));
  for (const Case &c : cases)
    EXPECT_EQ(NsRun(c.doc, 0, nullptr, false, FifthEdition), c.trace) << c.doc;
}

// A heap that refuses every allocation from the nth on.
struct FailingHeap {
  int left;
  HeapMeter meter;
  Allocator allocator{Malloc, Realloc, Free, this};
  static FailingHeap *Of(void *data) { return static_cast<FailingHeap *>(data); }
  static void *Malloc(void *data, size_t size) {
    if (Of(data)->left-- <= 0) return nullptr;
    return HeapMeter::Malloc(&Of(data)->meter, size);
  }
  static void *Realloc(void *data, void *p, size_t size) {
    if (Of(data)->left-- <= 0) return nullptr;
    return HeapMeter::Realloc(&Of(data)->meter, p, size);
  }
  static void Free(void *data, void *p) { HeapMeter::Free(&Of(data)->meter, p); }
};

// Running out of memory anywhere in namespace processing ends the parse
// with that error and leaks nothing, whether bindings are open or not.
TEST(EngineNamespaces, OutOfMemoryAnywhere) {
  std::string doc = "<!DOCTYPE a [<!ATTLIST a xmlns:d CDATA 'w'>]><a xmlns='u' xmlns:p='v'";
  for (int i = 0; i < 30; ++i) doc += " p:a" + std::to_string(i) + "='1'";
  doc += "><p:b xmlns:q='x' q:c='1' p:c='2'><q:d/>text</p:b><e/></a>";
  for (int n = 0;; ++n) {
    FailingHeap heap{n, {}};
    Parser *p = NewNamespaceParser(&heap.allocator, kSeparator);
    bool done = false;
    if (p) {
      EventLog log;
      log.Attach(p);
      done = ParsePiece(p, doc.data(), int(doc.size()), 1);
      if (!done) {
        EXPECT_EQ(LastError(p), ErrOutOfMemory) << n;
      }
      FreeParser(p);
    }
    EXPECT_EQ(heap.meter.live, 0u) << n;
    if (done) break;
  }
}

// Documents put together at random from pieces that bind, rebind, undeclare
// and use prefixes, rightly and wrongly: each gives the same trace whole,
// byte by byte and in pieces of seven, and an error ends it where it should.
TEST(EngineNamespaces, RandomDocumentsAgreeHoweverSplit) {
  static const char *const names[] = {"a", "p:a", "q:b", "e", "p:e"};
  static const char *const badNames[] = {"p:q:c", "xmlns:p", ":x", "r:a"};
  static const char *const attributes[] = {
      " xmlns='u'", " xmlns=''", " xmlns:p='u'",   " xmlns:p='v'", " xmlns:q='u'", " p:x='1'",
      " q:y='2'",   " x='3'",    " xml:lang='en'", " p:z='&amp;'", " q:x='2'"};
  static const char *const badAttributes[] = {" xmlns:p=''", " xmlns:xml='u'", " r:x='1'"};
  uint64_t state = 12345;
  auto next = [&state](unsigned n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return unsigned((state >> 33) % n);
  };
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 400; ++round) {
    std::string doc;
    std::vector<std::string> open;
    int steps = 1 + int(next(12));
    for (int i = 0; i < steps || !open.empty(); ++i) {
      if (!open.empty() && (i >= steps || next(3) == 0)) {
        doc += "</" + open.back() + ">";
        open.pop_back();
        continue;
      }
      if (open.empty() && !doc.empty()) break;
      std::string name =
          next(12) ? names[next(std::size(names))] : badNames[next(std::size(badNames))];
      std::string tag = "<" + name;
      if (open.empty() && next(4))
        tag += next(2) ? " xmlns:p='u' xmlns:q='w'" : " xmlns:p='u' xmlns:q='u'";
      std::vector<std::string> written;
      for (unsigned k = next(3); k > 0; --k) {
        std::string a = next(15) ? attributes[next(std::size(attributes))]
                                 : badAttributes[next(std::size(badAttributes))];
        if (std::find(written.begin(), written.end(), a) != written.end()) continue;
        written.push_back(a);
        tag += a;
      }
      if (next(3) == 0 && !open.empty()) {
        doc += tag + "/>";
      } else {
        doc += tag + ">";
        open.push_back(name);
      }
    }
    std::string whole = NsRun(doc, 0);
    size_t at = whole.rfind("|error ");
    ++outcomes[at == std::string::npos ? std::string("ok") : whole.substr(at + 1, 8)];
    EXPECT_EQ(NsRun(doc, 1), whole) << doc;
    EXPECT_EQ(NsRun(doc, 7), whole) << doc;
  }
  // Most documents are sound, and each rule the pieces can break is met.
  EXPECT_GT(outcomes["ok"], 150);
  for (const char *error : {"error 30", "error 31", "error 32", "error 36", "error 37"})
    EXPECT_GT(outcomes[error], 0) << error;
}

// A parser made without namespaces reports xmlns attributes and prefixed
// names as written, and breaks no rule.
TEST(EngineNamespaces, PlainParserIgnoresNamespaces) {
  EventLog log;
  Parser *p = log.Attach(NewParser());
  EXPECT_FALSE(IsNamespaceAware(p));
  EXPECT_EQ(sprax_test::ParseTrace(&log, p, "<p:a xmlns:q='' r:x='1'><?a:b?></p:a>"),
            "<p:a xmlns:q=\"\" r:x=\"1\">|pi a:b \"\"|</p:a>");
  FreeParser(p);
}

// The heap at its peak while n elements each declare a prefix, nested or one
// after another.
size_t PeakBytes(int n, bool nested) {
  std::string doc = "<r>";
  for (int i = 0; i < n; ++i) doc += nested ? "<p:e xmlns:p='urn:x'>" : "<p:e xmlns:p='urn:x'/>";
  if (nested)
    for (int i = 0; i < n; ++i) doc += "</p:e>";
  doc += "</r>";
  HeapMeter heap;
  EventLog log;
  Parser *p = NewNamespaceParser(&heap.allocator, kSeparator);
  SetUserContext(p, &log);
  // Pieces, so that the input held between them stays small.
  bool ok = true;
  for (size_t at = 0; ok && at < doc.size(); at += 4096)
    ok = ParsePiece(p, doc.data() + at, int(std::min<size_t>(4096, doc.size() - at)), 0);
  EXPECT_TRUE(ok && ParsePiece(p, nullptr, 0, 1));
  FreeParser(p);
  EXPECT_EQ(heap.live, 0u);
  return heap.peak;
}

TEST(EngineNamespaces, BindingMemoryIsReturnedWhenElementsEnd) {
  // One after another: the bindings of one element are gone before the next.
  EXPECT_LT(PeakBytes(20000, false), PeakBytes(1000, false) + 4096);
  // Nested: memory grows with the depth, in proportion.
  size_t small = PeakBytes(5000, true), large = PeakBytes(20000, true);
  EXPECT_LT(large, small * 5);
}

}  // namespace
}  // namespace sprax

// Suspended after every event and resumed at once, a namespace-aware parser
// reports what it reports unsuspended: an empty element's bindings end after
// its end even when the suspension comes between its start and its end.
TEST(EngineNamespaces, SuspendedAfterEveryEvent) {
  const char *docs[] = {
      "<a xmlns='u'/>",
      "<a xmlns:p='u' xmlns:q='v' p:x='1'/>",
      "<r xmlns='u'><p:a xmlns:p='v'/><b xmlns=''/><c xmlns:p='w'><p:d/></c></r>",
      "<!DOCTYPE a [<!ATTLIST b xmlns CDATA #FIXED 'd'>]><a><b/><b/></a>",
      "<a xmlns:p='u'><b xmlns:p='v'/><p:c/></a>",
  };
  for (const char *text : docs) {
    std::string doc = text;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(doc.data());
    sprax_test::ParseConfig plain;
    plain.namespaces = true;
    sprax_test::ParseConfig suspended = plain;
    suspended.suspend = true;
    sprax_test::RunResult a = sprax_test::ParseDocument(data, doc.size(), plain);
    sprax_test::RunResult b = sprax_test::ParseDocument(data, doc.size(), suspended);
    EXPECT_EQ(a.violation, "") << doc;
    EXPECT_EQ(b.violation, "") << doc;
    EXPECT_EQ(sprax_test::CompareRuns("suspended against whole", a, b), "") << doc;
    bool declared = false;
    for (const sprax_test::Event &e : a.events) declared |= e.text.rfind("/ns", 0) == 0;
    EXPECT_TRUE(declared) << doc;
  }
}
