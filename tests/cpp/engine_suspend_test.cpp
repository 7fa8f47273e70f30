// Stopping a parse from a handler: a suspension after any event gives, once
// resumed, the events, positions and errors of a parse that never stopped;
// an abort ends the parse at once with no further handler call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::EventLog;
using sprax_test::HeapMeter;
using sprax_test::ParseTrace;
using sprax_test::SuspendingTrace;

std::string Utf16Le(const std::string &utf8) {
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(sprax_test::EncodeUtf16LeChar, utf8, &out));
  return out;
}

std::string PlaceOf(Parser *p) {
  return std::to_string(CurrentByteIndex(p)) + ":" + std::to_string(CurrentLine(p)) + ":" +
         std::to_string(CurrentColumn(p));
}

// Documents whose events come from every place a parse can stop at: the
// prolog (with a not-standalone question before the doctype's end), empty
// elements, nested entities with CDATA sections in their text, the epilog,
// and text that reaches its handler in several calls.
std::vector<std::string> Documents() {
  std::vector<std::string> docs = {
      "<?xml version='1.0'?><!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY e 'x'>]><d a='1'/>",
      "<!DOCTYPE d [<!ELEMENT d ANY><!ATTLIST d a CDATA 'v'> %p; <!NOTATION n SYSTEM 'n'>"
      "<!ENTITY u SYSTEM 'u' NDATA n>]><d><e/><e x='&amp;'/></d>",
      "<!DOCTYPE d [<!ENTITY in '<i>a<![CDATA[b]]>&#99;</i>'><!ENTITY out 'o&in;&in;p'>]>"
      "<d>&out;<![CDATA[q\r\nr]]>&in;</d><!--c--><?pi x?>\r\n",
      "<d>\r\n  <e>t</e>\r\n</d>\r",
      // Errors after events: the same error at the same place.
      "<d><e/>&undefined;</d>",
      "<!DOCTYPE d [<!ENTITY a '<x>'>]><d>&a;</d>",
      "<d><e></d>",
      "<d/><junk/>",
  };
  // UTF-16 text and markup longer than the conversion buffer.
  std::string wide = Utf16Le("<d>");
  for (int i = 0; i < 1500; ++i) wide += Utf16Le("\xC3\xA9");
  wide += Utf16Le("<!--" + std::string(1500, 'c') + "-->" + std::string(1200, 't') + "</d>");
  docs.push_back(wide);
  return docs;
}

Parser *NewLoggedParser(EventLog *log, bool withDefault) {
  Parser *p = log->Attach(NewParser());
  if (withDefault) log->AttachDefault(p);
  return p;
}

TEST(EngineSuspend, AfterEveryEventTheParseIsUnchanged) {
  for (const std::string &doc : Documents()) {
    for (bool withDefault : {false, true}) {
      EventLog plainLog;
      Parser *plain = NewLoggedParser(&plainLog, withDefault);
      std::string expected = ParseTrace(&plainLog, plain, doc);
      std::string place = PlaceOf(plain);
      FreeParser(plain);
      // Pieces of 2000 bytes bridge a held token into the next piece.
      for (size_t step : {size_t(0), size_t(1), size_t(7), size_t(2000)}) {
        EventLog log;
        Parser *p = NewLoggedParser(&log, withDefault);
        EXPECT_EQ(SuspendingTrace(&log, p, doc, step), expected)
            << "step " << step << (withDefault ? " with default: " : ": ") << doc;
        EXPECT_EQ(PlaceOf(p), place) << doc;
        FreeParser(p);
      }
    }
  }
}

TEST(EngineSuspend, AbortEndsTheParseAtOnce) {
  for (const std::string &doc : Documents()) {
    for (bool withDefault : {false, true}) {
      EventLog full;
      Parser *whole = NewLoggedParser(&full, withDefault);
      ParseTrace(&full, whole, doc);
      FreeParser(whole);
      for (int at = 1; at <= full.calls; ++at) {
        for (size_t step : {size_t(0), size_t(7)}) {
          EventLog log;
          log.abortAt = at;
          Parser *p = NewLoggedParser(&log, withDefault);
          int status = ParseOk;
          std::string place;
          if (step == 0) {
            status = ParsePiece(p, doc.data(), int(doc.size()), 1);
          } else {
            for (size_t i = 0; status == ParseOk && i < doc.size(); i += step)
              status = ParsePiece(p, doc.data() + i, int(std::min(step, doc.size() - i)), 0);
            if (status == ParseOk) status = ParsePiece(p, nullptr, 0, 1);
          }
          SCOPED_TRACE("abort at call " + std::to_string(at) + ", step " + std::to_string(step) +
                       ": " + doc);
          // Errors in the token of that event come first.
          if (status == ParseError) continue;
          EXPECT_EQ(status, ParseAborted);
          EXPECT_EQ(log.calls, at);
          EXPECT_EQ(LastError(p), ErrAborted);
          EXPECT_EQ(ParsePiece(p, "<x/>", 4, 1), ParseAborted);
          EXPECT_EQ(ResumeParser(p), ParseAborted);
          EXPECT_EQ(log.calls, at);
          FreeParser(p);
        }
      }
    }
  }
}

// A handler that suspends at its first call and counts what it is given.
struct FirstCallSuspends {
  Parser *parser = nullptr;
  int calls = 0;
  static void OnStart(void *ctx, const char *, const char **) {
    auto *self = static_cast<FirstCallSuspends *>(ctx);
    if (++self->calls == 1) {
      EXPECT_EQ(SuspendParser(self->parser), 1);
    }
  }
};

TEST(EngineSuspend, TheRestOfThePieceIsNotCopied) {
  std::string doc = "<d>";
  for (int i = 0; i < 50000; ++i) doc += "<e/>";
  doc += "</d>";
  HeapMeter heap;
  FirstCallSuspends h;
  h.parser = NewParserWithAllocator(&heap.allocator);
  SetUserContext(h.parser, &h);
  InstallElementHandlers(h.parser, FirstCallSuspends::OnStart, nullptr);
  size_t before = heap.live;
  ASSERT_EQ(ParsePiece(h.parser, doc.data(), int(doc.size()), 0), ParseSuspended);
  EXPECT_EQ(IsSuspended(h.parser), 1);
  // A tag record and the element's type, not 200 KB of text.
  EXPECT_LT(heap.live - before, size_t(16384));
  EXPECT_EQ(CurrentByteIndex(h.parser), 0);
  EXPECT_EQ(ResumeParser(h.parser), ParseOk);
  EXPECT_EQ(IsSuspended(h.parser), 0);
  EXPECT_EQ(ParsePiece(h.parser, nullptr, 0, 1), ParseOk);
  EXPECT_EQ(h.calls, 50001);
  FreeParser(h.parser);
}

TEST(EngineSuspend, CallsOutOfTurnAreRefused) {
  FirstCallSuspends h;
  h.parser = NewParser();
  SetUserContext(h.parser, &h);
  InstallElementHandlers(h.parser, FirstCallSuspends::OnStart, nullptr);
  // Only a running parse can be suspended.
  EXPECT_EQ(SuspendParser(h.parser), 0);
  EXPECT_EQ(ResumeParser(h.parser), ParseError);
  EXPECT_EQ(LastError(h.parser), ErrNotSuspended);
  const char doc[] = "<d><e/></d>";
  ASSERT_EQ(ParsePiece(h.parser, doc, 3, 0), ParseSuspended);
  EXPECT_EQ(ParsePiece(h.parser, doc + 3, 8, 1), ParseError);
  EXPECT_EQ(LastError(h.parser), ErrParserSuspended);
  EXPECT_EQ(ReserveInput(h.parser, 8), nullptr);
  // Refused calls change nothing: the parse goes on as it would have.
  EXPECT_EQ(ResumeParser(h.parser), ParseOk);
  EXPECT_EQ(LastError(h.parser), ErrNone);
  EXPECT_EQ(ParsePiece(h.parser, doc + 3, 8, 1), ParseOk);
  EXPECT_EQ(h.calls, 2);
  FreeParser(h.parser);
}

TEST(EngineSuspend, AbortWhileSuspendedEndsTheParse) {
  FirstCallSuspends h;
  h.parser = NewParser();
  SetUserContext(h.parser, &h);
  InstallElementHandlers(h.parser, FirstCallSuspends::OnStart, nullptr);
  const char doc[] = "<d><e/></d>";
  ASSERT_EQ(ParsePiece(h.parser, doc, 11, 1), ParseSuspended);
  AbortParser(h.parser);
  EXPECT_EQ(IsSuspended(h.parser), 0);
  EXPECT_EQ(ResumeParser(h.parser), ParseAborted);
  EXPECT_EQ(ParsePiece(h.parser, doc, 11, 1), ParseAborted);
  EXPECT_EQ(LastError(h.parser), ErrAborted);
  EXPECT_EQ(h.calls, 1);
  FreeParser(h.parser);
}

}  // namespace
}  // namespace sprax
