// Whole-document runs for the prolog tests: a document goes in, at once or
// cut into pieces, and its trace (the support library's EventLog), error and
// place come out.
#ifndef SPRAX_TESTS_ENGINE_PROLOG_SUPPORT_H
#define SPRAX_TESTS_ENGINE_PROLOG_SUPPORT_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/parser.h"
#include "tests/support/support.h"

namespace prolog_test {

using namespace sprax;
using sprax_test::EventLog;

// Which of the recorder's handlers a run keeps installed.
enum HandlerSet : unsigned {
  HElements = 1u << 0,  // start and end tags
  HText = 1u << 1,
  HPi = 1u << 2,
  HComment = 1u << 3,
  HDoctype = 1u << 4,  // start and end of the document type declaration
  HUnparsed = 1u << 5,
  HNotation = 1u << 6,
  HNotStandalone = 1u << 7,
  HElementDecl = 1u << 8,
  HAttlistDecl = 1u << 9,
  HExternal = 1u << 10,
  HDefault = 1u << 11,
  HAll = (1u << 11) - 1,  // everything but the default handler
};

inline void Install(EventLog *log, Parser *p, unsigned set) {
  log->Attach(p);
  if (!(set & HElements)) InstallElementHandlers(p, nullptr, nullptr);
  if (!(set & HText)) InstallCharacterDataHandler(p, nullptr);
  if (!(set & HPi)) InstallProcessingInstructionHandler(p, nullptr);
  if (!(set & HComment)) InstallCommentHandler(p, nullptr);
  if (!(set & HDoctype)) InstallDoctypeDeclHandlers(p, nullptr, nullptr);
  if (!(set & HUnparsed)) InstallUnparsedEntityDeclHandler(p, nullptr);
  if (!(set & HNotation)) InstallNotationDeclHandler(p, nullptr);
  if (!(set & HNotStandalone)) InstallNotStandaloneHandler(p, nullptr);
  if (!(set & HElementDecl)) InstallElementDeclHandler(p, nullptr);
  if (!(set & HAttlistDecl)) InstallAttlistDeclHandler(p, nullptr);
  if (!(set & HExternal)) InstallExternalEntityRefHandler(p, nullptr);
  if (set & HDefault) log->AttachDefault(p);
}

// What a whole run gave.
struct Outcome {
  int ok = 0;           // 1 when every call succeeded
  int error = ErrNone;  // LastError
  int line = 0;         // CurrentLine after the run
  int column = 0;       // CurrentColumn after the run
  std::vector<std::string> events;

  bool operator==(const Outcome &o) const {
    return ok == o.ok && error == o.error && line == o.line && column == o.column &&
           events == o.events;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  os << "ok=" << o.ok << " error=" << o.error << " at " << o.line << ":" << o.column << " [";
  for (const std::string &e : o.events) os << "\n  " << e;
  return os << "]";
}

struct RunOptions {
  unsigned handlers = HAll;
  size_t step = 0;  // 0: one final piece; else pieces of step bytes and an empty final one
  int notStandaloneAnswer = 1;
  std::function<void(Parser *)> setup;  // extra settings before the first piece
  const Allocator *allocator = nullptr;
  bool suspend = false;  // suspend after every event and resume; what went wrong is a last event
};

inline Outcome Finish(EventLog *log, Parser *p, int ok) {
  Outcome out;
  out.ok = ok;
  out.error = LastError(p);
  out.line = CurrentLine(p);
  out.column = CurrentColumn(p);
  out.events = log->lines;
  return out;
}

inline Outcome RunDoc(const std::string &doc, const RunOptions &opt = {}) {
  EventLog log;
  log.notStandaloneResult = opt.notStandaloneAnswer;
  Parser *p = NewParserWithAllocator(opt.allocator);
  if (!p) {
    // Only a heap that refuses requests may leave no parser.
    EXPECT_NE(opt.allocator, nullptr);
    Outcome none;
    none.error = ErrOutOfMemory;
    return none;
  }
  Install(&log, p, opt.handlers);
  if (opt.setup) opt.setup(p);
  // The parser reads the caller's memory in place; a copy of exactly the
  // document's size lets a memory checker catch any read past its end.
  std::vector<char> bytes(doc.begin(), doc.end());
  std::string problems;
  log.suspendEach = opt.suspend;
  auto feed = [&](const char *text, int length, int isFinal) -> int {
    if (!opt.suspend) return ParsePiece(p, text, length, isFinal);
    return sprax_test::FeedSuspending(&log, p, text, length, isFinal, true, &problems);
  };
  int ok = 1;
  if (opt.step == 0) {
    ok = feed(bytes.data(), int(bytes.size()), 1);
  } else {
    for (size_t at = 0; ok && at < bytes.size(); at += opt.step) {
      size_t n = std::min(opt.step, bytes.size() - at);
      std::vector<char> piece(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
      ok = feed(piece.data(), int(n), 0);
    }
    if (ok) ok = feed(nullptr, 0, 1);
  }
  log.suspendEach = false;
  if (!problems.empty()) log.lines.push_back("suspension:" + problems);
  Outcome out = Finish(&log, p, ok);
  FreeParser(p);
  return out;
}

inline Outcome RunByteByByte(const std::string &doc, RunOptions opt = {}) {
  opt.step = 1;
  return RunDoc(doc, opt);
}

// The error half of an outcome, for tables of failing documents.
struct Failure {
  int error;
  int line;    // from 1
  int column;  // from 0
};

inline void ExpectFailure(const Outcome &o, const Failure &f, const std::string &doc) {
  const char *message = ErrorMessage(o.error);
  EXPECT_EQ(o.ok, 0) << doc;
  EXPECT_EQ(o.error, f.error) << doc << "\n" << (message ? message : "no error");
  EXPECT_EQ(o.line, f.line) << doc;
  EXPECT_EQ(o.column, f.column) << doc;
}

}  // namespace prolog_test

#endif
