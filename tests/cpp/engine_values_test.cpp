// Attribute values, entity values and public identifiers built directly,
// with entities declared through the DTD store's own routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/internal.h"
#include "tests/support/support.h"

namespace sprax {
namespace {

using sprax_test::Escape;

// A parser reading UTF-8 document text, with a few entities declared.
struct ValueFixture {
  // Owned by the fixture, created in the constructor and freed in the destructor; a fixture is
  // therefore used in place and not copied.
  Parser *parser;
  // Points into no input text, so an eventStart that still equals it after a call shows that the
  // builder did not move it.
  const char *sentinel = "(caller's place)";

  ValueFixture() {
    parser = NewParser();
    parser->encoding.currentEncoding = BuiltInEncodings[EncUtf8];
    parser->progress.eventStart = sentinel;
    // Entity text is stored unexpanded, so "e" may refer to "f" before "f" is declared; the
    // reference is resolved while a value is built, giving "x z y".
    Internal("e", "x &f; y");
    Internal("f", "z");
    Internal("s", "  a\t\r b ");
    // An entity that refers to itself: using it must end in error 12 instead of endless expansion.
    Internal("r", "&r;");
    Internal("lt2", "&#60;");  // as declared with "&#38;#60;"
    Internal("less", "<");
    External("x", "x.xml", nullptr);
    External("u", "u.bin", "gif");
  }
  ~ValueFixture() { FreeParser(parser); }

  Entity *Declare(const char *name) {
    // The key is copied into the store pool first, so the table entry does not depend on the
    // caller's string.
    const char *key = PoolCopy(&parser->dtd.storePool, name);
    return static_cast<Entity *>(HashFind(&parser->dtd.entityTable, key, sizeof(Entity)));
  }
  void Internal(const char *name, const char *text) {
    Entity *e = Declare(name);
    e->text = PoolCopyCount(&parser->dtd.storePool, text, ptrdiff_t(strlen(text)));
    e->textLength = strlen(text);
  }
  // A notation makes the entity unparsed, which changes the error in an attribute value: "u" gives
  // 15, "x" without one gives 16.
  void External(const char *name, const char *systemId, const char *notation) {
    Entity *e = Declare(name);
    e->systemId = PoolCopy(&parser->dtd.storePool, systemId);
    if (notation) e->notation = PoolCopy(&parser->dtd.storePool, notation);
  }

  // The value built, or "error N at K" (K: offset of eventStart in the
  // input, or "caller" when it was left alone).
  std::string Attribute(const std::string &text, int isCdata) {
    StringPool *pool = &parser->scratchPool;
    // Set anew for each call, since an earlier failure may have left it pointing into an earlier
    // text.
    parser->progress.eventStart = sentinel;
    int error = BuildAttributeValue(parser, parser->encoding.currentEncoding, isCdata, text.data(),
                                    text.data() + text.size(), pool);
    std::string out;
    if (error != ErrNone) {
      out = Failure(error, text);
    } else {
      // A successful attribute value ends in a zero byte, which lets Escape read it without a
      // length.
      EXPECT_EQ(PoolLastByte(pool), 0);
      out = Escape(pool->stringStart);
    }
    PoolReset(pool);
    return out;
  }

  // Unlike an attribute value, the result is read by its pool length and not by a terminator.
  std::string EntityValue(const std::string &text) {
    StringPool *pool = &parser->dtd.storePool;
    parser->progress.eventStart = sentinel;
    int error = BuildEntityValue(parser, parser->encoding.currentEncoding, text.data(),
                                 text.data() + text.size());
    std::string out =
        error != ErrNone ? Failure(error, text) : Escape(pool->stringStart, PoolLength(pool));
    // The store pool also holds the declared names and texts, so only this string is given up;
    // Attribute can reset its scratch pool.
    PoolDrop(pool);
    return out;
  }

  std::string Failure(int error, const std::string &text) {
    // The comparison comes first because a distance between the sentinel and the text would have
    // no meaning.
    std::string at = parser->progress.eventStart == sentinel
                         ? "caller"
                         : std::to_string(parser->progress.eventStart - text.data());
    return "error " + std::to_string(error) + " at " + at;
  }
};

struct ValueCase {
  const char *text;
  int isCdata;
  const char *expected;
};

TEST(EngineValues, AttributeValues) {
  // White space written as a character reference survives normalization except for the space
  // itself: "&#9;" stays a tab, while a raw tab becomes a space. With isCdata 0, "&#32;&#32;a"
  // loses both leading spaces. Errors inside an entity's text report "caller", those in the value
  // itself an offset.
  static const ValueCase cases[] = {
      {"plain", 1, "plain"},
      {"", 1, ""},
      {"", 0, ""},
      {"a&#9;b\t\nc", 1, "a\\tb  c"},
      {" a  b ", 0, "a b"},
      {" a  b ", 1, " a  b "},
      {"a\r\nb", 0, "a b"},
      {"a\r\nb", 1, "a b"},
      {"a\r", 1, "a "},
      {"a\r", 0, "a"},
      {"&#32;a", 0, "a"},
      {"&#32;&#32;a&#32;&#32;b&#32;", 0, "a b"},
      {"&#32;&#32;a", 1, "  a"},
      {"&#9;&#10;&#13;", 0, "\\t\\n\\r"},
      {"&lt;&gt;&amp;&quot;&apos;", 1, "<>&\\\"'"},
      {"&amp;amp;", 1, "&amp;"},
      {"\xC3\xA9&#xE9;", 1, "\\xC3\\xA9\\xC3\\xA9"},
      {"&e;", 1, "x z y"},
      {"[&s;]", 1, "[  a   b ]"},
      {"[&s;]", 0, "[ a b ]"},
      {"&s;", 0, "a b"},
      {"&lt2;", 1, "<"},
      {"&#0;", 1, "error 14 at 0"},
      {"ab&#xD800;", 0, "error 14 at 2"},
      {"&#x110000;", 1, "error 14 at 0"},
      {"&nope;", 1, "error 11 at 0"},
      {"&r;", 1, "error 12 at caller"},
      {"&x;", 1, "error 16 at 0"},
      {"&u;", 1, "error 15 at 0"},
      {"a<b", 1, "error 4 at 1"},
      {"&less;", 1, "error 4 at caller"},
      {"&", 1, "error 4 at 0"},
      {"&a", 1, "error 4 at 0"},
      {"a& b", 1, "error 4 at 2"},
      {"&#x;", 1, "error 4 at 3"},
  };
  // One parser serves the whole table, so a failing case must leave it fit for the next one.
  ValueFixture f;
  for (const ValueCase &c : cases)
    EXPECT_EQ(f.Attribute(c.text, c.isCdata), c.expected) << c.text << " cdata " << c.isCdata;
}

TEST(EngineValues, UndeclaredEntitiesInAttributeValues) {
  struct Case {
    int readAllDecls;
    int isStandalone;
    const char *expected;
  };
  // The reference is dropped silently in one combination, declarations unread and document not
  // standalone: "a&nope;b" becomes "ab". Elsewhere it is error 11.
  static const Case cases[] = {
      {1, 0, "error 11 at 1"},
      {0, 0, "ab"},
      {0, 1, "error 11 at 1"},
      {1, 1, "error 11 at 1"},
  };
  for (const Case &c : cases) {
    ValueFixture f;
    f.parser->dtd.readAllDecls = c.readAllDecls;
    f.parser->dtd.isStandalone = c.isStandalone;
    EXPECT_EQ(f.Attribute("a&nope;b", 1), c.expected) << c.readAllDecls << " " << c.isStandalone;
  }
}

TEST(EngineValues, OpenFlagsAreClearedAfterFailures) {
  ValueFixture f;
  f.Internal("bad", "x&#0;");
  f.Internal("outer", "&bad;");
  // The bad character reference sits two entities deep, so no offset in the attribute's own text
  // is reported.
  EXPECT_EQ(f.Attribute("&outer;", 1), "error 14 at caller");
  HashCursor cursor;
  HashCursorStart(&cursor, &f.parser->dtd.entityTable);
  while (const Entity *e = static_cast<const Entity *>(HashCursorNext(&cursor)))
    EXPECT_EQ(e->isOpen, 0) << e->name;
  EXPECT_EQ(f.parser->content.entityNestingDepth, 0);
  // Had an open flag stayed set, this repeat would report recursion, error 12, instead of 14.
  EXPECT_EQ(f.Attribute("&outer;", 1), "error 14 at caller");
}

TEST(EngineValues, EntityValues) {
  struct Case {
    const char *text;
    const char *expected;
  };
  // General references stay as written, character references are expanded at once, and CR LF or a
  // lone CR becomes one LF.
  static const Case cases[] = {
      {"x &f; y", "x &f; y"},
      {"<&amp;> \"'", "<&amp;> \\\"'"},
      {"a\r\nb\rc\nd\r", "a\\nb\\nc\\nd\\n"},
      {"&#13;&#10;", "\\r\\n"},
      {"&#x20AC;&#38;", "\\xE2\\x82\\xAC&"},
      {"", ""},
      {"%p;", "error 2 at 0"},
      {"a% b", "error 2 at 1"},
      {"a%%", "error 2 at 1"},
      {"&#0;", "error 14 at 0"},
      {"x&#xD800;", "error 14 at 1"},
      {"&", "error 4 at 0"},
      {"a& x", "error 4 at 2"},
      {"&#12a;", "error 4 at 4"},
  };
  ValueFixture f;
  for (const Case &c : cases) EXPECT_EQ(f.EntityValue(c.text), c.expected) << c.text;
}

TEST(EngineValues, ValuesInUtf16) {
  // Text in a two-byte encoding reaches the pool as UTF-8, and the trailing
  // CR is one unit long.
  ValueFixture f;
  // Only the value's text is UTF-16 here; the fixture's entity texts stay UTF-8, so expanding
  // "&e;" mixes both in one value.
  f.parser->encoding.currentEncoding = BuiltInEncodings[EncUtf16Le];
  std::string text;
  for (char c : std::string(" a&e;\xE9\r")) {
    // A zero byte after each character makes a little-endian unit, so "\xE9" is U+00E9 and comes
    // out as two UTF-8 bytes.
    text += c;
    text += '\0';
  }
  EXPECT_EQ(f.Attribute(text, 0), "ax z y\\xC3\\xA9");
  EXPECT_EQ(f.EntityValue(text), " a&e;\\xC3\\xA9\\n");
}

TEST(EngineValues, CollapsePublicId) {
  struct Case {
    const char *in;
    const char *out;
  };
  static const Case cases[] = {
      {"  a \r\n b  ", "a b"}, {" \r\n \n", ""},     {"", ""}, {"-//A//B C//EN", "-//A//B C//EN"},
      {"a\tb", "a\tb"},        {"x  y\nz", "x y z"},
  };
  for (const Case &c : cases) {
    // The collapse works in place, so it needs a writable copy of the literal.
    std::string s = c.in;
    CollapsePublicId(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << Escape(c.in);
  }
}

}  // namespace
}  // namespace sprax
