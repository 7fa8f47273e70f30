// Content processing through whole documents: tags, text, references,
// CDATA sections, comments and processing instructions, the epilog, entity
// expansion with its limits, and external entities read by child parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/internal.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::EventLog;
using sprax_test::HeapMeter;
using sprax_test::ParseTrace;

struct Outcome {
  std::string trace;
  int line;
  int column;
  int64_t byteIndex;
};

// Parses doc whole (step 0) or in pieces of `step` bytes; with suspend, the
// parse is suspended after every event and resumed.
Outcome Run(const std::string &doc, size_t step = 0, bool withDefault = false,
            bool suspend = false) {
  EventLog log;
  Parser *p = log.Attach(NewParser());
  if (withDefault) log.AttachDefault(p);
  Outcome out;
  out.trace =
      suspend ? sprax_test::SuspendingTrace(&log, p, doc, step) : ParseTrace(&log, p, doc, step);
  out.line = CurrentLine(p);
  out.column = CurrentColumn(p);
  out.byteIndex = CurrentByteIndex(p);
  FreeParser(p);
  return out;
}

struct TraceCase {
  const char *doc;
  const char *trace;
};

// Each document gives the same trace whole, split at every byte, and
// suspended after every event.
void ExpectTraces(const TraceCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TraceCase &c = cases[i];
    Outcome whole = Run(c.doc);
    EXPECT_EQ(whole.trace, c.trace) << c.doc;
    Outcome bytes = Run(c.doc, 1);
    EXPECT_EQ(bytes.trace, c.trace) << "byte by byte: " << c.doc;
    EXPECT_EQ(bytes.line, whole.line) << c.doc;
    EXPECT_EQ(bytes.column, whole.column) << c.doc;
    // Suspended after every event, with and without the default handler.
    for (bool withDefault : {false, true}) {
      Outcome plain = Run(c.doc, 0, withDefault);
      for (size_t step : {size_t(0), size_t(1)}) {
        Outcome suspended = Run(c.doc, step, withDefault, true);
        EXPECT_EQ(suspended.trace, plain.trace) << "suspended, step " << step << ": " << c.doc;
        EXPECT_EQ(suspended.line, plain.line) << c.doc;
        EXPECT_EQ(suspended.column, plain.column) << c.doc;
        EXPECT_EQ(suspended.byteIndex, plain.byteIndex) << c.doc;
      }
    }
  }
}

// Element names of every length around the sizes that tag records and
// their copies of names treat apart, in records made new and reused, nested
// and one after another; end tags must match what was copied.
TEST(EngineContent, NamesOfEveryLengthInReusedRecords) {
  for (size_t length : {1, 2, 7, 8, 14, 15, 16, 17, 30, 31, 32, 33, 64, 200}) {
    SCOPED_TRACE(length);
    std::string a(length, 'a'), b(length, 'b');
    std::string shorter = length > 1 ? std::string(length - 1, 'a') : "c";
    std::string longer(length + 1, 'a');
    std::string doc = "<r><x></x><" + a + "><" + b + "></" + b + "></" + a + "><" + b + "/><" +
                      longer + "></" + longer + "><" + a + "></" + shorter + "></r>";
    std::string trace = "<r>|<x>|</x>|<" + a + ">|<" + b + ">|</" + b + ">|</" + a + ">|<" + b +
                        ">|</" + b + ">|<" + longer + ">|</" + longer + ">|<" + a + ">|error 7";
    EXPECT_EQ(sprax::Run(doc).trace, trace);
    EXPECT_EQ(sprax::Run(doc, 1).trace, trace);
    EXPECT_EQ(sprax::Run(doc, 7).trace, trace);
  }
}

TEST(EngineContent, TagsTextAndReferences) {
  static const TraceCase cases[] = {
      {"<a>hi</a>", "<a>|text \"hi\"|</a>"},
      {"<a><b/><c></c></a>", "<a>|<b>|</b>|<c>|</c>|</a>"},
      {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "<a>|text \"<>&\\\"'\"|</a>"},
      {"<a>&#65;&#x20AC;&#x10000;</a>", "<a>|text \"A\\xE2\\x82\\xAC\\xF0\\x90\\x80\\x80\"|</a>"},
      {"<a>&#0;</a>", "<a>|error 14"},
      {"<a>&#xD800;</a>", "<a>|error 14"},
      {"<a>&#xFFFE;</a>", "<a>|error 14"},
      {"<a>x\r\ny\rz\n\r</a>", "<a>|text \"x\\ny\\nz\\n\\n\"|</a>"},
      {"<a>x]y]]z</a>", "<a>|text \"x]y]]z\"|</a>"},
      {"<a>]]></a>", "<a>|error 4"},
      {"<a><![CDATA[x<&]y\r\n]]></a>", "<a>|text \"x<&]y\\n\"|</a>"},
      {"<a><![CDATA[]]]]></a>", "<a>|text \"]]\"|</a>"},
      {"<a><!--c\r\nd\re--><?t  x\r\ny ?><?u?></a>",
       "<a>|comment \"c\\nd\\ne\"|pi t \"x\\ny \"|pi u \"\"|</a>"},
      {"<a><?xml version='1.0'?></a>", "<a>|error 17"},
      {"<a></b>", "<a>|error 7"},
      {"<a><b></a></b>", "<a>|<b>|error 7"},
      {"<ab></a>", "<ab>|error 7"},
      {"<a></ab>", "<a>|error 7"},
      // End tags that are not the bare name of the open element.
      {"<r><a></a ><b></b\n></r>", "<r>|<a>|</a>|<b>|</b>|</r>"},
      {"<ab><a></a></ab>", "<ab>|<a>|</a>|</ab>"},
      {"<a x='1'><b></b>\n</a>", "<a x=\"1\">|<b>|</b>|text \"\\n\"|</a>"},
      {"<\xC3\xA9></\xC3\xA9>", "<\\xC3\\xA9>|</\\xC3\\xA9>"},
  };
  ExpectTraces(cases, std::size(cases));
}

TEST(EngineContent, EndsOfDocuments) {
  static const TraceCase cases[] = {
      {"<a/>", "<a>|</a>"},
      {"<a/> \r\n<!--x--><?p d?>\n", "<a>|</a>|comment \"x\"|pi p \"d\""},
      {"<a/><b/>", "<a>|</a>|error 9"},
      {"<a></a>x", "<a>|</a>|error 9"},
      {"<a/>&e;", "<a>|</a>|error 4"},
      {"<a/>]]>", "<a>|</a>|error 9"},
      {"<a/><!--x", "<a>|</a>|error 5"},
      {"<a>", "<a>|error 3"},
      {"<a>text", "<a>|text \"text\"|error 3"},
      {"<a>x]", "<a>|text \"x]\"|error 3"},
      {"<a>x\r", "<a>|text \"x\\n\"|error 3"},
      {"<a", "error 5"},
      {"<a><b", "<a>|error 5"},
      {"<a>&amp", "<a>|error 5"},
      {"<a><![CDATA[x", "<a>|text \"x\"|error 20"},
      {"<a><![CDATA[x]]", "<a>|text \"x\"|error 20"},
  };
  ExpectTraces(cases, std::size(cases));
}

TEST(EngineContent, InternalEntities) {
  static const TraceCase cases[] = {
      {"<!DOCTYPE a [<!ENTITY e 'x<b>y</b>z'>]><a>&e;</a>",
       "doctype a|enddoctype|<a>|text \"x\"|<b>|text \"y\"|</b>|text \"z\"|</a>"},
      {"<!DOCTYPE a [<!ENTITY e 'x &f; y'><!ENTITY f '&lt;'>]><a>&e;</a>",
       "doctype a|enddoctype|<a>|text \"x < y\"|</a>"},
      // A character reference in the declaration makes a reference in the text.
      {"<!DOCTYPE a [<!ENTITY e '&#38;#60;'>]><a>&e;</a>",
       "doctype a|enddoctype|<a>|text \"<\"|</a>"},
      {"<!DOCTYPE a [<!ENTITY e ''>]><a>&e;&e;</a>", "doctype a|enddoctype|<a>|</a>"},
      {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>", "doctype a|enddoctype|<a>|<b>|error 13"},
      {"<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;", "doctype a|enddoctype|<a>|error 13"},
      {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", "doctype a|enddoctype|<a>|error 12"},
      {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a>&e;</a>",
       "doctype a|enddoctype|<a>|error 12"},
      {"<!DOCTYPE a [<!ENTITY e '<![CDATA[x'>]><a>&e;</a>",
       "doctype a|enddoctype|<a>|text \"x\"|error 20"},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a>&u;</a>",
       "doctype a|notation n (null) \"n\" (null)|unparsed u (null) \"u\" (null) \"n\"|enddoctype|"
       "<a>|error 15"},
      {"<a>&u;</a>", "<a>|error 11"},
      {"<!DOCTYPE a []><a>&u;</a>", "doctype a|enddoctype|<a>|error 11"},
      // Declarations may have been skipped: the reference is passed over.
      {"<!DOCTYPE a SYSTEM 'a.dtd'><a>&u;</a>",
       "doctype a|notstandalone|notstandalone|enddoctype|<a>|</a>"},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&u;</a>",
       "doctype a|enddoctype|<a>|error 11"},
  };
  ExpectTraces(cases, std::size(cases));
}

struct PlaceCase {
  const char *doc;
  int error;
  int line;
  int column;
};

TEST(EngineContent, ErrorPlaces) {
  static const PlaceCase cases[] = {
      {"<a></b>", ErrMismatchedTag, 1, 5},
      {"<a>\n  <bb></b>", ErrMismatchedTag, 2, 8},
      {"<a>x&#0;</a>", ErrBadCharRef, 1, 4},
      {"<a>x]]>", ErrNotWellFormed, 1, 6},
      {"<a/>\n <b/>", ErrJunkAfterDocElement, 2, 1},
      {"<a>&u;</a>", ErrUndefinedEntity, 1, 3},
      // Errors inside replacement text are reported at the reference.
      {"<!DOCTYPE a [<!ENTITY e '<b>'>]>\n<a>&e;</a>", ErrAsyncEntity, 2, 3},
      {"<!DOCTYPE a [<!ENTITY e '</a>'>]>\n<a>&e;</a>", ErrAsyncEntity, 2, 3},
      {"<!DOCTYPE a [<!ENTITY e 'x<c></d>'>]>\n<a>&e;</a>", ErrMismatchedTag, 2, 3},
      {"<!DOCTYPE a [<!ENTITY e '&#38;#0;'>]>\n<a>x&e;</a>", ErrBadCharRef, 2, 4},
      {"<a>\n<![CDATA[\n\x01]]></a>", ErrNotWellFormed, 3, 0},
  };
  for (const PlaceCase &c : cases) {
    for (size_t step : {size_t(0), size_t(1)}) {
      EventLog log;
      Parser *p = log.Attach(NewParser());
      std::string trace = ParseTrace(&log, p, c.doc, step);
      EXPECT_EQ(LastError(p), c.error) << c.doc << " step " << step;
      EXPECT_EQ(CurrentLine(p), c.line) << c.doc << " step " << step;
      EXPECT_EQ(CurrentColumn(p), c.column) << c.doc << " step " << step;
      FreeParser(p);
    }
  }
}

TEST(EngineContent, DefaultHandlerTakesWhatNoHandlerTakes) {
  // With only a default handler, the markup and text come back as written.
  const std::string doc =
      "<a x='1'>t&lt;&#65;<!--c--><?p d?><![CDATA[z\r\n]]>\r\n<b/></a>\r\n<!--e-->";
  for (size_t step : {size_t(0), size_t(1), size_t(5)}) {
    EventLog log;
    Parser *p = NewParser();
    SetUserContext(p, &log);
    log.AttachDefault(p);
    std::string trace = ParseTrace(&log, p, doc, step);
    EXPECT_EQ(trace, "default \"" + sprax_test::Escape(doc.data(), doc.size()) + "\"")
        << "step " << step;
    FreeParser(p);
  }
}

TEST(EngineContent, DefaultHandlerAndEntityExpansion) {
  const char *doc = "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>";
  auto tail = [](const std::string &trace) { return trace.substr(trace.find("<a>")); };
  {
    EventLog log;
    Parser *p = log.Attach(NewParser());
    log.AttachDefault(p);
    SetEntityExpansion(p, 0);
    EXPECT_EQ(tail(ParseTrace(&log, p, doc)), "<a>|default \"&e;\"|</a>");
    FreeParser(p);
  }
  {
    EventLog log;
    Parser *p = log.Attach(NewParser());
    log.AttachDefault(p);
    SetEntityExpansion(p, 1);
    EXPECT_EQ(tail(ParseTrace(&log, p, doc)), "<a>|text \"x\"|</a>");
    FreeParser(p);
  }
  {
    // Expansion is a setting of its own: installing a default handler, before
    // or after setting it, leaves it as it is.
    EventLog log;
    Parser *p = log.Attach(NewParser());
    log.AttachDefault(p);
    EXPECT_EQ(tail(ParseTrace(&log, p, doc)), "<a>|text \"x\"|</a>");
    FreeParser(p);
    EventLog log2;
    p = log2.Attach(NewParser());
    SetEntityExpansion(p, 0);
    log2.AttachDefault(p);
    EXPECT_EQ(tail(ParseTrace(&log2, p, doc)), "<a>|default \"&e;\"|</a>");
    FreeParser(p);
  }
  {
    // Not expanded and no default handler to take it: the reference is
    // reported nowhere.
    EventLog log;
    Parser *p = log.Attach(NewParser());
    SetEntityExpansion(p, 0);
    EXPECT_EQ(tail(ParseTrace(&log, p, doc)), "<a>|</a>");
    FreeParser(p);
  }
  {
    // Start tags that no handler takes go to the default handler, and so do
    // their end tags, even when an end handler is set.
    EventLog log;
    Parser *p = NewParser();
    SetUserContext(p, &log);
    InstallElementHandlers(p, nullptr, EventLog::OnEnd);
    log.AttachDefault(p);
    EXPECT_EQ(ParseTrace(&log, p, "<a><b/></a>"), "default \"<a>\"|</b>|default \"</a>\"");
    FreeParser(p);
  }
}

// UTF-16 of an ASCII string, little-endian.
std::string Utf16Le(const std::string &ascii) {
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(sprax_test::EncodeUtf16LeChar, ascii, &out));
  return out;
}

TEST(EngineContent, Utf16TextArrivesConverted) {
  // 1500 characters of two UTF-8 bytes each: more than the conversion buffer.
  std::string doc = Utf16Le("<a>");
  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    doc += "\xE9";
    doc += '\0';
    expected += "\\xC3\\xA9";
  }
  doc += Utf16Le("&#x20AC;\r\n</a>");
  expected += "\\xE2\\x82\\xAC\\n";
  for (size_t step : {size_t(0), size_t(7), size_t(1000)}) {
    EventLog log;
    Parser *p = log.Attach(NewParser());
    EXPECT_EQ(ParseTrace(&log, p, doc, step), "<a>|text \"" + expected + "\"|</a>")
        << "step " << step;
    EXPECT_GE(log.charCalls, 3) << "step " << step;
    FreeParser(p);
  }
}

// Every handler call of a parse with its text and the place a handler asks
// for during it; a line feed is its own character-data call wherever it
// comes, so the calls and places show where it was taken from the text.
struct CallRecorder {
  Parser *parser = nullptr;
  bool suspendEach = false;
  std::string calls;
  void Note(const std::string &what) {
    calls += what + "@" + Place() + "|";
    if (suspendEach) SuspendParser(parser);
  }
  std::string Place() const {
    return std::to_string(CurrentByteIndex(parser)) + ":" + std::to_string(CurrentLine(parser)) +
           ":" + std::to_string(CurrentColumn(parser));
  }
  static CallRecorder *Of(void *ctx) { return static_cast<CallRecorder *>(ctx); }
  static void OnStart(void *ctx, const char *name, const char **) {
    Of(ctx)->Note(std::string("<") + name);
  }
  static void OnEnd(void *ctx, const char *name) { Of(ctx)->Note(std::string("/") + name); }
  static void OnChars(void *ctx, const char *s, int len) {
    Of(ctx)->Note("t" + sprax_test::Escape(s, size_t(len)));
  }
  static void OnDefault(void *ctx, const char *s, int len) {
    Of(ctx)->Note("d" + sprax_test::Escape(s, size_t(len)));
  }
  static void OnComment(void *ctx, const char *) { Of(ctx)->Note("comment"); }
};

// The calls of doc fed in pieces of step bytes (0: whole), resumed after
// every suspension, then the final error as "error N@place". Text goes to
// the character-data handler (chars) or else to the default handler.
std::string RecordCalls(const std::string &doc, size_t step, bool chars, bool suspendEach) {
  CallRecorder rec;
  rec.parser = NewParser();
  rec.suspendEach = suspendEach;
  SetUserContext(rec.parser, &rec);
  InstallElementHandlers(rec.parser, CallRecorder::OnStart, CallRecorder::OnEnd);
  InstallCommentHandler(rec.parser, CallRecorder::OnComment);
  if (chars) InstallCharacterDataHandler(rec.parser, CallRecorder::OnChars);
  else InstallDefaultHandler(rec.parser, CallRecorder::OnDefault);
  auto feed = [&](const char *s, size_t n, int final) {
    int status = ParsePiece(rec.parser, s, int(n), final);
    while (status == ParseSuspended) status = ResumeParser(rec.parser);
    return status;
  };
  int status = ParseOk;
  if (step == 0) {
    status = feed(doc.data(), doc.size(), 1);
  } else {
    for (size_t i = 0; status == ParseOk && i < doc.size(); i += step)
      status = feed(doc.data() + i, std::min(step, doc.size() - i), 0);
    if (status == ParseOk) status = feed(nullptr, 0, 1);
  }
  if (status != ParseOk)
    rec.calls += "error " + std::to_string(LastError(rec.parser)) + "@" + rec.Place();
  FreeParser(rec.parser);
  return rec.calls;
}

// Line feeds after every kind of token, after other line breaks and at the
// end of a piece, in the document's text and in replacement text: each is
// one call placed at itself, whole, in pieces of every size and suspended
// after every call, with the character-data handler and with the default
// handler alone.
TEST(EngineContent, LineFeedsAfterEveryTokenArePlacedAtThemselves) {
  static const struct {
    const char *doc;
    bool chars;
    const char *calls;
  } cases[] = {
      // After tags, text, references, markup, a CDATA section, other line
      // feeds, a CR, a CR LF pair, at the end of the content and after it.
      {"<a>\n<b>x\n</b>\n<c/>\n&lt;\n&#65;\n<!--c-->\n<![CDATA[d]]>\n\n\r\n\rx\n</a>\n", true,
       "<a@0:1:0|t\\n@3:1:3|<b@4:2:0|tx@7:2:3|t\\n@8:2:4|/b@9:3:0|t\\n@13:3:4|<c@14:4:0|"
       "/c@18:4:4|t\\n@18:4:4|t<@19:5:0|t\\n@23:5:4|tA@24:6:0|t\\n@29:6:5|comment@30:7:0|"
       "t\\n@38:7:8|td@48:8:9|t\\n@52:8:13|t\\n@53:9:0|t\\n@54:10:0|t\\n@56:11:0|tx@57:12:0|"
       "t\\n@58:12:1|/a@59:13:0|"},
      {"<a>\n<b>x\n</b>\n<c/>\n&lt;\n&#65;\n<!--c-->\n<![CDATA[d]]>\n\n\r\n\rx\n</a>\n", false,
       "<a@0:1:0|d\\n@3:1:3|<b@4:2:0|dx@7:2:3|d\\n@8:2:4|/b@9:3:0|d\\n@13:3:4|<c@14:4:0|"
       "/c@18:4:4|d\\n@18:4:4|d&lt;@19:5:0|d\\n@23:5:4|d&#65;@24:6:0|d\\n@29:6:5|"
       "comment@30:7:0|d\\n@38:7:8|d<![CDATA[@39:8:0|dd@48:8:9|d]]>@49:8:10|d\\n@52:8:13|"
       "d\\n@53:9:0|d\\r\\n@54:10:0|d\\r@56:11:0|dx@57:12:0|d\\n@58:12:1|/a@59:13:0|"
       "d\\n@63:13:4|"},
      // In replacement text, whose places are the reference's.
      {"<!DOCTYPE a [<!ENTITY e '<b/>&#10;y&#10;&#10;'>]><a>&e;\n&e;</a>", true,
       "<a@49:1:49|<b@52:1:52|/b@52:1:52|t\\n@52:1:52|ty@52:1:52|t\\n@52:1:52|t\\n@52:1:52|"
       "t\\n@55:1:55|<b@56:2:0|/b@56:2:0|t\\n@56:2:0|ty@56:2:0|t\\n@56:2:0|t\\n@56:2:0|"
       "/a@59:2:3|"},
      // A CR that replacement text holds as a character, before a line feed.
      {"<!DOCTYPE a [<!ENTITY e '<b/>&#13;&#10;x&#13;\n'>]><a>&e;\r\n</a>", true,
       "<a@50:2:4|<b@53:2:7|/b@53:2:7|t\\r@53:2:7|t\\n@53:2:7|tx\\r@53:2:7|t\\n@53:2:7|"
       "t\\n@56:2:10|/a@58:3:0|"},
      // An end tag that does not match, after a line feed.
      {"<a>x\n</b>\n", true, "<a@0:1:0|tx@3:1:3|t\\n@4:1:4|error 7@7:2:2"},
      // A space after a line feed: before a tag, an end tag, another line
      // feed, a reference, an empty element and the end of the content.
      {"<a>\n <b>\n </b>\n \n &lt;\n <c/>\n </a>", true,
       "<a@0:1:0|t\\n@3:1:3|t @4:2:0|<b@5:2:1|t\\n@8:2:4|t @9:3:0|/b@10:3:1|t\\n@14:3:5|t "
       "@15:4:0|t\\n@16:4:1|t @17:5:0|t<@18:5:1|t\\n@22:5:5|t @23:6:0|"
       "<c@24:6:1|/c@28:6:5|t\\n@28:6:5|t @29:7:0|/a@30:7:1|"},
      {"<a>\n <b>\n </b>\n \n &lt;\n <c/>\n </a>", false,
       "<a@0:1:0|d\\n@3:1:3|d @4:2:0|<b@5:2:1|d\\n@8:2:4|d @9:3:0|/b@10:3:1|d\\n@14:3:5|d "
       "@15:4:0|d\\n@16:4:1|d @17:5:0|d&lt;@18:5:1|d\\n@22:5:5|d @23:6:0|"
       "<c@24:6:1|/c@28:6:5|d\\n@28:6:5|d @29:7:0|/a@30:7:1|"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RecordCalls(c.doc, 0, c.chars, false), c.calls) << c.doc;
    for (bool suspendEach : {false, true})
      for (size_t step = suspendEach ? 0 : 1; step <= 8; ++step)
        EXPECT_EQ(RecordCalls(c.doc, step, c.chars, suspendEach), c.calls)
            << "step " << step << (suspendEach ? ", suspended: " : ": ") << c.doc;
  }
}

// Calls as RecordCalls gives them, with the text of calls of one kind in
// a row ("t" or "d") joined into the first, which keeps its place.
std::string JoinedText(const std::string &calls) {
  std::string out;
  char last = 0;
  for (size_t i = 0; i < calls.size();) {
    size_t bar = calls.find('|', i);
    if (bar == std::string::npos) bar = calls.size();
    std::string call = calls.substr(i, bar - i);
    i = bar + 1;
    char kind = call.empty() ? 0 : call[0];
    if ((kind == 't' || kind == 'd') && kind == last) {
      size_t at = out.rfind('@');
      out.insert(at, call.substr(1, call.rfind('@') - 1));
      continue;
    }
    out += call + "|";
    last = kind;
  }
  return out;
}

// Text and start tags, which the UTF-8 loops take from the records'
// entries (textRun, scanStartTag) past the tokenizer's dispatch: runs that
// end at every kind of unit (a "]" that ends none, "]]>", a CR, a broken or
// cut character, the end of the document), runs longer than the widest
// block, a CR that replacement text holds as a character, US-ASCII text,
// and tags an earlier piece left a place in. Each gives the same calls at
// the same places whole, in pieces of every size and suspended after every
// call (a text that a piece ends is passed in parts, which are joined
// here).
TEST(EngineContent, TextRunsAndStartTagsTakenByTheLoopItself) {
  static const std::string kLong =
      "caf\xC3\xA9 \xE2\x82\xAC and \xF0\x9F\x99\x82 and "
      "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 abcdefghijklmnopqrstuvwxyz "
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  static const struct {
    std::string doc;
    const char *chars;     // with the character-data handler
    const char *defaults;  // with the default handler alone
  } cases[] = {
      {"<a>x]y ]]z]</a>", "<a@0:1:0|tx]y ]]z]@3:1:3|/a@11:1:11|",
       "<a@0:1:0|dx]y ]]z]@3:1:3|/a@11:1:11|"},
      {"<a>ab]]>c</a>", "<a@0:1:0|tab@3:1:3|error 4@7:1:7", "<a@0:1:0|dab@3:1:3|error 4@7:1:7"},
      {"<a>ab]", "<a@0:1:0|tab@3:1:3|t]@5:1:5|error 3@6:1:6",
       "<a@0:1:0|dab@3:1:3|d]@5:1:5|error 3@6:1:6"},
      {"<a>ab]]", "<a@0:1:0|tab@3:1:3|t]]@5:1:5|error 3@7:1:7",
       "<a@0:1:0|dab@3:1:3|d]]@5:1:5|error 3@7:1:7"},
      {"<a>ab", "<a@0:1:0|tab@3:1:3|error 3@5:1:5", "<a@0:1:0|dab@3:1:3|error 3@5:1:5"},
      {"<a>caf\xC3\xA9 \xE2\x82\xAC<b/>\xF0\x9F\x99\x82</a>",
       "<a@0:1:0|tcaf\\xC3\\xA9 \\xE2\\x82\\xAC@3:1:3|<b@12:1:9|/b@16:1:13|t\\xF0\\x9F\\x99\\x82@"
       "16:1:13|/a@20:1:14|",
       "<a@0:1:0|dcaf\\xC3\\xA9 \\xE2\\x82\\xAC@3:1:3|<b@12:1:9|/b@16:1:13|d\\xF0\\x9F\\x99\\x82@"
       "16:1:13|/a@20:1:14|"},
      {"<a>x\x01y</a>", "<a@0:1:0|tx@3:1:3|error 4@4:1:4", "<a@0:1:0|dx@3:1:3|error 4@4:1:4"},
      {"<a>x\xC3(</a>", "<a@0:1:0|tx@3:1:3|error 4@4:1:4", "<a@0:1:0|dx@3:1:3|error 4@4:1:4"},
      {"<a>x\xE2\x82", "<a@0:1:0|tx@3:1:3|error 6@4:1:4", "<a@0:1:0|dx@3:1:3|error 6@4:1:4"},
      {"<a>" + kLong + "&amp;" + kLong + "\r\n" + kLong + "\r" + kLong + "</a>",
       "<a@0:1:0|tcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and "
       "\\xCE\\xBB\\xCF\\x8C\\xCE"
       "\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA"
       "\\x9E@3:1:3|t&@73:1:56|tcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and "
       "\\xCE\\xB"
       "B\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE6\\x9"
       "C\\xAC\\xE8\\xAA\\x9E@78:1:61|t\\n@148:1:114|tcaf\\xC3\\xA9 \\xE2\\x82\\xAC and "
       "\\xF0\\x9F\\x"
       "99\\x82 and \\xCE\\xBB\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\"
       "xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA\\x9E@150:2:0|t\\n@220:2:53|tcaf\\xC3\\xA9 "
       "\\xE2\\x82\\x"
       "AC and \\xF0\\x9F\\x99\\x82 and \\xCE\\xBB\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 "
       "abcdefghijk"
       "lmnopqrstuvwxyz \\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA\\x9E@221:3:0|/a@291:3:53|",
       "<a@0:1:0|dcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and "
       "\\xCE\\xBB\\xCF\\x8C\\xCE"
       "\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA"
       "\\x9E@3:1:3|d&amp;@73:1:56|dcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and \\xC"
       "E\\xBB\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE"
       "6\\x9C\\xAC\\xE8\\xAA\\x9E@78:1:61|d\\r\\n@148:1:114|dcaf\\xC3\\xA9 \\xE2\\x82\\xAC and "
       "\\xF0"
       "\\x9F\\x99\\x82 and \\xCE\\xBB\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 "
       "abcdefghijklmnopqrstuv"
       "wxyz \\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA\\x9E@150:2:0|d\\r@220:2:53|dcaf\\xC3\\xA9 "
       "\\xE2"
       "\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and \\xCE\\xBB\\xCF\\x8C\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 "
       "abcde"
       "fghijklmnopqrstuvwxyz \\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA\\x9E@221:3:0|/a@291:3:53|"},
      {"<!DOCTYPE a [<!ENTITY e 'x&#13;y&#13;'>]><a>&e;z</a>",
       "<a@41:1:41|tx\\ry\\r@44:1:44|tz@47:1:47|/a@48:1:48|",
       "d<!DOCTYPE@0:1:0|d @9:1:9|da@10:1:10|d @11:1:11|d[@12:1:12|d<!ENTITY@13:1:13|d @"
       "21:1:21|de@22:1:22|d @23:1:23|d'x&#13;y&#13;'@24:1:24|d>@38:1:38|d]@39:1:39|d>@4"
       "0:1:40|<a@41:1:41|dx\\ry\\r@44:1:44|dz@47:1:47|/a@48:1:48|"},
      {"<a><b c='1'>t</b><c\n d=\"2\"/><d></d><e f='" + kLong + "'>" + kLong + "</e></a>",
       "<a@0:1:0|<b@3:1:3|tt@12:1:12|/b@13:1:13|<c@17:1:17|/c@28:2:8|<d@28:2:8|/d@31:2:1"
       "1|<e@35:2:15|tcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and "
       "\\xCE\\xBB\\xCF\\x8C"
       "\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8"
       "\\xAA\\x9E@113:2:76|/e@183:2:129|/a@187:2:133|",
       "<a@0:1:0|<b@3:1:3|dt@12:1:12|/b@13:1:13|<c@17:1:17|/c@28:2:8|<d@28:2:8|/d@31:2:1"
       "1|<e@35:2:15|dcaf\\xC3\\xA9 \\xE2\\x82\\xAC and \\xF0\\x9F\\x99\\x82 and "
       "\\xCE\\xBB\\xCF\\x8C"
       "\\xCE\\xB3\\xCE\\xBF\\xCF\\x82 abcdefghijklmnopqrstuvwxyz "
       "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8"
       "\\xAA\\x9E@113:2:76|/e@183:2:129|/a@187:2:133|"},
      {"<a><1/></a>", "<a@0:1:0|error 4@4:1:4", "<a@0:1:0|error 4@4:1:4"},
      {"<?xml version='1.0' encoding='US-ASCII'?><a>ab<b>cd</b>\xC3\xA9</a>",
       "<a@41:1:41|tab@44:1:44|<b@46:1:46|tcd@49:1:49|/b@51:1:51|error 4@55:1:55",
       "d<?xml version='1.0' encoding='US-ASCII'?>@0:1:0|<a@41:1:41|dab@44:1:44|<b@46:1:"
       "46|dcd@49:1:49|/b@51:1:51|error 4@55:1:55"},
  };
  for (const auto &c : cases)
    for (bool chars : {true, false}) {
      const std::string expected = chars ? c.chars : c.defaults;
      EXPECT_EQ(RecordCalls(c.doc, 0, chars, false), expected) << c.doc;
      EXPECT_EQ(RecordCalls(c.doc, 0, chars, true), expected) << "suspended: " << c.doc;
      for (bool suspendEach : {false, true})
        for (size_t step = 1; step <= 8; ++step)
          EXPECT_EQ(JoinedText(RecordCalls(c.doc, step, chars, suspendEach)), JoinedText(expected))
              << "step " << step << (suspendEach ? ", suspended: " : ": ") << c.doc;
    }
}

// Runs of spaces after line feeds, as indented markup has them, are one
// call each up to a tag, and the start of a longer run of text otherwise.
TEST(EngineContent, IndentationAfterLineFeeds) {
  static const struct {
    const char *doc;
    bool chars;
    const char *calls;
  } cases[] = {
      {"<a>\n  <b>\n   x\n  </b>\n \n  &lt;\n    </a>", true,
       "<a@0:1:0|t\\n@3:1:3|t  @4:2:0|<b@6:2:2|t\\n@9:2:5|t   x@10:3:0|t\\n@14:3:4|t  "
       "@15:4:0|/b@17:4:2|t\\n@21:4:6|t @22:5:0|"
       "t\\n@23:5:1|t  @24:6:0|t<@26:6:2|t\\n@30:6:6|t    @31:7:0|/a@35:7:4|"},
      {"<a>\n  <b>\n   x\n  </b>\n \n  &lt;\n    </a>", false,
       "<a@0:1:0|d\\n@3:1:3|d  @4:2:0|<b@6:2:2|d\\n@9:2:5|d   x@10:3:0|d\\n@14:3:4|d  "
       "@15:4:0|/b@17:4:2|d\\n@21:4:6|d @22:5:0|"
       "d\\n@23:5:1|d  @24:6:0|d&lt;@26:6:2|d\\n@30:6:6|d    @31:7:0|/a@35:7:4|"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RecordCalls(c.doc, 0, c.chars, false), c.calls) << c.doc;
    EXPECT_EQ(RecordCalls(c.doc, 0, c.chars, true), c.calls) << "suspended: " << c.doc;
  }
}

// The calls of an ASCII document's UTF-8 form as its UTF-16 form gives
// them: each place's byte index twice as far in.
std::string DoubledByteIndexes(const std::string &calls) {
  std::string out;
  for (size_t i = 0; i < calls.size();) {
    out += calls[i];
    if (calls[i++] != '@') continue;
    size_t digits = calls.find(':', i) - i;
    out += std::to_string(2 * std::stoll(calls.substr(i, digits)));
    i += digits;
  }
  return out;
}

// UTF-16 of both byte orders takes line feeds after tokens and the end
// tags of open elements from the bytes, as UTF-8 does: the same calls at
// the same places as the UTF-8 form of the document, whatever cuts the
// units, the line feeds and the end tags, and whatever end tag only looks
// like the open element's.
TEST(EngineContent, Utf16LineFeedsAndEndTagsAsInUtf8) {
  static const char *const docs[] = {
      "<a>\n<b>x\n</b>\n<c/>\n&lt;\n&#65;\n<!--c-->\n<![CDATA[d]]>\n\n\r\n\rx\n</a>\n",
      // End tags written otherwise than their start tags, nested names.
      "<a><bc>x</bc>\n<b>y</b >\n<bcd>z</bcd\n>\n<a><a>\n</a></a><b></b>\n</a>\n",
      // Names that end tags only begin, or that begin end tags.
      "<a><bc>x</b></a>",
      "<a><b>x</bc></a>",
      "<ab>\n</ac>",
      "<a>\n</a>x",
      "<a></a",
  };
  for (const char *doc : docs) {
    for (bool chars : {true, false}) {
      const std::string expected = DoubledByteIndexes(RecordCalls(doc, 0, chars, false));
      for (auto encode : {sprax_test::EncodeUtf16LeChar, sprax_test::EncodeUtf16BeChar}) {
        std::string wide;
        ASSERT_TRUE(sprax_test::Reencode(encode, doc, &wide));
        const char *order = encode == sprax_test::EncodeUtf16LeChar ? "LE" : "BE";
        for (bool suspendEach : {false, true})
          for (size_t step = 0; step <= 10; ++step)
            EXPECT_EQ(RecordCalls(wide, step, chars, suspendEach), expected)
                << order << " step " << step << (suspendEach ? ", suspended: " : ": ") << doc
                << (chars ? "" : " (default handler)");
      }
    }
  }
}

// Converted default text is passed one buffer at a time, and each call's
// start is an event place. A CR LF pair whose CR fills a buffer must still
// count as one line for a handler that asks where it is, and for every
// place after it.
struct LineProbe {
  Parser *parser;
  std::string text;
  static void OnDefault(void *ctx, const char *s, int len) {
    auto *probe = static_cast<LineProbe *>(ctx);
    probe->text.append(s, size_t(len));
    CurrentLine(probe->parser);
  }
};

TEST(EngineContent, ConvertedDefaultTextKeepsLineBreaksWhole) {
  // Padding that puts the CR at every place around the end of the first
  // and second buffers; "<" at the end is cut off, so the error place is
  // on the comment's last line.
  const struct {
    const char *decl;
    bool utf16;
  } encodings[] = {{"<?xml version='1.0' encoding='UTF-16LE'?>", true},
                   {"<?xml version='1.0' encoding='ISO-8859-1'?>", false}};
  for (const auto &[decl, utf16] : encodings) {
    for (size_t pad : {1000, 1010, 1016, 1017, 1018, 1019, 1020, 2040, 2043, 2044}) {
      std::string ascii = std::string(decl) + "<!--" + std::string(pad, 'x') + "\r\ny\r\n" +
                          std::string(pad, 'z') + "\r\n-->\n<";
      std::string doc = utf16 ? Utf16Le(ascii) : ascii;
      LineProbe probe;
      probe.parser = NewParser();
      SetUserContext(probe.parser, &probe);
      InstallDefaultHandler(probe.parser, LineProbe::OnDefault);
      EXPECT_EQ(ParsePiece(probe.parser, doc.data(), int(doc.size()), 1), 0);
      EXPECT_EQ(LastError(probe.parser), ErrUnclosedToken) << decl << " pad " << pad;
      EXPECT_EQ(CurrentLine(probe.parser), 5) << decl << " pad " << pad;
      EXPECT_EQ(CurrentColumn(probe.parser), 0) << decl << " pad " << pad;
      EXPECT_EQ(probe.text, ascii.substr(0, ascii.size() - 1)) << decl << " pad " << pad;
      FreeParser(probe.parser);
    }
  }
}

TEST(EngineContent, NamesInOtherEncodingsAreConverted) {
  // Names longer than a tag record's first buffer, in an encoding that grows
  // in conversion, fed whole and in pieces (which copy the raw name).
  std::string name(40, '\xE9');
  std::string utf8Name;
  for (int i = 0; i < 40; ++i) utf8Name += "\\xC3\\xA9";
  std::string doc = "<?xml version='1.0' encoding='ISO-8859-1'?><" + name + "><b" + name +
                    "/>\xE9</" + name + ">";
  for (size_t step : {size_t(0), size_t(1), size_t(13)}) {
    EventLog log;
    Parser *p = log.Attach(NewParser());
    EXPECT_EQ(ParseTrace(&log, p, doc, step), "<" + utf8Name + ">|<b" + utf8Name + ">|</b" +
                                                  utf8Name + ">|text \"\\xC3\\xA9\"|</" + utf8Name +
                                                  ">")
        << "step " << step;
    FreeParser(p);
  }
}

TEST(EngineContent, EpilogHoldsTrailingCarriageReturn) {
  // A CR at the end of a piece waits for the LF that may follow, so the pair
  // counts as one line and positions never run backwards.
  EventLog log;
  Parser *p = log.Attach(NewParser());
  ASSERT_EQ(ParsePiece(p, "<a/>\r", 5, 0), 1);
  EXPECT_EQ(CurrentLine(p), 1);
  EXPECT_EQ(CurrentColumn(p), 4);
  EXPECT_EQ(CurrentLine(p), 1);
  ASSERT_EQ(ParsePiece(p, "\n<!--x-->", 9, 0), 1);
  ASSERT_EQ(ParsePiece(p, "\r", 1, 0), 1);
  ASSERT_EQ(ParsePiece(p, "<?p?>", 5, 0), 1);
  EXPECT_EQ(log.Trace(), "<a>|</a>|comment \"x\"|pi p \"\"");
  ASSERT_EQ(ParsePiece(p, "x", 1, 1), 0);
  EXPECT_EQ(LastError(p), ErrJunkAfterDocElement);
  EXPECT_EQ(CurrentLine(p), 3);
  EXPECT_EQ(CurrentColumn(p), 5);
  FreeParser(p);

  // In the last piece the CR is white space like any other.
  EventLog log2;
  p = log2.Attach(NewParser());
  log2.AttachDefault(p);
  ASSERT_EQ(ParsePiece(p, "<a/>\r", 5, 0), 1);
  ASSERT_EQ(ParsePiece(p, nullptr, 0, 1), 1);
  EXPECT_EQ(log2.Trace(), "<a>|</a>|default \"\\r\"");
  FreeParser(p);
}

// Chain of `levels` entities, each referring to the next; the last is "x".
std::string EntityChain(int levels) {
  std::string doc = "<!DOCTYPE a [";
  for (int i = 0; i < levels - 1; ++i)
    doc += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i + 1) + ";'>";
  doc += "<!ENTITY e" + std::to_string(levels - 1) + " 'x'>]>\n";
  return doc;
}

// Ten entities each referring ten times to the next.
std::string ExpansionBomb() {
  std::string doc = "<!DOCTYPE a [<!ENTITY b0 'lol'>";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY b" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) doc += "&b" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  return doc + "]>\n";
}

struct CountingLog {
  size_t bytes = 0;
  static void OnChars(void *ctx, const char *, int len) {
    static_cast<CountingLog *>(ctx)->bytes += size_t(len);
  }
};

struct LimitCase {
  std::string doc;
  int error;
  int column;  // of the outermost reference, on line 2
};

TEST(EngineContent, NestingAndExpansionLimits) {
  const LimitCase cases[] = {
      {EntityChain(1100) + "<a>&e0;</a>", ErrEntityNestingTooDeep, 3},
      {EntityChain(1100) + "<a v='&e0;'/>", ErrEntityNestingTooDeep, 6},
      {EntityChain(1100) + "<a>&e50;</a>", ErrEntityNestingTooDeep, 3},
      {EntityChain(1024) + "<a>&e0;</a>", ErrNone, 0},
      {EntityChain(1025) + "<a>&e0;</a>", ErrEntityNestingTooDeep, 3},
      {EntityChain(1024) + "<a v='&e0;'/>", ErrNone, 0},
      {ExpansionBomb() + "<a>&b9;</a>", ErrEntityExpansionLimit, 3},
      {ExpansionBomb() + "<a>x<b v='&b9;'/></a>", ErrEntityExpansionLimit, 10},
      {ExpansionBomb() + "<a>&b3;&b3;</a>", ErrNone, 0},
  };
  for (const LimitCase &c : cases) {
    HeapMeter heap;
    CountingLog log;
    Parser *p = NewParserWithAllocator(&heap.allocator);
    SetUserContext(p, &log);
    InstallCharacterDataHandler(p, CountingLog::OnChars);
    int ok = ParsePiece(p, c.doc.data(), int(c.doc.size()), 1);
    EXPECT_EQ(LastError(p), c.error) << c.doc.substr(c.doc.size() - 30);
    EXPECT_EQ(ok, c.error == ErrNone);
    if (c.error != ErrNone) {
      EXPECT_EQ(CurrentLine(p), 2);
      EXPECT_EQ(CurrentColumn(p), c.column);
    }
    // Text goes to the handler without being kept; values stop at the limit.
    EXPECT_LT(heap.peak, size_t(24) << 20);
    FreeParser(p);
    EXPECT_EQ(heap.live, 0u);
  }
}

TEST(EngineContent, ExpansionBelowTheLimitParses) {
  // A thousand levels that expand to little are an ordinary document.
  std::string doc = EntityChain(1000) + "<a v='&e0;'>&e0;&e999;</a>";
  EventLog log;
  Parser *p = log.Attach(NewParser());
  std::string trace = ParseTrace(&log, p, doc);
  EXPECT_EQ(trace.substr(trace.find("<a")), "<a v=\"x\">|text \"xx\"|</a>");
  FreeParser(p);
}

TEST(EngineContent, DeepNestingUsesNoRecursion) {
  const int depth = 100000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<a>";
  doc += "x";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  for (size_t step : {size_t(0), size_t(4096)}) {
    HeapMeter heap;
    CountingLog log;
    Parser *p = NewParserWithAllocator(&heap.allocator);
    SetUserContext(p, &log);
    InstallCharacterDataHandler(p, CountingLog::OnChars);
    InstallElementHandlers(
        p, [](void *, const char *, const char **) {}, [](void *, const char *) {});
    int ok = 1;
    if (step == 0) {
      ok = ParsePiece(p, doc.data(), int(doc.size()), 1);
    } else {
      for (size_t at = 0; ok && at < doc.size(); at += step)
        ok = ParsePiece(p, doc.data() + at, int(std::min(step, doc.size() - at)), 0);
      if (ok) ok = ParsePiece(p, nullptr, 0, 1);
    }
    EXPECT_EQ(ok, 1) << LastError(p);
    EXPECT_EQ(log.bytes, 1u);
    // One small record per open element.
    EXPECT_LT(heap.peak, doc.size() * 24) << "step " << step;
    FreeParser(p);
    EXPECT_EQ(heap.live, 0u);
  }
}

// External entities: the handler below makes a child parser and feeds it
// the text it finds in `texts` for the system id, in pieces of `step` bytes.
struct EntityReader {
  EventLog log;
  std::vector<std::pair<std::string, std::string>> texts;  // system id, text
  size_t step = 0;
  int depth = 0;

  static int Read(EventLog *log, Parser *parser, const char *context, const char *,
                  const char *systemId, const char *) {
    EntityReader *reader = static_cast<EntityReader *>(log->hookData);
    const std::string *text = nullptr;
    for (auto &entry : reader->texts)
      if (systemId && entry.first == systemId) text = &entry.second;
    if (!text || reader->depth > 4) return 0;
    Parser *child = NewEntityParser(parser, context);
    if (!child) return 0;
    ++reader->depth;
    int ok = 1;
    size_t step = reader->step ? reader->step : text->size() + 1;
    for (size_t at = 0; ok && at < text->size(); at += step)
      ok = ParsePiece(child, text->data() + at, int(std::min(step, text->size() - at)), 0);
    if (ok) ok = ParsePiece(child, nullptr, 0, 1);
    --reader->depth;
    if (!ok) log->Add("child error " + std::to_string(LastError(child)));
    FreeParser(child);
    return ok;
  }

  std::string Parse(const std::string &doc) {
    Parser *p = log.Attach(NewParser());
    log.externalHook = Read;
    log.hookData = this;
    std::string trace = ParseTrace(&log, p, doc);
    FreeParser(p);
    return trace;
  }
};

TEST(EngineContent, ExternalEntities) {
  struct Case {
    const char *text;
    size_t step;
    const char *trace;  // after "<a>|extref ..."
  };
  static const Case cases[] = {
      {"<b>t</b>u", 0, "<b>|text \"t\"|</b>|text \"u\"|</a>"},
      {"<?xml version='1.0' encoding='UTF-8'?>t", 0, "text \"t\"|</a>"},
      {"x\r", 0, "text \"x\\n\"|</a>"},
      {"x\r", 1, "text \"x\\n\"|</a>"},
      {"<![CDATA[ab]]>c", 4, "text \"abc\"|</a>"},
      // The entity's own level is checked after a section that spans pieces.
      {"<![CDATA[ab]]></b>", 4, "text \"ab\"|child error 13|error 21"},
      {"<b>", 0, "<b>|child error 13|error 21"},
      {"</a>", 0, "child error 13|error 21"},
      {"&x;", 0, "child error 12|error 21"},
      {"<![CDATA[x", 0, "text \"x\"|child error 20|error 21"},
  };
  for (const Case &c : cases) {
    EntityReader reader;
    reader.texts = {{"x.xml", c.text}};
    reader.step = c.step;
    std::string trace = reader.Parse("<!DOCTYPE a [<!ENTITY x SYSTEM 'x.xml'>]><a>&x;</a>");
    EXPECT_EQ(trace, std::string("doctype a|enddoctype|<a>|extref \"x\" (null) \"x.xml\" (null)|") +
                         c.trace)
        << c.text << " step " << c.step;
  }
}

TEST(EngineContent, ExternalEntityInsideInternalEntity) {
  EntityReader reader;
  reader.texts = {{"y.xml", "<c>&i;</c>"}};
  std::string trace =
      reader.Parse("<!DOCTYPE a [<!ENTITY i '&y;'><!ENTITY y SYSTEM 'y.xml'>]><a>&i;</a>");
  // Both entities are open in the child, so the reference back to i is
  // recursive there.
  EXPECT_NE(trace.find("extref \"i\\fy\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("child error 12"), std::string::npos) << trace;

  // A handler that gives 0 stops the parse.
  EventLog refused;
  refused.externalResult = 0;
  Parser *p = refused.Attach(NewParser());
  EXPECT_EQ(ParseTrace(&refused, p, "<!DOCTYPE a [<!ENTITY y SYSTEM 'y'>]><a>&y;</a>"),
            "doctype a|enddoctype|<a>|extref \"y\" (null) \"y\" (null)|error 21");
  FreeParser(p);
}

TEST(EngineContent, AllocationFailuresAreReported) {
  // Every allocation of a parse may fail: the parse then stops with "out of
  // memory" (or the parser is not made) and nothing is leaked.
  const std::string doc =
      "<!DOCTYPE a [<!ENTITY e 'x<b c=\"&f;\">y</b>'><!ENTITY f 'z'>"
      "<!ATTLIST b d CDATA 'dv'>]><a>&e;<?p q?><!--c--><e a='1' b='&#x20AC;'/></a>";
  bool completed = false;
  for (uint64_t failFrom = 1; !completed && failFrom < 500; ++failFrom) {
    for (size_t step : {size_t(0), size_t(3)}) {
      AllocationLimit limit{nullptr, failFrom, 0, 0};
      Allocator alloc = LimitedAllocator(&limit);
      EventLog log;
      Parser *p = NewParserWithAllocator(&alloc);
      if (p) {
        log.Attach(p);
        std::string trace = ParseTrace(&log, p, doc, step);
        if (LastError(p) == ErrNone) {
          EXPECT_EQ(trace.substr(trace.size() - 4), "</a>");
          if (step == 0) completed = true;
        } else {
          EXPECT_EQ(LastError(p), ErrOutOfMemory) << "failing from " << failFrom;
        }
        FreeParser(p);
      }
      EXPECT_EQ(limit.live, 0) << "failing from " << failFrom << " step " << step;
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace sprax
