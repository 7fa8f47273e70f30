// Context strings written by a parser and applied to a child parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/internal.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::Escape;

Entity *Declare(Parser *parser, const char *name) {
  const char *key = PoolCopy(&parser->dtd.storePool, name);
  Entity *e = static_cast<Entity *>(HashFind(&parser->dtd.entityTable, key, sizeof(Entity)));
  e->text = key;
  e->textLength = 0;
  return e;
}

std::string Context(Parser *parser) {
  const char *s = GetContext(parser);
  EXPECT_NE(s, nullptr);
  std::string out = s ? s : "(null)";
  PoolDrop(&parser->scratchPool);
  return out;
}

int BindingCount(const Parser *parser) {
  int n = 0;
  for (const NamespaceBinding *b = parser->content.contextBindings; b; b = b->next) ++n;
  return n;
}

// Names of the open entities, in the order the context gave them, separated
// by "+"; each is marked open in the parser's own store.
std::string OpenEntities(Parser *parser) {
  std::string out;
  for (int i = 0; i < parser->content.contextOpenCount; ++i) {
    const Entity *e = parser->content.contextOpen[i];
    EXPECT_EQ(e->isOpen, 1) << e->name;
    out += (out.empty() ? "" : "+") + std::string(e->name);
  }
  return out;
}

TEST(EngineContext, Applied) {
  struct Case {
    const char *context;
    const char *written;  // GetContext afterwards
    int bindings;         // records on contextBindings
    const char *open;     // open entities
  };
  static const Case cases[] = {
      {"", "", 0, ""},           {"=U", "=U", 1, ""},
      {"p=U", "p=U", 1, ""},     {"p=U\fp=V", "p=V", 2, ""},
      {"=", "", 1, ""},          {"=U\f=", "", 2, ""},
      {"a=b=c", "a=b=c", 1, ""}, {"x", "x", 0, "x"},
      {"nope", "", 0, ""},       {"x\f\fnope\fy", "x\fy", 0, "x+y"},
      {"\fy", "y", 0, "y"},      {"=U\fp=V\fx", "=U\fp=V\fx", 2, "x"},
  };
  for (const Case &c : cases) {
    Parser *parser = NewParser();
    Declare(parser, "x");
    Declare(parser, "y");
    ASSERT_EQ(SetContext(parser, c.context), ErrNone) << Escape(c.context);
    EXPECT_EQ(Context(parser), c.written) << Escape(c.context);
    EXPECT_EQ(BindingCount(parser), c.bindings) << Escape(c.context);
    EXPECT_EQ(OpenEntities(parser), c.open) << Escape(c.context);
    FreeParser(parser);
  }
}

TEST(EngineContext, BindingsKeepTheirSeparator) {
  Parser *parser = NewParser();
  ASSERT_EQ(SetContext(parser, "=urn:u\fq=urn:v"), ErrNone);
  const NamespaceBinding *def = parser->dtd.defaultNsPrefix.binding;
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(std::string(def->nsName, size_t(def->nsNameLength)), "urn:u!");
  EXPECT_GE(def->nsNameCapacity, def->nsNameLength + 24);
  const Prefix *q = static_cast<const Prefix *>(HashFind(&parser->dtd.prefixTable, "q", 0));
  ASSERT_NE(q, nullptr);
  ASSERT_NE(q->binding, nullptr);
  EXPECT_EQ(q->binding->prefix, q);
  EXPECT_EQ(std::string(q->binding->nsName, size_t(q->binding->nsNameLength)), "urn:v!");
  FreeParser(parser);
}

TEST(EngineContext, WrittenInTheOrderMade) {
  // Bindings and open entities come out in the order the context gave them,
  // the default namespace first, whatever the tables' keys: the string never
  // depends on where names lie in a table.
  for (int round = 0; round < 4; ++round) {
    Parser *parser = NewParser();
    for (const char *n : {"zeta", "a", "mid", "b2"}) Declare(parser, n);
    ASSERT_EQ(SetContext(parser, "pz=1\fpa=2\f=D\fzeta\fa\fmid\fb2\fpz=3"), ErrNone);
    const char *expected = "=D\fpa=2\fpz=3\fzeta\fa\fmid\fb2";
    EXPECT_EQ(Escape(Context(parser).c_str()), Escape(expected));

    // A child made from this context knows the same: it writes the same string.
    Parser *child = NewEntityParser(parser, Context(parser).c_str());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Escape(Context(child).c_str()), Escape(expected));
    FreeParser(child);
    FreeParser(parser);
  }
}

TEST(EngineContext, ChildGetsEveryHandlerButTheDeclarations) {
  // Every slot of the parent filled with a distinct value: the child keeps
  // each one but those of the document type declaration, and the settings.
  Parser *parent = NewParser();
  // Every byte distinct, so that a slot copied from the wrong place shows;
  // the values are never called.
  Handlers all;
  auto *bytes = reinterpret_cast<unsigned char *>(&all);
  for (size_t i = 0; i < sizeof all; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  SetHandlers(parent, all);
  int context = 0;
  SetUserContext(parent, &context);
  SetEntityExpansion(parent, 0);
  Parser *child = NewEntityParser(parent, "");
  ASSERT_NE(child, nullptr);
  Handlers expected = all;
  expected.startDoctypeDeclHandler = nullptr;
  expected.endDoctypeDeclHandler = nullptr;
  expected.unparsedEntityDeclHandler = nullptr;
  expected.notationDeclHandler = nullptr;
  expected.elementDeclHandler = nullptr;
  expected.attlistDeclHandler = nullptr;
  EXPECT_EQ(std::memcmp(&GetHandlers(child), &expected, sizeof(Handlers)), 0);
  EXPECT_EQ(child->userContext, &context);
  EXPECT_EQ(child->expandInternalEntities, 0);
  FreeParser(child);
  FreeParser(parent);
}

TEST(EngineContext, ChildParsersAreIndependent) {
  // Either parser may be freed first; the parent's flags are untouched.
  for (bool parentFirst : {true, false}) {
    Parser *parent = NewParser();
    Entity *x = Declare(parent, "x");
    Parser *child = NewEntityParser(parent, "=U\fx");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(x->isOpen, 0);
    EXPECT_EQ(parent->dtd.defaultNsPrefix.binding, nullptr);
    EXPECT_EQ(OpenEntities(child), "x");
    if (parentFirst) FreeParser(parent);
    const char *text = "<e>t</e>";
    sprax_test::EventLog log;
    log.Attach(child);
    EXPECT_EQ(ParsePiece(child, text, int(strlen(text)), 1), 1);
    EXPECT_EQ(log.Trace(), "<U!e>|text \"t\"|</U!e>");
    FreeParser(child);
    if (!parentFirst) FreeParser(parent);
  }
}

TEST(EngineContext, ContextOfAReferenceNamesTheOpenEntities) {
  // The handler sees the referenced entity and every internal entity being
  // expanded around it; once it returns nothing is left open.
  sprax_test::EventLog log;
  Parser *p = log.Attach(NewParser());
  const std::string doc =
      "<!DOCTYPE a [<!ENTITY y SYSTEM 'y.xml'><!ENTITY i 't&y;'><!ENTITY j '&i;'>]>"
      "<a>&j;&y;</a>";
  std::string trace = sprax_test::ParseTrace(&log, p, doc);
  // Outermost first: j, which holds i, which holds the reference to y.
  EXPECT_EQ(trace,
            "doctype a|enddoctype|<a>|text \"t\"|extref \"j\\fi\\fy\" (null) \"y.xml\" "
            "(null)|extref \"y\" (null) \"y.xml\" (null)|</a>");
  EXPECT_EQ(OpenEntities(p), "");
  HashCursor cursor;
  HashCursorStart(&cursor, &p->dtd.entityTable);
  while (const Entity *e = static_cast<const Entity *>(HashCursorNext(&cursor)))
    EXPECT_EQ(e->isOpen, 0) << e->name;
  FreeParser(p);
}

TEST(EngineContext, AllocationFailures) {
  for (uint64_t failFrom = 1; failFrom < 40; ++failFrom) {
    AllocationLimit limit{nullptr, 0, 0, 0};
    Allocator alloc = LimitedAllocator(&limit);
    Parser *parent = NewParserWithAllocator(&alloc);
    ASSERT_NE(parent, nullptr);
    Declare(parent, "x");
    ASSERT_EQ(SetContext(parent, "=U\fp=V\fx"), ErrNone);
    limit.failFrom = limit.requests + failFrom;
    if (const char *context = GetContext(parent)) {
      std::string copy = context;
      PoolDrop(&parent->scratchPool);
      Parser *child = NewEntityParser(parent, copy.c_str());
      if (child) {
        EXPECT_EQ(Context(child), copy);
        FreeParser(child);
      }
    } else {
      PoolDrop(&parent->scratchPool);
    }
    FreeParser(parent);
    EXPECT_EQ(limit.live, 0) << "failing from " << failFrom;
  }
}

// An entity's parser reaches the declarations of the document through the
// store it falls back to: defaults, internal entities, attribute types, a
// grandchild's as well as a child's, and after the document's parser is
// gone. What it takes over is its own: the document's records stay as they
// were.
TEST(EngineContext, EntityParsersReachTheDocumentsDeclarations) {
  for (bool parentFirst : {false, true}) {
    sprax_test::EventLog log;
    Parser *parent = log.Attach(NewParser());
    struct Kept {
      std::string context;
    } kept;
    log.hookData = &kept;
    log.externalHook = [](sprax_test::EventLog *l, Parser *, const char *context, const char *,
                          const char *, const char *) {
      static_cast<Kept *>(l->hookData)->context = context;
      return 1;
    };
    std::string doc =
        "<!DOCTYPE d [<!ENTITY x SYSTEM 'x.xml'><!ENTITY y SYSTEM 'y.xml'><!ENTITY i 'I'>"
        "<!ATTLIST e a CDATA 'dflt' t NMTOKEN #IMPLIED>]><d>&x;</d>";
    ASSERT_EQ(
        sprax_test::ParseTrace(&log, parent, doc),
        "doctype d|attlistdecl e a t|enddoctype|<d>|extref \"x\" (null) \"x.xml\" (null)|</d>");
    Parser *child = NewEntityParser(parent, kept.context.c_str());
    ASSERT_NE(child, nullptr);
    if (parentFirst) FreeParser(parent);
    log.lines.clear();
    std::string text = "<e t=' n '>&i;</e>&y;&x;";
    EXPECT_EQ(sprax_test::ParseTrace(&log, child, text),
              "<e t=\"n\" a=\"dflt\">|text \"I\"|</e>|extref \"x\\fy\" (null) \"y.xml\" "
              "(null)|error 12");
    // The grandchild, made from the context its parent gave it.
    Parser *grandchild = NewEntityParser(child, kept.context.c_str());
    ASSERT_NE(grandchild, nullptr);
    FreeParser(child);
    log.lines.clear();
    EXPECT_EQ(sprax_test::ParseTrace(&log, grandchild, "<e>&i;</e>&y;"),
              "<e a=\"dflt\">|text \"I\"|</e>|error 12");
    FreeParser(grandchild);
    if (!parentFirst) {
      HashCursor cursor;
      HashCursorStart(&cursor, &parent->dtd.entityTable);
      while (const Entity *e = static_cast<const Entity *>(HashCursorNext(&cursor)))
        EXPECT_EQ(e->isOpen, 0) << e->name;
      FreeParser(parent);
    }
  }
}

}  // namespace
}  // namespace sprax
