// Refusing every allocation in turn: for each document below, allocation N
// is refused (and every one after it) for N = 1, 2, ... until a parse
// needs no refused allocation. Each run must end in success or "out of
// memory" (or a null parser from a constructor), report only a prefix of
// what the full parse reports, and give back every block it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace sprax;
using sprax_test::Event;
using sprax_test::EventLog;
using sprax_test::Outcome;
using sprax_test::Piece;

// A document with a DTD that exercises the store: element and attribute
// list declarations, defaults (more than fit the first attribute array),
// nested internal entities, an unparsed entity with its notation, and
// content with a long name, many attributes, CDATA, comments and PIs.
std::string RichBody() {
  std::string defaults, specified;
  for (int i = 0; i < 20; ++i)
    defaults += " d" + std::to_string(i) + " CDATA 'v" + std::to_string(i) + "'";
  for (int i = 0; i < 18; ++i)
    specified += " s" + std::to_string(i) + "='" + std::to_string(i) + "'";
  std::string longName(150, 'n');
  return "<!DOCTYPE doc [\n"
         "<!ELEMENT doc (item|" +
         longName +
         ")*>\n"
         "<!ELEMENT item (#PCDATA|sub)*>\n"
         "<!ATTLIST item" +
         defaults +
         ">\n"
         "<!ATTLIST doc version CDATA #FIXED '1.0' kind (a|b|c) 'b' norm NMTOKENS ' x  y '>\n"
         "<!ENTITY e1 'one &e2; three'>\n"
         "<!ENTITY e2 'two <sub>s&#233;</sub> &amp;'>\n"
         "<!ENTITY e3 'attr &amp; &e4;'><!ENTITY e4 'value'>\n"
         "<!ENTITY long '" +
         std::string(400, 'L') +
         "'>\n"
         "<!ENTITY ext SYSTEM 'ext.xml'>\n"
         "<!ENTITY un SYSTEM 'u.bin' NDATA n>\n"
         "<!NOTATION n PUBLIC '-//n' 'n.sys'>\n"
         "<?subset pi?><!-- subset comment -->\n"
         "]>\n"
         "<doc>\n"
         "<item" +
         specified +
         " title='&e3; &#x1F600;'>&e1; text &#x4E2D; &long;</item>\n"
         "<item><![CDATA[cdata <section> &amp;]]><?pi data?><!-- comment --></item>\n"
         "<" +
         longName + " a='1'>deep</" + longName +
         ">\n"
         "&ext;\n"
         "</doc>\n";
}

std::string Encode(sprax_test::Encoder encoder, const std::string &utf8) {
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(encoder, utf8, &out));
  return out;
}

// What an external entity reference does in a row: nothing (the handler
// says yes), or parse `text` in a child made from `context` (null: the
// parent's own).
struct EntityPlan {
  bool makeChild = false;
  const char *context = nullptr;
  std::string text;
};

// What one run saw of its child, for the outcome rules.
struct ChildRun {
  const EntityPlan *plan;
  std::vector<Piece> pieces;
  bool refused = false;  // NewEntityParser gave null
  int error = ErrNone;   // the child's LastError
  std::vector<Event> events;
  std::string violation;
};

int ChildHook(EventLog *log, Parser *parser, const char *context, const char *, const char *,
              const char *) {
  ChildRun *run = static_cast<ChildRun *>(log->hookData);
  if (!run->plan->makeChild || log->depth > 0) return 1;
  Parser *child = NewEntityParser(parser, run->plan->context ? run->plan->context : context);
  if (!child) {
    run->refused = true;
    return 0;
  }
  EventLog clog;
  clog.AttachCheckedEntity(child, 1);
  clog.xmlChars = false;
  const std::string &text = run->plan->text;
  Outcome out = sprax_test::Feed(&clog, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                 run->pieces, false);
  FreeParser(child);
  run->error = out.ok ? ErrNone : out.error;
  run->events = sprax_test::EventsOf(clog);
  run->violation = clog.violation;
  return out.ok;
}

struct Row {
  const char *name;
  std::string document;
  EntityPlan entity;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  std::string body = RichBody();
  rows.push_back(
      {"DTD, entities, defaults", "<?xml version='1.0' encoding='UTF-8'?>\n" + body, {}});
  rows.push_back({"UTF-16LE with a mark",
                  Encode(sprax_test::EncodeUtf16LeChar,
                         "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?>\n" + body),
                  {}});
  rows.push_back({"UTF-16BE without a mark",
                  Encode(sprax_test::EncodeUtf16BeChar, "<?xml version='1.0'?>\n" + body),
                  {}});
  std::string mapped =
      "<?xml version='1.0' encoding='x-fuzz-lead'?>\n"
      "<ΑΒΓ attr='中文 é' é='Δ'>Greek ΑΒΓΔ, two-byte é ÿ Ā, three-byte 中文 &#x10000;"
      "<中 Ω='ω'/></ΑΒΓ>";
  rows.push_back({"user-mapped encoding with a convert callback",
                  Encode(sprax_test::EncodeLeadChar, mapped),
                  {}});
  rows.push_back({"cp1252-like map",
                  Encode(sprax_test::Encode1252Char,
                         "<?xml version='1.0' encoding='x-fuzz-1252'?>\n"
                         "<r q='€‚ƒ'>quotes “ and ” — Ÿ</r>"),
                  {}});
  // The entity parser: its own text declaration (a user-mapped encoding),
  // references to the parent's internal entities and defaults, and
  // namespaces bound by the context string.
  EntityPlan ext;
  ext.makeChild = true;
  ext.text = Encode(sprax_test::EncodeLeadChar,
                    "<?xml version='1.0' encoding='x-fuzz-lead'?><item s='1'>&e1; ΑΒΓ 中</item>"
                    "<sub>&long;</sub>tail");
  rows.push_back({"external entity through its parent's context", body, ext});
  EntityPlan ns;
  ns.makeChild = true;
  ns.context = "=urn:default\fp=urn:p\fq=urn:q=with=equals\fext\fnosuch\f\fp=urn:p2";
  ns.text = "<p:item s='1' q:a='b'><sub>&e2;</sub><plain/><q:x/></p:item>";
  rows.push_back({"namespaces bound by a context string", body, ns});
  return rows;
}

struct Attempt {
  bool constructed = false;  // NewParserWithAllocator gave a parser
  Outcome outcome{};
  std::vector<Event> events;
  ChildRun child{};
  std::string violation;
  uint64_t requests = 0;  // allocation requests made, refused ones included
  int64_t live = 0;       // blocks not given back
};

Attempt Parse(const Row &row, const std::vector<Piece> &pieces, uint64_t failFrom) {
  Attempt run;
  AllocationLimit limit{nullptr, failFrom, 0, 0};
  Allocator allocator = LimitedAllocator(&limit);
  Parser *p = NewParserWithAllocator(&allocator);
  run.child.plan = &row.entity;
  run.child.pieces = pieces;
  if (p) {
    run.constructed = true;
    EventLog log;
    log.AttachChecked(p, true);
    log.externalHook = ChildHook;
    log.hookData = &run.child;
    SetEntityExpansion(p, 1);
    run.outcome = sprax_test::Feed(&log, reinterpret_cast<const uint8_t *>(row.document.data()),
                                   row.document.size(), pieces, false);
    run.events = sprax_test::EventsOf(log);
    run.violation = log.violation;
    FreeParser(p);
  }
  run.requests = limit.requests;
  run.live = limit.live;
  return run;
}

// Empty when `got` is what `full` reported, cut short: every event but the
// last equal, the last one equal or text that the full one begins with.
std::string PrefixProblem(const std::vector<Event> &full, const std::vector<Event> &got) {
  if (got.size() > full.size()) return "more events than the full parse";
  for (size_t i = 0; i < got.size(); ++i) {
    const Event &a = full[i], &b = got[i];
    bool last = i + 1 == got.size();
    // A text line ends in its closing quote; without it, the cut text
    // must begin the full one.
    bool same = a.index == b.index && a.line == b.line && a.column == b.column &&
                (a.text == b.text ||
                 (last && sprax_test::IsTextLine(b.text) &&
                  a.text.compare(0, b.text.size() - 1, b.text, 0, b.text.size() - 1) == 0));
    if (!same)
      return "event " + std::to_string(i) + " is " + sprax_test::Describe(b) + " instead of " +
             sprax_test::Describe(a);
  }
  return "";
}

TEST(EngineAllocFail, EveryRefusedAllocationEndsCleanly) {
  const struct {
    const char *name;
    std::vector<Piece> pieces;
  } modes[] = {
      {"whole", {}},
      {"in pieces", {{7, false}, {13, true}, {0, false}, {64, false}}},
  };
  long totalPoints = 0;
  for (const Row &row : Rows()) {
    for (const auto &mode : modes) {
      SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
      Attempt full = Parse(row, mode.pieces, 0);
      ASSERT_TRUE(full.constructed);
      ASSERT_EQ(full.violation, "");
      ASSERT_EQ(full.child.violation, "");
      ASSERT_EQ(full.outcome.ok, 1) << sprax_test::Describe(full.outcome);
      ASSERT_EQ(full.live, 0);
      if (row.entity.makeChild) {
        ASSERT_EQ(full.child.error, ErrNone);
        ASSERT_FALSE(full.child.events.empty());
      }
      long refusedByConstructor = 0, refusedInParse = 0, absorbed = 0;
      uint64_t n = 1;
      for (;; ++n) {
        ASSERT_LE(n, full.requests + 1) << "allocation requests keep growing";
        Attempt run = Parse(row, mode.pieces, n);
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(full.requests));
        EXPECT_EQ(run.live, 0) << "blocks not given back";
        if (run.requests < n) {
          // Nothing refused: the full parse again.
          EXPECT_TRUE(run.constructed);
          EXPECT_EQ(run.outcome.ok, 1);
          EXPECT_EQ(PrefixProblem(full.events, run.events), "");
          EXPECT_EQ(run.events.size(), full.events.size());
          break;
        }
        if (!run.constructed) {
          ++refusedByConstructor;
          continue;
        }
        ++refusedInParse;
        EXPECT_EQ(run.violation, "");
        EXPECT_EQ(run.child.violation, "");
        EXPECT_EQ(PrefixProblem(full.events, run.events), "");
        EXPECT_EQ(PrefixProblem(full.child.events, run.child.events), "") << "in the child";
        if (run.outcome.ok) {
          // A refusal the engine could do without must not change a thing.
          ++absorbed;
          EXPECT_EQ(run.events.size(), full.events.size());
          EXPECT_EQ(run.child.events.size(), full.child.events.size());
          continue;
        }
        if (run.outcome.error == ErrExternalEntityHandling) {
          // The handler said no because its child could not be made or ran
          // out of memory.
          EXPECT_TRUE(run.child.refused || run.child.error == ErrOutOfMemory)
              << "child error " << run.child.error;
        } else {
          EXPECT_EQ(run.outcome.error, ErrOutOfMemory) << sprax_test::Describe(run.outcome);
        }
        if (::testing::Test::HasFailure()) return;
      }
      totalPoints += long(n - 1);
      std::printf(
          "[ allocfail ] %-46s %-9s %4llu allocations: %ld refused in the constructor, "
          "%ld in the parse (%ld without effect), all ended cleanly\n",
          row.name, mode.name, static_cast<unsigned long long>(n - 1), refusedByConstructor,
          refusedInParse, absorbed);
    }
  }
  std::printf("[ allocfail ] %ld allocation points refused in all, every one survived\n",
              totalPoints);
}

}  // namespace
