// Documents handed to a parser whole or in pieces, what the runs reported,
// and the comparison of two runs.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/support/support.h"

namespace sprax_test {

using sprax::Parser;

// Feeding stops at the first call that fails, and the trace keeps the events reported up to then,
// with the error number joined on by "|" unless the trace is empty. With a nonzero step an empty
// document makes no piece at all, so only the closing empty call sees it.
std::string ParseTrace(EventLog *log, Parser *p, const std::string &doc, size_t step) {
  int ok = 1;
  if (step == 0) {
    ok = sprax::ParsePiece(p, doc.data(), int(doc.size()), 1);
  } else {
    for (size_t at = 0; ok && at < doc.size(); at += step) {
      // The last piece takes what is left: 10 bytes with a step of 4 go in as 4, 4 and 2.
      size_t n = doc.size() - at < step ? doc.size() - at : step;
      ok = sprax::ParsePiece(p, doc.data() + at, int(n), 0);
    }
    if (ok) ok = sprax::ParsePiece(p, nullptr, 0, 1);
  }
  std::string trace = log->Trace();
  if (!ok)
    trace +=
        (trace.empty() ? "" : "|") + std::string("error ") + std::to_string(sprax::LastError(p));
  return trace;
}

namespace {

std::string PlaceOf(Parser *p) {
  return std::to_string(sprax::CurrentByteIndex(p)) + ":" + std::to_string(sprax::CurrentLine(p)) +
         ":" + std::to_string(sprax::CurrentColumn(p));
}

}  // namespace

sprax::ParseStatus FeedSuspending(EventLog *log, Parser *p, const char *bytes, int length,
                                  int isFinal, bool counted, std::string *problems) {
  using namespace sprax;
  // A call made inside an event of an outer one (a child parser fed by a
  // handler) is part of that event, whose place stands after it.
  std::string outerPlace = log->eventPlace;
  // Each feeding call under way has its own counter on this stack. A nested call made by a handler
  // pushes another and pops it again, so back() is once more this call's counter when control
  // returns here.
  log->feedEvents.push_back(0);
  ParseStatus status = ParsePiece(p, bytes, length, isFinal);
  while (status == ParseSuspended) {
    // One suspension has to follow exactly one event; 0 or 2 are both reported.
    if (counted && log->feedEvents.back() != 1)
      *problems += " returned after " + std::to_string(log->feedEvents.back()) + " events;";
    std::string place = PlaceOf(p);
    if (counted && place != log->eventPlace)
      *problems += " suspended at " + place + " after an event at " + log->eventPlace + ";";
    // Probes the suspended parser with one byte it must refuse with ErrParserSuspended. The place
    // taken before the probe is compared again after it, so a refusal that still consumed input
    // shows up.
    if (ParsePiece(p, "<", 1, 0) != ParseError || LastError(p) != ErrParserSuspended)
      *problems += " text was taken while suspended;";
    if (PlaceOf(p) != place) *problems += " refused text moved the position;";
    // Cleared before resuming, so that the next round counts only the events of that resumption.
    log->feedEvents.back() = 0;
    status = ResumeParser(p);
  }
  // An error found in the token of the last event ends the parse first.
  if (counted && log->feedEvents.back() != 0 && status != ParseError)
    *problems += " " + std::to_string(log->feedEvents.back()) + " events without a suspension;";
  // The pop and the restored place give an enclosing call its own state back; without them its
  // next check would compare against the nested call's event.
  log->feedEvents.pop_back();
  log->eventPlace = outerPlace;
  // Tried only after success. After an error the parser is left alone, so the LastError that
  // SuspendingTrace appends is still the one that ended the parse.
  if (status == ParseOk && (ResumeParser(p) != ParseError || LastError(p) != ErrNotSuspended))
    *problems += " resumed a parser that was not suspended;";
  return status;
}

std::string SuspendingTrace(EventLog *log, Parser *p, const std::string &doc, size_t step) {
  std::string problems;
  // With an external hook, events of child parsers may land in the same counter, so the checks of
  // one event per call are dropped while the refusal checks stay.
  bool counted = !log->externalHook;
  log->suspendEach = true;
  int ok = 1;
  if (step == 0) {
    // FeedSuspending never gives ParseSuspended back, so the status works as a plain truth value
    // here: the loop below goes on until it is 0.
    ok = FeedSuspending(log, p, doc.data(), int(doc.size()), 1, counted, &problems);
  } else {
    for (size_t at = 0; ok && at < doc.size(); at += step) {
      size_t n = doc.size() - at < step ? doc.size() - at : step;
      ok = FeedSuspending(log, p, doc.data() + at, int(n), 0, counted, &problems);
    }
    if (ok) ok = FeedSuspending(log, p, nullptr, 0, 1, counted, &problems);
  }
  log->suspendEach = false;
  std::string trace = log->Trace();
  if (!ok)
    trace +=
        (trace.empty() ? "" : "|") + std::string("error ") + std::to_string(sprax::LastError(p));
  if (!problems.empty()) trace += " [suspension:" + problems + "]";
  return trace;
}

std::vector<Event> EventsOf(const EventLog &log) {
  std::vector<Event> events;
  for (size_t i = 0; i < log.lines.size(); ++i) {
    // `places` may be shorter than `lines`; a line beyond its end gets the default place, index -1
    // at 0:0.
    Place place = i < log.places.size() ? log.places[i] : Place{};
    events.push_back(Event{log.lines[i], place.index, place.line, place.column});
  }
  return events;
}

bool IsTextLine(const std::string &line) {
  // The counts 6 and 9 are the lengths of the two prefixes with their opening quote and must
  // change with them. A line shorter than its prefix simply compares unequal.
  return line.compare(0, 6, "text \"") == 0 || line.compare(0, 9, "default \"") == 0;
}

std::string Describe(const Event &e) {
  return Shorten(e.text) + " @" + std::to_string(e.index) + " " + std::to_string(e.line) + ":" +
         std::to_string(e.column);
}

bool operator==(const Outcome &a, const Outcome &b) {
  return a.ok == b.ok && a.error == b.error && a.index == b.index && a.line == b.line &&
         a.column == b.column;
}

std::string Describe(const Outcome &o) {
  return "ok " + std::to_string(o.ok) + " error " + std::to_string(o.error) + " @" +
         std::to_string(o.index) + " " + std::to_string(o.line) + ":" + std::to_string(o.column);
}

std::vector<Piece> PlanFrom(const uint8_t *bytes, size_t n) {
  std::vector<Piece> plan;
  for (size_t i = 0; i < n; ++i)
    plan.push_back(Piece{size_t(bytes[i] & 0x7F), (bytes[i] & 0x80) != 0});
  return plan;
}

namespace {

// What must hold once a run is over.
void CheckEnd(EventLog *log, Parser *p, const Outcome &out) {
  if (!out.ok) {
    if (out.error == sprax::ErrNone) log->Fail("failed parse with no error code");
    if (sprax::ErrorMessage(out.error) == nullptr) log->Fail("error code without a message");
    if (sprax::CurrentByteCount(p) != 0) log->Fail("byte count after an error is not 0");
    // With no text at all there is no place to point at, nor when the
    // memory for the held tail ran out.
    if ((out.index < 0 && log->fed > 0 && out.error != sprax::ErrOutOfMemory) ||
        out.index > log->fed)
      log->Fail("error place " + std::to_string(out.index) + " outside the input");
    // `last` is the place of the latest handler call, and an error cannot lie before what was
    // already reported.
    if (out.index >= 0 && out.index < log->last.index)
      log->Fail("error place " + std::to_string(out.index) + " before the last event at " +
                std::to_string(log->last.index));
    // Feeds a failed parser once more: the call must fail and leave the error code and place as
    // `out` recorded them. This changes nothing for the caller, whose outcome was captured
    // beforehand.
    if (sprax::ParsePiece(p, "<", 1, 1) != 0 || sprax::LastError(p) != out.error ||
        sprax::CurrentByteIndex(p) != out.index || sprax::CurrentLine(p) != out.line ||
        sprax::CurrentColumn(p) != out.column)
      log->Fail("a stopped parser changed when fed again");
  } else {
    if (out.error != sprax::ErrNone) log->Fail("successful parse with an error code");
    if (!log->open.empty())
      log->Fail("success with " + std::to_string(log->open.size()) + " open elements");
    // An external entity may hold just text, so the rule of a root element is waived for it.
    if (!log->entity && !log->rootDone) log->Fail("success without a root element");
  }
}

}  // namespace

namespace {

// A feeding call's answer once every suspension of it has been resumed.
int Resumed(Parser *p, sprax::ParseStatus status) {
  while (status == sprax::ParseSuspended) status = sprax::ResumeParser(p);
  return status;
}

}  // namespace

Outcome Feed(EventLog *log, const uint8_t *data, size_t size, const std::vector<Piece> &plan,
             bool finalEmpty) {
  Parser *p = log->parser;
  int ok = 1;
  // A plan of zero lengths alone would never advance `at` and the loop below would not end, so it
  // is treated like an empty plan.
  size_t planBytes = 0;
  for (const Piece &piece : plan) planBytes += piece.length;
  if (plan.empty() || planBytes == 0) {
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    // Set before the call, because the checking handlers run inside it and compare event places
    // with `fed`.
    log->fed = int64_t(size);
    ok = Resumed(p, sprax::ParsePiece(p, copy.get(), int(size), 1));
  } else {
    size_t at = 0;
    bool finalDone = false;
    bool lastBuffered = false;
    // With lengths 3 and 0 and 7 bytes of input the pieces are 3, 0, 3, 0 and 1. Only a piece that
    // reaches the end can be final, so an empty one inside the loop never is.
    for (size_t i = 0; ok && at < size; ++i) {
      const Piece &piece = plan[i % plan.size()];
      size_t n = std::min(piece.length, size - at);
      bool isFinal = !finalEmpty && at + n == size;
      log->fed += int64_t(n);
      lastBuffered = piece.buffered;
      if (piece.buffered) {
        char *room = sprax::ReserveInput(p, int(n));
        if (!room) {
          // Running out of memory is an acceptable end of a run; any other refusal is a violation.
          // Either way the run counts as failed and no closing call follows.
          if (sprax::LastError(p) != sprax::ErrOutOfMemory)
            log->Fail("ReserveInput refused " + std::to_string(n) + " bytes");
          ok = 0;
          break;
        }
        if (n) std::memcpy(room, data + at, n);
        ok = Resumed(p, sprax::ParseBufferedPiece(p, int(n), isFinal));
      } else {
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        if (n) std::memcpy(copy.get(), data + at, n);
        ok = Resumed(p, sprax::ParsePiece(p, copy.get(), int(n), isFinal));
      }
      at += n;
      finalDone = isFinal;
    }
    // Needed when `finalEmpty` is set and also when the input is empty, since the loop then never
    // ran. The closing call takes the same path, buffered or not, as the last piece.
    if (ok && !finalDone)
      ok = Resumed(p, lastBuffered ? sprax::ParseBufferedPiece(p, 0, 1)
                                   : sprax::ParsePiece(p, nullptr, 0, 1));
  }
  // Read before CheckEnd, which feeds the parser again and compares its answers with these values.
  Outcome out{ok, sprax::LastError(p), sprax::CurrentByteIndex(p), sprax::CurrentLine(p),
              sprax::CurrentColumn(p)};
  // The text is gone now; the place of the error must still be answerable.
  CheckEnd(log, p, out);
  return out;
}

RunResult ParseDocument(const uint8_t *data, size_t size, const ParseConfig &config) {
  RunResult result;
  Parser *p = config.namespaces ? sprax::NewNamespaceParser(nullptr, '^') : sprax::NewParser();
  if (!p) {
    result.violation = "NewParser failed";
    return result;
  }
  EventLog log;
  // The handlers go in first, then the expansion setting, so that the configured value is the one
  // in force; all settings precede the first piece.
  log.AttachChecked(p, config.withDefault);
  sprax::SetEntityExpansion(p, config.expand);
  if (config.fixed && !sprax::FixEncoding(p, config.fixed)) log.Fail("FixEncoding refused");
  if (!sprax::SetParamEntityMode(p, config.paramEntities)) log.Fail("SetParamEntityMode refused");
  log.suspendEach = config.suspend;
  result.outcome = Feed(&log, data, size, config.plan, config.finalEmpty);
  sprax::FreeParser(p);
  // Works after the parser is freed, because the lines and places are held by the log itself.
  result.events = EventsOf(log);
  result.violation = std::move(log.violation);
  return result;
}

// `a` is the reference and `b` the run under test, which is how the messages are worded. `a` is
// passed by value because its end place may be overwritten below. Events are compared first, so
// the earliest difference is reported rather than the outcome it led to.
std::string CompareRuns(const char *what, RunResult a, const RunResult &b) {
  size_t n = std::min(a.events.size(), b.events.size());
  for (size_t i = 0; i < n; ++i) {
    const Event &x = a.events[i], &y = b.events[i];
    if (x.text != y.text || x.index != y.index || x.line != y.line || x.column != y.column)
      return std::string(what) + ": event " + std::to_string(i) + " is " + Describe(y) +
             " instead of " + Describe(x);
  }
  if (a.events.size() != b.events.size()) {
    // With 5 events against 7, n is 5 and events[5] of the longer run is the first one without a
    // partner.
    const RunResult &longer = a.events.size() > n ? a : b;
    return std::string(what) + ": " + std::to_string(a.events.size()) + " against " +
           std::to_string(b.events.size()) + " events; first extra " + Describe(longer.events[n]);
  }
  // A finished parse has no current event; where the queries then point
  // is not part of the result.
  if (a.outcome.ok && b.outcome.ok) {
    a.outcome.index = b.outcome.index;
    a.outcome.line = b.outcome.line;
    a.outcome.column = b.outcome.column;
  }
  if (!(a.outcome == b.outcome))
    return std::string(what) + ": outcome " + Describe(b.outcome) + " instead of " +
           Describe(a.outcome);
  return "";
}

}  // namespace sprax_test
