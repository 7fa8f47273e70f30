// The event recorder: one handler for every event, writing the trace line,
// noting its place in a placed log and checking the call in a checking log.
#include <cstring>

#include "tests/support/support.h"

namespace sprax_test {

using sprax::Parser;

namespace {

// Records a parser's events as lines of text that two runs can be compared by. Each handler finds
// its log through the user context, checks its arguments when the log is checking, formats a line
// and hands it to Note. Note lets Stop abort or suspend the parser, reads and checks the position,
// then stores the line or joins it to the one before. A failed check doesn't stop the run; the
// first one is kept in the violation. One of the attach methods must come before parsing, as it
// sets the parser and the context that the handlers rely on.
EventLog *Of(void *ctx) { return static_cast<EventLog *>(ctx); }

}  // namespace

std::string Describe(const Place &place) {
  if (!place.noted) return "";
  return std::to_string(place.index) + ":" + std::to_string(place.line) + ":" +
         std::to_string(place.column);
}

std::string EventLog::Trace(const char *separator) const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

void EventLog::Add(std::string line) { lines.push_back(std::move(line)); }

void EventLog::Fail(const std::string &what) {
  // Later problems are often consequences of the first, so they don't replace it.
  if (violation.empty()) violation = what;
}

void EventLog::CheckBytes(const char *what, const char *s, size_t n) {
  std::string bad = CheckText(s, n, xmlChars);
  if (!bad.empty())
    Fail(std::string(what) + ": " + bad + " in \"" + Printable(std::string(s, n)) + "\"");
}

void EventLog::CheckString(const char *what, const char *s, bool nullable) {
  if (!checking) return;
  if (!s) {
    if (!nullable) Fail(std::string(what) + ": null");
    return;
  }
  CheckBytes(what, s, std::strlen(s));
}

// Writes a line, joined to a directly preceding line of the same text kind
// when `merge`; a placed log notes the call's place, a checking log first
// checks it against the last one.
void EventLog::Stop() {
  if (!parser) return;
  // The count rises before the comparison: with calls starting at 0, an abortAt of 3 aborts from
  // inside the third event. That event is still recorded, because Note carries on after this.
  if (++calls == abortAt) sprax::AbortParser(parser);
  if (!suspendEach) return;
  // Events are counted against the latest entry; with no entry yet, back() would be undefined.
  if (!feedEvents.empty()) ++feedEvents.back();
  eventPlace = std::to_string(sprax::CurrentByteIndex(parser)) + ":" +
               std::to_string(sprax::CurrentLine(parser)) + ":" +
               std::to_string(sprax::CurrentColumn(parser));
  sprax::SuspendParser(parser);
}

void EventLog::Note(std::string line, bool merge) {
  // Comes before the position is read, so the queries below are also exercised on a parser just
  // told to suspend or abort.
  Stop();
  Place here;
  if (placed || checking) {
    here.noted = true;
    here.index = sprax::CurrentByteIndex(parser);
    here.line = sprax::CurrentLine(parser);
    here.column = sprax::CurrentColumn(parser);
  }
  if (checking) {
    int count = sprax::CurrentByteCount(parser);
    std::string where = Shorten(line);
    // Tested in order, with one report at most. The event's bytes must lie within those fed so
    // far: index 10 with count 5 needs 15. An equal index needs an equal line and column, while a
    // later one may not move back. After index 20 at 2:5, index 20 at 2:6 fails and index 25 at
    // 3:0 passes.
    if (here.index < 0) {
      Fail(where + ": no current event");
    } else if (count < 0 || here.index + count > fed) {
      Fail(where + ": event [" + std::to_string(here.index) + ", +" + std::to_string(count) +
           ") outside the " + std::to_string(fed) + " bytes handed in");
    } else if (here.index < last.index) {
      Fail(where + ": byte index went back from " + std::to_string(last.index) + " to " +
           std::to_string(here.index));
    } else if (here.line < last.line || (here.line == last.line && here.column < last.column) ||
               (here.index == last.index &&
                (here.line != last.line || here.column != last.column))) {
      Fail(where + ": position went from " + std::to_string(last.line) + ":" +
           std::to_string(last.column) + " to " + std::to_string(here.line) + ":" +
           std::to_string(here.column));
    }
    // A missing position doesn't become the baseline, or the next event would be compared with -1.
    if (here.index >= 0) last = here;
  }
  if (merge && !lines.empty()) {
    // A text line is its kind, a space and the quoted text.
    size_t head = line.find(' ') + 2;
    // With head 6, the lines text "ab" and text "cd" share their first six characters, so dropping
    // the old closing quote and appending from there gives text "abcd". The early return leaves
    // the joined line with the place of its first piece.
    std::string &prev = lines.back();
    if (prev.compare(0, head, line, 0, head) == 0) {
      prev.pop_back();  // the closing quote
      prev.append(line, head, std::string::npos);
      return;
    }
  }
  Add(std::move(line));
  if (here.noted) {
    // Keeps places parallel to lines; entries for lines that were added without a place are filled
    // in as not noted.
    places.resize(lines.size());
    places.back() = here;
  }
}

// The length must not be negative, since the cast would turn it into a huge size.
void EventLog::NoteText(const char *prefix, const char *s, int len, bool merge) {
  Note(std::string(prefix) + " \"" + Escape(s, size_t(len)) + "\"", merge);
}

std::string EventLog::List(const char *what, const sprax::StringList *list) {
  std::string out;
  if (checking) {
    if (!list) {
      Fail(std::string(what) + ": null list");
      return out;
    }
    if (list->count < 0 || (list->count > 0 && !list->items))
      Fail(std::string(what) + ": bad count");
    for (int i = 0; list->items && i < list->count; ++i) CheckString(what, list->items[i], false);
    // The item after the last must be null, because the loop below goes by that null and not by
    // the count.
    if (list->items && list->count >= 0 && list->items[list->count])
      Fail(std::string(what) + ": no null after the last item");
  }
  for (const char *const *item = list->items; item && *item; ++item) out += " " + Escape(*item);
  return out;
}

void EventLog::OnStart(void *ctx, const char *name, const char **atts) {
  EventLog *log = Of(ctx);
  std::string line = "<" + Escape(name);
  int pointers = 0;
  // Names and values alternate, ended by a null in a name's position, hence the step of two.
  for (const char **a = atts; a && *a; a += 2) {
    log->CheckString("attribute name", a[0], false);
    log->CheckString("attribute value", a[1], false);
    line += " " + Escape(a[0]) + "=" + Quote(a[1]);
    pointers += 2;
  }
  if (log->withSpecified && log->parser) {
    // The count is in pointers, not pairs, so it must be even and no more than the pointers seen.
    // Two attributes with one defaulted give 4 pointers and a count of 2, written as #2.
    int specified = sprax::SpecifiedAttributeCount(log->parser);
    if (log->checking && (specified < 0 || specified > pointers || specified % 2))
      log->Fail("specified attribute count " + std::to_string(specified) + " of " +
                std::to_string(pointers));
    line += " #" + std::to_string(specified);
  }
  if (log->checking) {
    log->CheckString("element name", name, false);
    // An external entity may hold several elements side by side, so the single root rule is for
    // documents only.
    if (!log->entity && log->open.empty() && log->rootDone) log->Fail("second root element");
    // Pushed even when the name is null, so that the matching end tag still finds an entry.
    log->open.push_back(name ? name : "");
  }
  log->Note(line + ">", false);
}

void EventLog::OnEnd(void *ctx, const char *name) {
  EventLog *log = Of(ctx);
  if (log->checking) {
    log->CheckString("end name", name, false);
    std::string n = name ? name : "";
    // The stack is popped only on a match; a wrong end tag leaves the open element where it was.
    if (log->open.empty()) log->Fail("end tag " + Printable(n) + " with no open element");
    else if (log->open.back() != n)
      log->Fail("end tag " + Printable(n) + " closes " + Printable(log->open.back()));
    else log->open.pop_back();
    if (log->open.empty()) log->rootDone = true;
  }
  log->Note("</" + Escape(name) + ">", false);
}

void EventLog::OnChars(void *ctx, const char *s, int len) {
  EventLog *log = Of(ctx);
  ++log->charCalls;
  if (log->checking) {
    // Without a usable length there is nothing to read, so the call is dropped and no line is
    // written.
    if (len < 0) {
      log->Fail("negative text length");
      return;
    }
    if (len == 0) log->Fail("empty character data call");
    log->CheckBytes("character data", s, size_t(len));
    if (!log->entity && log->open.empty()) log->Fail("character data outside the root element");
  }
  // Text is always merged, because one run may arrive in a different number of calls when the
  // input is cut differently, and the traces must still agree.
  log->NoteText("text", s, len, true);
}

void EventLog::OnPi(void *ctx, const char *target, const char *data) {
  EventLog *log = Of(ctx);
  log->CheckString("pi target", target, false);
  log->CheckString("pi data", data, false);
  log->Note("pi " + Escape(target) + " " + Quote(data), false);
}

void EventLog::OnComment(void *ctx, const char *text) {
  EventLog *log = Of(ctx);
  log->CheckString("comment", text, false);
  log->Note("comment " + Quote(text), false);
}

void EventLog::OnDefault(void *ctx, const char *s, int len) {
  EventLog *log = Of(ctx);
  ++log->defaultCalls;
  if (log->checking) {
    if (len < 0) {
      log->Fail("negative default length");
      return;
    }
    log->CheckBytes("default text", s, size_t(len));
  }
  // Merging is the log's choice here, and an empty call isn't a failure as it is for character
  // data.
  log->NoteText("default", s, len, log->mergeDefault);
}

void EventLog::OnStartDoctype(void *ctx, const char *name) {
  EventLog *log = Of(ctx);
  log->CheckString("doctype name", name, false);
  log->Note("doctype " + Escape(name), false);
}

void EventLog::OnEndDoctype(void *ctx) { Of(ctx)->Note("enddoctype", false); }

void EventLog::OnUnparsed(void *ctx, const char *name, const char *base, const char *systemId,
                          const char *publicId, const char *notation) {
  EventLog *log = Of(ctx);
  log->CheckString("unparsed name", name, false);
  log->CheckString("unparsed base", base, true);
  // An unparsed entity always has a system identifier and a notation; its base and public
  // identifier may be null.
  log->CheckString("unparsed system id", systemId, false);
  log->CheckString("unparsed public id", publicId, true);
  log->CheckString("unparsed notation", notation, false);
  log->Note("unparsed " + Escape(name) + " " + Quote(base) + " " + Quote(systemId) + " " +
                Quote(publicId) + " " + Quote(notation),
            false);
}

void EventLog::OnNotation(void *ctx, const char *name, const char *base, const char *systemId,
                          const char *publicId) {
  EventLog *log = Of(ctx);
  log->CheckString("notation name", name, false);
  log->CheckString("notation base", base, true);
  // A notation may be declared with a public identifier alone, so null is accepted here.
  log->CheckString("notation system id", systemId, true);
  log->CheckString("notation public id", publicId, true);
  log->Note("notation " + Escape(name) + " " + Quote(base) + " " + Quote(systemId) + " " +
                Quote(publicId),
            false);
}

int EventLog::OnNotStandalone(void *ctx) {
  EventLog *log = Of(ctx);
  log->Note("notstandalone", false);
  return log->notStandaloneResult;
}

int EventLog::OnExternal(Parser *parser, const char *context, const char *base,
                         const char *systemId, const char *publicId) {
  // This handler is given the parser in place of the context, so the log has to be fetched from
  // it.
  EventLog *log = Of(sprax::UserContext(parser));
  bool strict = log->xmlChars;
  log->xmlChars = false;  // the context string separates its items with form feeds
  // No context: the engine asks for the external subset or a parameter entity.
  log->CheckString("context", context, true);
  // Restored before the remaining strings, which are held to the log's own character rule.
  log->xmlChars = strict;
  log->CheckString("entity base", base, true);
  log->CheckString("entity system id", systemId, false);
  log->CheckString("entity public id", publicId, true);
  log->Note("extref " + Quote(context) + " " + Quote(base) + " " + Quote(systemId) + " " +
                Quote(publicId),
            false);
  // The line is noted first, so the reference precedes anything the hook records. A hook's answer
  // takes the place of the fixed result.
  if (log->externalHook) return log->externalHook(log, parser, context, base, systemId, publicId);
  return log->externalResult;
}

void EventLog::OnElementDecl(void *ctx, const char *name, sprax::StringList *model) {
  EventLog *log = Of(ctx);
  log->CheckString("element decl name", name, false);
  // List checks the items while the line is being built, so a bad item is reported ahead of a bad
  // position.
  log->Note("elementdecl " + Escape(name) + log->List("content model item", model), false);
}

void EventLog::OnAttlistDecl(void *ctx, const char *name, sprax::StringList *attributes) {
  EventLog *log = Of(ctx);
  log->CheckString("attlist name", name, false);
  log->Note("attlistdecl " + Escape(name) + log->List("declared attribute", attributes), false);
}

// A namespace-aware parser's declarations: "ns p=uri" and "/ns p", the
// default namespace's prefix and an undeclared default's name as (null).
void EventLog::OnStartNamespace(void *ctx, const char *prefix, const char *uri) {
  EventLog *log = Of(ctx);
  log->CheckString("namespace prefix", prefix, true);
  log->CheckString("namespace name", uri, true);
  log->Note("ns " + Escape(prefix) + "=" + Escape(uri), false);
}

void EventLog::OnEndNamespace(void *ctx, const char *prefix) {
  EventLog *log = Of(ctx);
  log->CheckString("namespace prefix", prefix, true);
  log->Note("/ns " + Escape(prefix), false);
}

// Leaves out the default handler, which AttachDefault adds for runs that want it. The parser keeps
// a bare pointer to the log, so the log must outlive its parsing.
Parser *EventLog::Attach(Parser *p) {
  using namespace sprax;
  parser = p;
  SetUserContext(p, this);
  InstallElementHandlers(p, OnStart, OnEnd);
  InstallCharacterDataHandler(p, OnChars);
  InstallProcessingInstructionHandler(p, OnPi);
  InstallCommentHandler(p, OnComment);
  InstallDoctypeDeclHandlers(p, OnStartDoctype, OnEndDoctype);
  InstallUnparsedEntityDeclHandler(p, OnUnparsed);
  InstallNotationDeclHandler(p, OnNotation);
  InstallNotStandaloneHandler(p, OnNotStandalone);
  InstallExternalEntityRefHandler(p, OnExternal);
  InstallElementDeclHandler(p, OnElementDecl);
  InstallAttlistDeclHandler(p, OnAttlistDecl);
  InstallNamespaceDeclHandlers(p, OnStartNamespace, OnEndNamespace);
  return p;
}

void EventLog::AttachDefault(Parser *p) { sprax::InstallDefaultHandler(p, OnDefault); }

void EventLog::AttachChecked(Parser *p, bool withDefault) {
  checking = true;
  placed = true;
  withSpecified = true;
  Attach(p);
  // Lets documents declare x-fuzz-1252 and x-fuzz-lead. The handler ignores its first argument, so
  // null will do.
  sprax::InstallUnknownEncodingHandler(p, UnknownEncoding, nullptr);
  if (withDefault) AttachDefault(p);
}

// Installs no handlers, so the child must already have them from its parent. Pointing the context
// at this log keeps the child's events apart from the parent's.
void EventLog::AttachCheckedEntity(Parser *child, int entityDepth) {
  checking = true;
  placed = true;
  withSpecified = true;
  // Waives the rules that hold for a document's root: one root element, and no text outside it.
  entity = true;
  // EntityHook reads the depth to tell a document from an entity and to stop opening children at
  // 3.
  depth = entityDepth;
  parser = child;
  sprax::SetUserContext(child, this);
}

}  // namespace sprax_test
