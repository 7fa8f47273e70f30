// Engine events reach the framework's callbacks with exactly the arguments
// of their rows. The handler slots of parsers that the class created are
// called directly, so this needs nothing of the engine's parsing.
#include <gtest/gtest.h>

#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/binding.h"
// This test inspects the engine parser behind an instance.
#include "engine/parser_record.h"
#include "tests/cpp/binding_probe.h"

namespace sprax {
namespace {

// Instances the probe class made, newest last.
std::vector<ParserInstance *> *created;
// What the probe's parse operation does instead of parsing. The framework
// passes events on only while a parse runs, so handlers are fired from here.
std::function<void(Parser *)> *firing;

void *ProbeCreate(Tcl_Interp *interp, void *frameworkParser) {
  void *instance = CreateParser(interp, frameworkParser);
  if (instance) created->push_back(static_cast<ParserInstance *>(instance));
  return instance;
}

int ProbeParse(void *instance, const char *, int, int) {
  if (firing && *firing) (*firing)(static_cast<ParserInstance *>(instance)->engineParser);
  return TCL_OK;
}

class BindingEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    created = &instances_;
    firing = &fire_;
    interp_ = Tcl_CreateInterp();
    // A class whose create operation also hands the test the instance it
    // made, and whose parse operation fires events instead of parsing.
    ASSERT_NO_FATAL_FAILURE(test::RegisterProbeClass(interp_, "probe", ProbeCreate, ProbeParse));
  }
  void TearDown() override {
    Tcl_DeleteInterp(interp_);
    created = nullptr;
    firing = nullptr;
  }

  // Runs fire inside a parse of the newest parser.
  std::string ParseFiring(std::function<void(Parser *)> fire) {
    fire_ = std::move(fire);
    std::string result = Eval("[lindex [info commands ::vellox*] end] parse -final 0 x");
    fire_ = nullptr;
    return result;
  }

  std::string Eval(const std::string &script) {
    int code = Tcl_Eval(interp_, script.c_str());
    std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "ERROR: " + result;
  }

  // Makes a parser whose option records its arguments in ::events.
  ParserInstance *ParserWith(const std::string &option) {
    Eval("set ::events {}; proc record args { lappend ::events $args; return 1 }");
    std::string made = Eval("vellox::parser -parser probe " + option + " record");
    EXPECT_EQ(made.rfind("ERROR", 0), std::string::npos) << made;
    return instances_.empty() ? nullptr : instances_.back();
  }

  Tcl_Interp *interp_ = nullptr;
  std::vector<ParserInstance *> instances_;
  std::function<void(Parser *)> fire_;
};

struct EventRow {
  const char *option;
  std::function<void(Parser *)> fire;
  const char *expected;  // ::events after the call
};

TEST_F(BindingEvents, EveryHandlerReachesItsCallback) {
  static const char *attributes[] = {"a", "1", "b", "two words", "c", "def", nullptr};
  static const char *noAttributes[] = {nullptr};
  static const char *modelItems[] = {"(", "x", ",", "y", ")*", nullptr};
  static const char *attlistItems[] = {"id", "lang", nullptr};
  const std::vector<EventRow> rows = {
      {"-startcommand",
       [](Parser *p) { p->handlers.startElementHandler(p->userContext, "doc", attributes); },
       "{doc {a 1 b {two words} c def}}"},
      {"-startcommand",
       [](Parser *p) { p->handlers.startElementHandler(p->userContext, "e", noAttributes); },
       "{e {}}"},
      {"-endcommand", [](Parser *p) { p->handlers.endElementHandler(p->userContext, "doc"); },
       "doc"},
      {"-textcommand",
       [](Parser *p) { p->handlers.characterDataHandler(p->userContext, "hello world", 5); },
       "hello"},
      {"-picommand",
       [](Parser *p) {
         p->handlers.processingInstructionHandler(p->userContext, "target", "some data");
       },
       "{target {some data}}"},
      {"-commentcommand", [](Parser *p) { p->handlers.commentHandler(p->userContext, " note "); },
       "{{ note }}"},
      {"-defaultcommand",
       [](Parser *p) { p->handlers.defaultHandler(p->userContext, "&ent;xyz", 5); }, "{{&ent;}}"},
      {"-doctypestartcommand",
       [](Parser *p) { p->handlers.startDoctypeDeclHandler(p->userContext, "root"); }, "root"},
      {"-doctypeendcommand", [](Parser *p) { p->handlers.endDoctypeDeclHandler(p->userContext); },
       "{}"},
      {"-entitydeclcommand",
       [](Parser *p) {
         p->handlers.unparsedEntityDeclHandler(p->userContext, "pic", "http://base/", "pic.png",
                                               "-//pub//", "png");
       },
       "{pic http://base/ pic.png -//pub// png}"},
      {"-entitydeclcommand",
       [](Parser *p) {
         p->handlers.unparsedEntityDeclHandler(p->userContext, "pic", nullptr, "pic.png", nullptr,
                                               "png");
       },
       "{pic {} pic.png {} png}"},
      {"-notationdeclcommand",
       [](Parser *p) {
         p->handlers.notationDeclHandler(p->userContext, "png", nullptr, nullptr, "image/png");
       },
       "{png {} {} image/png}"},
      {"-elementdeclcommand",
       [](Parser *p) {
         StringList model{modelItems, 5, 6};
         p->handlers.elementDeclHandler(p->userContext, "doc", &model);
       },
       "{doc {( x , y )*}}"},
      {"-attlistdeclcommand",
       [](Parser *p) {
         StringList none{nullptr, 0, 0};
         p->handlers.attlistDeclHandler(p->userContext, "doc", &none);
       },
       "{doc {}}"},
      {"-attlistdeclcommand",
       [](Parser *p) {
         StringList declared{attlistItems, 2, 8};
         p->handlers.attlistDeclHandler(p->userContext, "doc", &declared);
       },
       "{doc {id lang}}"},
      {"-startnamespacecommand",
       [](Parser *p) { p->handlers.startNamespaceDeclHandler(p->userContext, "svg", "urn:s"); },
       "{svg urn:s}"},
      // The default namespace, undeclared.
      {"-startnamespacecommand",
       [](Parser *p) { p->handlers.startNamespaceDeclHandler(p->userContext, nullptr, nullptr); },
       "{{} {}}"},
      {"-endnamespacecommand",
       [](Parser *p) { p->handlers.endNamespaceDeclHandler(p->userContext, nullptr); }, "{{}}"},
  };
  for (const EventRow &row : rows) {
    ParserInstance *instance = ParserWith(row.option);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(ParseFiring(row.fire), "");
    EXPECT_EQ(Eval("set ::events"), row.expected) << row.option;
    Eval("foreach p [info commands ::vellox*] { $p free }");
  }
}

TEST_F(BindingEvents, EventsAreWantedOnlyWhileTheirCallbackWouldRun) {
  ParserInstance *instance = ParserWith("-textcommand");
  ASSERT_NE(instance, nullptr);
  VelloxParser *framework = instance->frameworkParser;
  // Outside a parse nothing is passed on.
  EXPECT_EQ(Vellox_EventWanted(framework, VELLOX_EVENT_CHARACTER_DATA), 0);

  struct Row {
    void *parser;
    int event;
    int expected;
  };
  const std::vector<Row> rows = {
      {framework, VELLOX_EVENT_CHARACTER_DATA, 1},
      {framework, VELLOX_EVENT_ELEMENT_START, 0},
      {framework, VELLOX_EVENT_DEFAULT, 0},
      {framework, VELLOX_EVENT_EXTERNAL_ENTITY_REF, 0},
      {framework, VELLOX_EVENT_NOT_STANDALONE, 0},
      // Events the framework does not know: the class had better build them.
      {framework, VELLOX_EVENT_END_NAMESPACE_DECL + 1, 1},
      {framework, -1, 1},
      {nullptr, VELLOX_EVENT_CHARACTER_DATA, 0},
  };
  std::vector<int> answers;
  ParseFiring([&](Parser *) {
    for (const Row &row : rows) answers.push_back(Vellox_EventWanted(row.parser, row.event));
  });
  ASSERT_EQ(answers.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(answers[i], rows[i].expected) << "row " << i;

  // Once a callback broke the document, the rest of the piece is dropped.
  Eval("proc record args { return -code break }");
  int before = -1, after = -1;
  ParseFiring([&](Parser *p) {
    before = Vellox_EventWanted(framework, VELLOX_EVENT_CHARACTER_DATA);
    p->handlers.characterDataHandler(p->userContext, "x", 1);
    after = Vellox_EventWanted(framework, VELLOX_EVENT_CHARACTER_DATA);
  });
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
}

// An event reported from inside a callback of the same kind: each call must
// keep its own words, even though both share one prefix.
TEST_F(BindingEvents, ANestedEventLeavesTheRunningCallsWordsAlone) {
  ParserInstance *instance = ParserWith("-textcommand");
  ASSERT_NE(instance, nullptr);
  Tcl_CreateObjCommand(
      interp_, "nested",
      [](ClientData data, Tcl_Interp *, int, Tcl_Obj *const[]) -> int {
        auto *framework = static_cast<VelloxParser *>(data);
        Tcl_Obj *text = Tcl_NewStringObj("inner", -1);
        Tcl_IncrRefCount(text);
        Vellox_CharacterDataHandler(framework, text);
        Tcl_DecrRefCount(text);
        return TCL_OK;
      },
      instance->frameworkParser, nullptr);
  Eval(
      "proc record {text} { if {$text eq \"outer\"} { nested }; "
      "lappend ::events [info level 0] }");
  ParseFiring([](Parser *p) { p->handlers.characterDataHandler(p->userContext, "outer", 5); });
  EXPECT_EQ(Eval("set ::events"), "{record inner} {record outer}");
}

TEST_F(BindingEvents, NotStandaloneGivesTheCallbacksAnswer) {
  ParserWith("-standalonecommand");
  int answer = -1;
  auto ask = [&answer](Parser *p) { answer = p->handlers.notStandaloneHandler(p->userContext); };
  ParseFiring(ask);
  EXPECT_EQ(answer, 1);
  Eval("proc record args { return 0 }");
  ParseFiring(ask);
  EXPECT_EQ(answer, 0);
}

TEST_F(BindingEvents, ExternalEntityReferencesAlwaysSucceed) {
  // The callback's result is the entity text; parsing it fails here, which
  // the framework keeps to itself: the engine is told the reference is fine.
  Eval(
      "proc load {base systemId publicId} { lappend ::events [list $base $systemId $publicId]; "
      "return {<broken} }");
  Eval("set ::events {}");
  Eval("vellox::parser -parser probe -entityrefcommand load");
  int answer = -1;
  // The entity's own parse goes through the probe too: fire only once.
  ParseFiring([&answer](Parser *p) {
    if (answer != -1) return;
    answer = 0;
    answer = p->handlers.externalEntityRefHandler(p, "", "http://b/", "e.xml", nullptr);
  });
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(Eval("set ::events"), "{http://b/ e.xml {}}");
}

TEST_F(BindingEvents, NewInstanceDefaults) {
  ParserWith("-startcommand");
  Parser *parser = instances_.back()->engineParser;
  // The framework sets -defaultexpandinternalentities 1 right after creation.
  EXPECT_EQ(parser->expandInternalEntities, 1);
  EXPECT_EQ(parser->userContext, instances_.back());
  EXPECT_EQ(parser->handlers.encodingHandlerData, instances_.back()->frameworkParser);
  // The engine's own default is also 1, so the value is seen to come from
  // the framework when it is 0.
  ParserWith("-defaultexpandinternalentities 0 -startcommand");
  EXPECT_EQ(instances_.back()->engineParser->expandInternalEntities, 0);
}

TEST_F(BindingEvents, EntityParserNeedsAContext) {
  ParserWith("-startcommand");
  ParserInstance *parent = instances_.back();
  ASSERT_EQ(parent->frameworkParser->entityContext, nullptr);
  EXPECT_EQ(CreateEntityParser(interp_, parent), nullptr);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "unable to create sprax external entity parser");

  Tcl_Obj *context = Tcl_NewStringObj("", -1);
  Tcl_IncrRefCount(context);
  parent->frameworkParser->entityContext = context;
  auto *child = static_cast<ParserInstance *>(CreateEntityParser(interp_, parent));
  parent->frameworkParser->entityContext = nullptr;
  Tcl_DecrRefCount(context);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->frameworkParser, parent->frameworkParser);
  EXPECT_EQ(child->engineParser->handlers.startElementHandler,
            parent->engineParser->handlers.startElementHandler);
  EXPECT_EQ(child->engineParser->handlers.startDoctypeDeclHandler, nullptr);
  EXPECT_EQ(child->engineParser->userContext, child);
  EXPECT_EQ(DestroyParser(child), TCL_OK);
}

TEST_F(BindingEvents, ParseErrorsAndQueriesThroughTheClass) {
  ParserWith("-startcommand");
  ParserInstance *instance = instances_.back();
  EXPECT_EQ(ParseText(instance, "", 0, 1), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "error \"no element found\" at line 1 character 0");
  // A code without a message still gives a readable text.
  instance->engineParser->progress.lastError = static_cast<ErrorCode>(99);
  EXPECT_EQ(ParseText(instance, "x", 1, 1), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "error \"unknown error\" at line 1 character 0");

  Tcl_Obj *option = Tcl_NewStringObj("-basEURL", -1);
  Tcl_Obj *value = Tcl_NewStringObj("http://x/", -1);
  Tcl_IncrRefCount(option);
  Tcl_IncrRefCount(value);
  // Unknown names are left to other classes: accepted, nothing changes.
  EXPECT_EQ(ConfigureParser(instance, option, value), TCL_OK);
  EXPECT_EQ(instance->engineParser->declarations.currentBaseUri, nullptr);
  Tcl_SetStringObj(option, "-baseu", -1);
  EXPECT_EQ(ConfigureParser(instance, option, value), TCL_OK);
  EXPECT_STREQ(instance->engineParser->declarations.currentBaseUri, "http://x/");
  Tcl_DecrRefCount(option);
  Tcl_DecrRefCount(value);
  EXPECT_EQ(GetParserValue(instance, 0, nullptr), TCL_ERROR);
}

// The framework says "-encoding utf-8" before the first piece of text it
// has already decoded; later, or for a name the engine lacks, it is refused.
TEST_F(BindingEvents, EncodingOptionFixesTheEngineBeforeTheFirstPiece) {
  ParserWith("-startcommand");
  ParserInstance *instance = instances_.back();
  Tcl_Obj *option = Tcl_NewStringObj("-encoding", -1);
  Tcl_Obj *value = Tcl_NewStringObj("x-unknown", -1);
  Tcl_IncrRefCount(option);
  Tcl_IncrRefCount(value);
  EXPECT_EQ(ConfigureParser(instance, option, value), TCL_ERROR);
  EXPECT_EQ(instance->engineParser->encoding.fixedEncoding, 0);
  Tcl_SetStringObj(value, "utf-8", -1);
  EXPECT_EQ(ConfigureParser(instance, option, value), TCL_OK);
  EXPECT_EQ(instance->engineParser->encoding.fixedEncoding, EncUtf8 + 1);
  const char doc[] = "<?xml version='1.0' encoding='ISO-8859-1'?><d>";
  EXPECT_EQ(ParseText(instance, doc, int(sizeof doc - 1), 0), TCL_OK);
  EXPECT_EQ(ConfigureParser(instance, option, value), TCL_ERROR);
  Tcl_Obj *options = Tcl_GetReturnOptions(interp_, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj *code = nullptr;
  Tcl_DictObjGet(nullptr, options, key, &code);
  EXPECT_STREQ(code ? Tcl_GetString(code) : "", "VELLOX ENCODING utf-8");
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  Tcl_DecrRefCount(option);
  Tcl_DecrRefCount(value);
}

}  // namespace
}  // namespace sprax
