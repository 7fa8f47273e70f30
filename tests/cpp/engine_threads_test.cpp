// Parsers on several threads at once share nothing: every thread parses the
// same documents many times, each parser with a heap record of its own, and
// must report exactly what one thread alone reports. Run under
// ThreadSanitizer by `make test-sanitize` to see races the results miss.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace sprax;
using sprax_test::Event;
using sprax_test::EventLog;
using sprax_test::Outcome;

std::string Encode(sprax_test::Encoder encoder, const std::string &utf8) {
  std::string out;
  sprax_test::Reencode(encoder, utf8, &out);
  return out;
}

const char kBody[] =
    "<!DOCTYPE d [\n"
    "<!ATTLIST i a CDATA 'x' b NMTOKENS ' p  q '>\n"
    "<!ENTITY t 'text &amp; <b>bold</b>'>\n"
    "<!ENTITY ext SYSTEM 'ext.xml'>\n"
    "<!ENTITY un SYSTEM 'u' NDATA n><!NOTATION n SYSTEM 'n'>\n"
    "]>\n"
    "<d><i c='1'>&t; ελληνικά 中文 &#x1F600;</i><![CDATA[<raw>]]><?p i?><!--c-->&ext;</d>\n";

// The documents: UTF-8, UTF-16 both ways, the two application maps, and a
// document whose external entity is read by a child parser.
struct Doc {
  const char *name;
  std::string bytes;
  bool withChild;  // parse the external entity in a child
};

std::vector<Doc> Docs() {
  std::string body = kBody;
  return {
      {"UTF-8", body, false},
      {"UTF-16LE", Encode(sprax_test::EncodeUtf16LeChar, "\xEF\xBB\xBF" + body), false},
      {"UTF-16BE", Encode(sprax_test::EncodeUtf16BeChar, "<?xml version='1.0'?>" + body), false},
      {"x-fuzz-lead",
       Encode(sprax_test::EncodeLeadChar, "<?xml version='1.0' encoding='x-fuzz-lead'?>" + body),
       false},
      {"x-fuzz-1252", "<?xml version='1.0' encoding='x-fuzz-1252'?><r>\x80\x93q\x94</r>", false},
      {"external entity", body, true},
  };
}

const char kEntityText[] = "<?xml encoding='UTF-8'?><i>&t; child</i><i a='y'/>";

int ChildHook(EventLog *log, Parser *parser, const char *context, const char *, const char *,
              const char *) {
  if (!log->hookData || log->depth > 0) return 1;
  std::vector<Event> *childEvents = static_cast<std::vector<Event> *>(log->hookData);
  Parser *child = NewEntityParser(parser, context);
  if (!child) return 0;
  EventLog clog;
  clog.AttachCheckedEntity(child, 1);
  Outcome out = sprax_test::Feed(&clog, reinterpret_cast<const uint8_t *>(kEntityText),
                                 sizeof kEntityText - 1, {{5, false}, {3, true}}, false);
  FreeParser(child);
  *childEvents = sprax_test::EventsOf(clog);
  if (!clog.violation.empty()) childEvents->push_back(Event{"! " + clog.violation, 0, 0, 0});
  return out.ok;
}

// Everything one parse reported, as one comparable string.
std::string ParseOnce(const Doc &doc, int64_t *live) {
  AllocationLimit limit{nullptr, 0, 0, 0};
  Allocator allocator = LimitedAllocator(&limit);
  Parser *p = NewParserWithAllocator(&allocator);
  if (!p) return "no parser";
  std::vector<Event> childEvents;
  EventLog log;
  log.AttachChecked(p, true);
  log.externalHook = ChildHook;
  log.hookData = doc.withChild ? &childEvents : nullptr;
  Outcome out = sprax_test::Feed(&log, reinterpret_cast<const uint8_t *>(doc.bytes.data()),
                                 doc.bytes.size(), {{11, false}, {17, true}}, false);
  FreeParser(p);
  *live = limit.live;
  std::string trace = sprax_test::Describe(out) + " " + log.violation;
  for (const Event &e : sprax_test::EventsOf(log)) trace += "\n" + sprax_test::Describe(e);
  for (const Event &e : childEvents) trace += "\nchild " + sprax_test::Describe(e);
  return trace;
}

TEST(EngineThreads, ParsersOnManyThreadsReportWhatOneThreadReports) {
  const std::vector<Doc> docs = Docs();
  std::vector<std::string> expected;
  for (const Doc &doc : docs) {
    int64_t live = -1;
    expected.push_back(ParseOnce(doc, &live));
    ASSERT_EQ(live, 0) << doc.name;
    ASSERT_EQ(expected.back().compare(0, 11, "ok 1 error "), 0) << expected.back();
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  struct Result {
    int mismatches = 0;  // parses whose report differed
    int leaks = 0;       // parses that kept blocks
    std::string first;   // the first differing report
  };
  std::vector<Result> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all at once, to make overlap likely
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the documents from a different place.
        for (size_t k = 0; k < docs.size(); ++k) {
          size_t i = (k + size_t(t)) % docs.size();
          int64_t live = -1;
          std::string got = ParseOnce(docs[i], &live);
          if (live != 0) ++results[size_t(t)].leaks;
          if (got != expected[i]) {
            if (!results[size_t(t)].mismatches)
              results[size_t(t)].first = docs[i].name + std::string(": ") + got;
            ++results[size_t(t)].mismatches;
          }
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[size_t(t)].mismatches, 0)
        << "thread " << t << ": " << results[size_t(t)].first;
    EXPECT_EQ(results[size_t(t)].leaks, 0) << "thread " << t;
  }
}

}  // namespace
