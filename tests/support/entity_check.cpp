// The check of the entity fuzz target: external entities parsed by child
// parsers made inside the parent's handler, now or after the parent is gone.
#include <cstring>
#include <memory>

#include "tests/support/support.h"

namespace sprax_test {

using sprax::Parser;

namespace {

// The parent document: a DTD with internal, external and unparsed entities
// and attribute defaults, and one reference to the external entity "ext",
// directly or through the internal entity "wrap".
const std::string &EntityParentDocument(bool throughInternal) {
  static const std::string direct =
      "<!DOCTYPE r [\n"
      "<!ENTITY ext SYSTEM 'ext.xml'>\n"
      "<!ENTITY other PUBLIC '-//fuzz//other' 'other.xml'>\n"
      "<!ENTITY wrap 'before &ext; after'>\n"
      "<!ENTITY txt 'hello &#xE9; &lt;'>\n"
      "<!ENTITY deep '&txt;&txt;'>\n"
      "<!ENTITY un SYSTEM 'u.bin' NDATA n>\n"
      "<!NOTATION n SYSTEM 'n'>\n"
      "<!ELEMENT e (a|b)*>\n"
      "<!ATTLIST e x CDATA 'dx' y NMTOKENS ' p  q ' p:z CDATA #FIXED 'fz' xmlns:p CDATA 'urn:p'>\n"
      "<!ATTLIST p:f a CDATA 'fa'>\n"
      "]>\n"
      "<r>&ext;</r>";
  static const std::string wrapped = [] {
    std::string s = direct;
    s.replace(s.find("&ext;</r>"), 5, "&wrap;");
    return s;
  }();
  return throughInternal ? wrapped : direct;
}

struct EntityJob {
  std::string context;      // the context string the children get
  bool useRealContext;      // take the parent's own context instead
  bool afterParent;         // parse the entity after the parent is freed
  std::vector<Piece> plan;  // how child B is fed
  const uint8_t *text;      // the entity's text
  size_t size;
  std::string violation;  // first problem found
  struct Child {
    Parser *parser = nullptr;
    std::unique_ptr<EventLog> log;
  };
  std::vector<Child> children;  // made inside the handler, parsed later
};

int EntityHook(EventLog *log, Parser *parser, const char *context, const char *, const char *,
               const char *);

// Feeds the entity to two children, whole and in pieces (suspended after
// every event and resumed), compares them and frees them.
std::string ParseChildren(EntityJob *job, EntityJob::Child *children, const std::string &what) {
  RunResult runs[2];
  std::string bad;
  for (int i = 0; i < 2; ++i) {
    EntityJob::Child &c = children[i];
    c.log->suspendEach = i == 1;
    runs[i].outcome =
        Feed(c.log.get(), job->text, job->size, i ? job->plan : std::vector<Piece>{}, false);
    runs[i].events = EventsOf(*c.log);
    if (!c.log->violation.empty() && bad.empty()) bad = what + ": " + c.log->violation;
    sprax::FreeParser(c.parser);
    c.parser = nullptr;
  }
  if (bad.empty())
    bad = CompareRuns((what + ": entity split against whole").c_str(), runs[0], runs[1]);
  return bad;
}

// Makes two children of `parser` for the job's entity: with `parseNow`
// parses and frees them at once, else keeps them in the job.
void MakeChildren(EntityJob *job, EventLog *parentLog, Parser *parser, const char *context,
                  bool parseNow) {
  EntityJob::Child made[2];
  for (int i = 0; i < 2; ++i) {
    made[i].parser = sprax::NewEntityParser(parser, context);
    if (!made[i].parser) {
      if (job->violation.empty()) job->violation = "NewEntityParser gave null";
      if (i) sprax::FreeParser(made[0].parser);
      return;
    }
    made[i].log.reset(new EventLog);
    EventLog *log = made[i].log.get();
    log->AttachCheckedEntity(made[i].parser, parentLog->depth + 1);
    log->xmlChars = false;  // names may carry namespace names from the context string
    log->externalHook = EntityHook;
    log->hookData = job;
  }
  if (!parseNow) {
    for (EntityJob::Child &c : made) job->children.push_back(std::move(c));
    return;
  }
  std::string bad =
      ParseChildren(job, made, "child at depth " + std::to_string(parentLog->depth + 1));
  if (!bad.empty() && job->violation.empty()) job->violation = bad;
}

// External references: the parent's one reference gets children with the
// job's context; a child's own references (at most two levels deeper) get
// grandchildren with the real context, parsed at once.
int EntityHook(EventLog *log, Parser *parser, const char *context, const char *, const char *,
               const char *) {
  EntityJob *job = static_cast<EntityJob *>(log->hookData);
  if (log->depth >= 3) return 1;
  if (log->depth == 0) {
    std::string own = context;
    MakeChildren(job, log, parser, job->useRealContext ? own.c_str() : job->context.c_str(),
                 !job->afterParent);
  } else {
    MakeChildren(job, log, parser, context, true);
  }
  return 1;
}

}  // namespace

std::string CheckEntity(const uint8_t *data, size_t size, const CheckSettings &) {
  if (size < 1) return "";
  uint8_t flags = data[0];
  const uint8_t *rest = data + 1;
  size_t restSize = size - 1;
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(rest, 0, restSize));
  EntityJob job;
  if (nul) {
    job.context.assign(reinterpret_cast<const char *>(rest), size_t(nul - rest));
    job.text = nul + 1;
    job.size = restSize - size_t(nul - rest) - 1;
  } else {
    job.text = rest;
    job.size = restSize;
  }
  // The context string comes from the application; what it names is
  // reported back, so it is kept to well-formed UTF-8.
  if (!CheckText(job.context.data(), job.context.size(), false).empty()) job.context.clear();
  job.useRealContext = flags & 1;
  job.afterParent = flags & 2;
  size_t piece = 1 + size_t((flags >> 5) & 7) * 3;
  job.plan = {{piece, false}, {piece + 1, true}};

  const std::string &doc = EntityParentDocument(flags & 16);
  ParseConfig config;
  config.withDefault = flags & 4;
  config.expand = (flags & 8) ? 1 : 0;
  Parser *p = sprax::NewParser();
  if (!p) return "NewParser failed";
  EventLog log;
  log.AttachChecked(p, config.withDefault);
  log.externalHook = EntityHook;
  log.hookData = &job;
  sprax::SetEntityExpansion(p, config.expand);
  Outcome parent = Feed(&log, reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), {}, false);
  if (!log.violation.empty()) job.violation = "parent: " + log.violation;
  if (!parent.ok && job.violation.empty())
    job.violation = "parent document failed: " + Describe(parent);
  sprax::FreeParser(p);
  // Children kept past the parent's life: either may be freed first.
  if (job.children.size() == 2) {
    std::string bad = ParseChildren(&job, job.children.data(), "child after its parent");
    if (!bad.empty() && job.violation.empty()) job.violation = bad;
  }
  for (EntityJob::Child &c : job.children) sprax::FreeParser(c.parser);
  return job.violation;
}

}  // namespace sprax_test
