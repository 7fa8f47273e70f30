// Element and attribute-list declarations: the content-model token lists and
// their separator check, duplicate declarations, the attribute names
// reported, and the defaults that start tags receive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/internal.h"
#include "engine_prolog_support.h"

namespace prolog_test {
namespace {

std::string InSubset(const std::string &decls, const std::string &body = "<e/>") {
  return "<!DOCTYPE e [" + decls + "]>" + body;
}

// The element declaration lines of a trace.
std::vector<std::string> DeclLines(const Outcome &o) {
  std::vector<std::string> out;
  // rfind with a start position of 0 can match only at the front of the line, so this is a prefix
  // test. The lines keep the order of the trace, which the callers compare exactly.
  for (const std::string &line : o.events)
    if (line.rfind("elementdecl ", 0) == 0 || line.rfind("attlistdecl ", 0) == 0)
      out.push_back(line);
  return out;
}

TEST(ContentModel, TokensInDocumentOrder) {
  struct Case {
    const char *model;
    const char *tokens;
  };
  // A lone (#PCDATA) is reported closed with ")*" although no star is written. The "|" of mixed
  // content is left out of the tokens, while "," and "|" of other groups are tokens of their own.
  // An occurrence sign stays attached to its name or closing parenthesis, and white space inside
  // the model is dropped.
  const Case cases[] = {
      {"(a,(b|c)*)+", "( a , ( b | c )* )+"},
      {"(#PCDATA)", "( #PCDATA )*"},
      {"(#PCDATA)*", "( #PCDATA )*"},
      {"(#PCDATA|x|y)*", "( #PCDATA x y )*"},
      {"( #PCDATA | x )*", "( #PCDATA x )*"},
      {"EMPTY", "EMPTY"},
      {"ANY", "ANY"},
      {"(a*)", "( a* )"},
      {"(a?)?", "( a? )?"},
      {"(a*, b?, c+)+", "( a* , b? , c+ )+"},
      {"((a,b)|c)", "( ( a , b ) | c )"},
      {"((a|b),c)", "( ( a | b ) , c )"},
      {"(((a)))", "( ( ( a ) ) )"},
      {"(x:a | x:b\n | _c.d-e)*", "( x:a | x:b | _c.d-e )*"},
      {"(\xC3\xA9l\xC3\xA9ment+)", "( \\xC3\\xA9l\\xC3\\xA9ment+ )"},
  };
  for (const Case &c : cases) {
    std::string doc = InSubset(std::string("<!ELEMENT e ") + c.model + ">");
    Outcome o = RunDoc(doc);
    EXPECT_EQ(o.ok, 1) << doc << o;
    EXPECT_EQ(DeclLines(o), std::vector<std::string>{std::string("elementdecl e ") + c.tokens})
        << doc;
  }
}

TEST(ContentModel, GroupKeepsToOneKindOfSeparator) {
  struct Case {
    const char *model;
    int column;  // of the separator of the other kind, in "<!DOCTYPE e [<!ELEMENT e " + model
  };
  // Columns count from 0 within the model: in "(a|b,c)" the "," is at 4. The last two rows close
  // an inner group before or around the clash, so the outer group's kind must survive an inner
  // group that uses the other one.
  const Case cases[] = {
      {"(a|b,c)", 4},        {"(a,b|c)", 4}, {"(a,b,c,d|e)", 8}, {"((a|b),c,(d,e|f))", 13},
      {"(a,(b|c),d|e)", 10},
  };
  const int prefix = int(std::string("<!DOCTYPE e [<!ELEMENT e ").size());
  for (const Case &c : cases) {
    std::string doc = InSubset(std::string("<!ELEMENT e ") + c.model + ">");
    ExpectFailure(RunDoc(doc), {ErrSyntax, 1, prefix + c.column}, doc);
  }
  // Each group has its own kind, and a group of an earlier declaration
  // leaves nothing behind.
  for (const char *decls :
       {"<!ELEMENT e ((a,b)|c)>", "<!ELEMENT e ((a|b),(c|d),e)>",
        "<!ELEMENT e (x|y)><!ELEMENT f (x,y)>", "<!ELEMENT e ((a,b),c)><!ELEMENT f ((a|b)|c)>"}) {
    EXPECT_EQ(RunDoc(InSubset(decls)).ok, 1) << decls;
  }
}

// A content model nested `depth` groups deep whose group at level k
// separates its two particles with "," for odd k and "|" for even k, except
// that the group at level `mixAt` uses both.
std::string DeepModel(int depth, int mixAt = 0) {
  // Built from the innermost particle outwards, so level 1 is the outermost group. DeepModel(2)
  // first makes "(a|z)" and then "(a,(a|z))". With mixAt 2 the inner group becomes "(a|b,z)",
  // giving "(a,(a|b,z))".
  std::string model = "z";
  for (int k = depth; k >= 1; --k) {
    const char *sep = k % 2 ? "," : "|";
    if (k == mixAt) {
      // The level's own separator comes first and the other kind second, so the error falls on the
      // second one, four bytes into this group.
      model = std::string("(a") + sep + "b" + (k % 2 ? "|" : ",") + model + ")";
    } else {
      model = "(a" + std::string(sep) + model + ")";
    }
  }
  return model;
}

TEST(ContentModel, FortyGroupsDeep) {
  // Separators are checked at every level, past the first 32.
  Parser *p = NewParser();
  ASSERT_NE(p, nullptr);
  std::string doc = InSubset("<!ELEMENT e " + DeepModel(40) + ">");
  EXPECT_EQ(ParsePiece(p, doc.data(), int(doc.size()), 1), 1) << ErrorMessage(LastError(p));
  // Read from the parser record itself, so it must come before FreeParser. Forty open groups do
  // not fit in 32 entries, and the store is expected to have grown to 64.
  EXPECT_EQ(p->declarations.groupSeparatorsSize, 64);
  FreeParser(p);

  // Groups with a single particle never meet a separator, so this checks nesting alone: forty
  // opening tokens, one name and forty closing tokens.
  std::string plain = "<!ELEMENT e " + std::string(40, '(') + "a" + std::string(40, ')') + ">";
  Outcome o = RunDoc(InSubset(plain));
  ASSERT_EQ(o.ok, 1) << o;
  std::string expected = "elementdecl e";
  for (int i = 0; i < 40; ++i) expected += " (";
  expected += " a";
  for (int i = 0; i < 40; ++i) expected += " )";
  EXPECT_EQ(DeclLines(o), std::vector<std::string>{expected});

  // 1 and 40 are the outermost and innermost groups; 31 to 33 lie on both sides of the 32nd level,
  // where a store that lost or misplaced entries while growing would show.
  for (int mixAt : {1, 31, 32, 33, 40}) {
    std::string model = DeepModel(40, mixAt);
    // For mixAt 2 the model starts "(a,(a|b," and its offending "," is at 3 * 1 + 4 = 7, so the
    // expected column is 25 + 7 = 32.
    std::string mixedDoc = InSubset("<!ELEMENT e " + model + ">");
    // Each outer level opens with "(a" and its separator; the mixed group's
    // second separator follows its own "(a", separator and "b".
    int column = int(std::string("<!DOCTYPE e [<!ELEMENT e ").size()) + 3 * (mixAt - 1) + 4;
    ExpectFailure(RunDoc(mixedDoc), {ErrSyntax, 1, column}, model);
  }
}

// The list handed to the handler, as a receiver sees it.
struct ListShape {
  int count;
  int capacity;
  bool nullsAfter;  // every entry from count to capacity - 1 is null
};

void RecordShape(void *ctx, const char *, StringList *list) {
  // nullsAfter starts out true only when there is an array, and the loop ends at the first entry
  // that is not null. A full list would pass without a single entry being looked at, so the tests
  // check count and capacity as well.
  ListShape shape{list->count, list->capacity, list->items != nullptr};
  for (int i = list->count; shape.nullsAfter && i < list->capacity; ++i)
    shape.nullsAfter = list->items[i] == nullptr;
  static_cast<std::vector<ListShape> *>(ctx)->push_back(shape);
}

std::vector<ListShape> Shapes(const std::string &doc) {
  std::vector<ListShape> shapes;
  RunOptions opt;
  opt.handlers = 0;
  // RecordShape casts the user context to this vector, so the two must be changed together. One
  // function serves both kinds of declaration, and the shapes therefore arrive in document order
  // whichever handler was called.
  opt.setup = [&shapes](Parser *p) {
    SetUserContext(p, &shapes);
    InstallElementDeclHandler(p, RecordShape);
    InstallAttlistDeclHandler(p, RecordShape);
  };
  EXPECT_EQ(RunDoc(doc, opt).ok, 1) << doc;
  return shapes;
}

TEST(DeclarationLists, GrowByDoublingWithANullAfterTheLastItem) {
  // 15 tokens fill the first 16 entries but one; the 16th doubles them.
  std::string names12 = "|a|b|c|d|e|f|g|h|i|j|k|l";
  std::string names13 = names12 + "|m";
  // The first model gives "(", "#PCDATA", twelve names and ")", 15 tokens in all. The second has
  // one name more, and its 16 tokens would leave no room for the null, hence 32 entries.
  std::vector<ListShape> s = Shapes(InSubset("<!ELEMENT e (#PCDATA" + names12 + ")*>" +
                                             "<!ELEMENT f (#PCDATA" + names13 + ")*>"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].count, 15);
  EXPECT_EQ(s[0].capacity, 16);
  EXPECT_TRUE(s[0].nullsAfter);
  EXPECT_EQ(s[1].count, 16);
  EXPECT_EQ(s[1].capacity, 32);
  EXPECT_TRUE(s[1].nullsAfter);

  // Attribute names start with 8 entries, across declarations of the type.
  s =
      Shapes(InSubset("<!ATTLIST e>"
                      "<!ATTLIST e a CDATA #IMPLIED b CDATA #IMPLIED c CDATA #IMPLIED>"
                      "<!ATTLIST e d CDATA #IMPLIED e CDATA #IMPLIED f CDATA #IMPLIED"
                      " g CDATA #IMPLIED a CDATA #IMPLIED>"
                      "<!ATTLIST e h CDATA #IMPLIED>"));
  ASSERT_EQ(s.size(), 4u);
  // An attribute list without attributes is still reported, with a count of zero.
  EXPECT_EQ(s[0].count, 0);
  EXPECT_EQ(s[0].capacity, 0);
  EXPECT_FALSE(s[0].nullsAfter);  // no array at all
  EXPECT_EQ(s[1].count, 3);
  EXPECT_EQ(s[1].capacity, 8);
  // The third declaration adds d, e, f and g to the three names already there; its repeated a is
  // not counted again. The h of the fourth makes eight, which needs a ninth entry for the null and
  // so doubles the array.
  EXPECT_EQ(s[2].count, 7);
  EXPECT_EQ(s[2].capacity, 8);
  EXPECT_EQ(s[3].count, 8);
  EXPECT_EQ(s[3].capacity, 16);
  for (const ListShape &shape : std::vector<ListShape>(s.begin() + 1, s.end()))
    EXPECT_TRUE(shape.nullsAfter);
}

TEST(ElementDeclarations, EachTypeDeclaredOnce) {
  struct Case {
    const char *decls;
    unsigned handlers;
    int error;
    int column;  // of the repeated name, when refused
  };
  // The first repeated name is at 13 + 18 + 10 = 41: the document type's opening, the first
  // declaration, then "<!ELEMENT ". A leading "%p;" moves it to 44. Rows with no handlers show
  // that the refusal does not depend on anyone listening.
  const Case cases[] = {
      {"<!ELEMENT e EMPTY><!ELEMENT e ANY>", HAll, ErrDuplicateElementDecl, 41},
      {"<!ELEMENT e EMPTY><!ELEMENT e ANY>", 0, ErrDuplicateElementDecl, 41},
      {"<!ELEMENT e (a)><!ATTLIST e x CDATA #IMPLIED><!ELEMENT e (a)>", 0, ErrDuplicateElementDecl,
       68},
      // Naming the type elsewhere first is no declaration of it.
      {"<!ATTLIST e a CDATA #IMPLIED><!ELEMENT e EMPTY>", HAll, ErrNone, 0},
      {"<!ELEMENT f (e)><!ELEMENT e EMPTY>", HAll, ErrNone, 0},
      {"%p;<!ELEMENT e EMPTY><!ELEMENT f EMPTY>", HAll, ErrNone, 0},
      {"%p;<!ELEMENT e EMPTY><!ELEMENT e EMPTY>", HAll, ErrDuplicateElementDecl, 44},
  };
  for (const Case &c : cases) {
    std::string doc = InSubset(c.decls);
    RunOptions opt;
    opt.handlers = c.handlers;
    Outcome o = RunDoc(doc, opt);
    if (c.error == ErrNone) {
      EXPECT_EQ(o.ok, 1) << doc << o;
    } else {
      ExpectFailure(o, {c.error, 1, c.column}, doc);
    }
  }
}

TEST(AttlistDeclarations, ReportEveryNameDeclaredForTheTypeSoFar) {
  // The names of e and f are kept apart although both have an a. The declaration after "%p;" is
  // still reported with its names, whereas the last rows of the next test show that such a
  // declaration does not affect start tags.
  Outcome o =
      RunDoc(InSubset("<!ATTLIST e a CDATA #IMPLIED b ID #REQUIRED>"
                      "<!ATTLIST f a CDATA #IMPLIED>"
                      "<!ATTLIST e c CDATA 'x' a NMTOKEN #IMPLIED>"
                      "<!ATTLIST g>"
                      "%p;<!ATTLIST e d NOTATION (n|m) #IMPLIED e (x|y) 'x'>"));
  ASSERT_EQ(o.ok, 1) << o;
  EXPECT_EQ(DeclLines(o),
            (std::vector<std::string>{"attlistdecl e a b", "attlistdecl f a", "attlistdecl e a b c",
                                      "attlistdecl g", "attlistdecl e a b c d e"}));
}

TEST(AttlistDeclarations, DefaultsReachStartTags) {
  struct Case {
    const char *decls;
    const char *body;
    const char *start;
  };
  // An earlier #IMPLIED also shuts out a later default. In the normalised values, CDATA turns the
  // tab into a space but keeps every space, while NMTOKENS trims the ends and leaves one space
  // between tokens. In the entity row, v expands through f to "x z y", and the two references
  // after it add "&<".
  const Case cases[] = {
      // The first definition with a value holds.
      {"<!ATTLIST e a CDATA 'x'><!ATTLIST e a CDATA 'y'>", "<e/>", "<e a=\"x\">"},
      {"<!ATTLIST e a CDATA 'x' a CDATA 'y'>", "<e/>", "<e a=\"x\">"},
      {"<!ATTLIST e a CDATA #IMPLIED><!ATTLIST e a CDATA 'y'>", "<e/>", "<e>"},
      {"<!ATTLIST e a CDATA 'x'>", "<e a='z'/>", "<e a=\"z\">"},
      {"<!ATTLIST e a CDATA #FIXED 'x' b CDATA 'y'>", "<e/>", "<e a=\"x\" b=\"y\">"},
      // Values are normalised by their declared type.
      {"<!ATTLIST e a CDATA ' x\t y ' b NMTOKENS '  x \n  y '>", "<e/>",
       "<e a=\" x  y \" b=\"x y\">"},
      {"<!ENTITY f 'z'><!ENTITY v 'x &f; y'><!ATTLIST e a CDATA '&v;&#38;&lt;'>", "<e/>",
       "<e a=\"x z y&<\">"},
      // Values written in the tag too; the element type's own declaration
      // decides, and only one that was recorded.
      {"<!ATTLIST e a NMTOKEN #IMPLIED>", "<e a=' x  y '/>", "<e a=\"x y\">"},
      {"<!ATTLIST f a NMTOKEN #IMPLIED><!ATTLIST e a CDATA #IMPLIED>", "<e a=' x '/>",
       "<e a=\" x \">"},
      {"%p;<!ATTLIST e a NMTOKEN #IMPLIED>", "<e a=' x '/>", "<e a=\" x \">"},
      {"%p;<!ATTLIST e a CDATA 'x'>", "<e/>", "<e>"},
  };
  for (const Case &c : cases) {
    std::string doc = InSubset(c.decls, c.body);
    Outcome o = RunDoc(doc);
    ASSERT_EQ(o.ok, 1) << doc << o;
    ASSERT_GE(o.events.size(), 1u);
    std::string start;
    for (const std::string &line : o.events)
      if (line.rfind("<e", 0) == 0) start = line;
    EXPECT_EQ(start, c.start) << doc;
  }
}

// The routines on an element type record of their own.
class DeclarationRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    alloc = LimitedAllocator(&limit);
    parser = NewParserWithAllocator(&alloc);
    ASSERT_NE(parser, nullptr);
    // Declarations are told apart by the names of the type and attribute.
    type.name = "e";
    for (int i = 0; i < 20; ++i) {
      snprintf(names[i], sizeof names[i], "a%d", i);
      ids[i].name = names[i];
    }
  }
  void TearDown() override {
    // The arrays go back through the parser's allocator, so they must be released while the parser
    // still exists. The count of live allocations is checked last, when both the record and the
    // parser have given up theirs.
    SpraxFree(parser->dtd.alloc, type.contentModel.items);
    SpraxFree(parser->dtd.alloc, type.declaredAttributes.items);
    SpraxFree(parser->dtd.alloc, type.defaults);
    FreeParser(parser);
    EXPECT_EQ(limit.live, 0);
  }
  AllocationLimit limit{nullptr, 0, 0, 0};
  Allocator alloc{};
  Parser *parser = nullptr;
  // Starts zeroed, with null arrays and zero counts, the empty state from which the routines make
  // their first allocation.
  ElementType type{};
  AttributeId ids[20]{};
  char names[20][8]{};
};

TEST_F(DeclarationRecords, DefaultsKeepTheFirstValueAndEveryDefinitionWithout) {
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[0], 1, "x"), ErrNone);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[0], 1, "y"), ErrNone);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[1], 1, nullptr), ErrNone);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[1], 1, nullptr), ErrNone);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[1], 1, "z"), ErrNone);
  // The entries are x for the first attribute and two without a value for the second. Both "y" and
  // "z" are dropped, because a definition with a value is not added once its attribute has an
  // entry of either sort.
  ASSERT_EQ(type.defaultCount, 3);
  EXPECT_STREQ(type.defaults[0].value, "x");
  EXPECT_EQ(type.defaults[1].attribute, &ids[1]);
  EXPECT_EQ(type.defaults[1].value, nullptr);
  EXPECT_EQ(type.defaults[2].value, nullptr);
  EXPECT_EQ(type.defaultCapacity, 8);
  EXPECT_EQ(ids[0].tokenizedType, 0);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[2], 0, nullptr), ErrNone);
  // Passing 0 for CDATA marks the attribute itself as well as the new entry.
  EXPECT_EQ(ids[2].tokenizedType, 1);
  EXPECT_EQ(type.defaults[3].isCdata, 0);

  for (int i = 3; i < 12; ++i)
    EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[i], 1, "v"), ErrNone);
  // Four entries were there and the loop adds nine, passing the capacity of 8 once.
  EXPECT_EQ(type.defaultCount, 13);
  EXPECT_EQ(type.defaultCapacity, 16);
  EXPECT_STREQ(type.defaults[0].value, "x");  // moved intact
}

TEST_F(DeclarationRecords, NamesAddedOncePerPointer) {
  std::string a = "a", b = "b";
  EXPECT_EQ(AddDeclaredAttribute(parser, &type, a.c_str()), ErrNone);
  EXPECT_EQ(AddDeclaredAttribute(parser, &type, b.c_str()), ErrNone);
  EXPECT_EQ(AddDeclaredAttribute(parser, &type, a.c_str()), ErrNone);
  ASSERT_EQ(type.declaredAttributes.count, 2);
  // Compares addresses, not text: the list holds the caller's pointer, so the name must live as
  // long as the list is used.
  EXPECT_EQ(type.declaredAttributes.items[1], b.c_str());
  EXPECT_EQ(type.declaredAttributes.items[2], nullptr);
}

TEST_F(DeclarationRecords, RefusedMemoryLeavesTheRecordsAsTheyWere) {
  // Both lists are filled to the point where one more item needs a larger array: 15 tokens and the
  // null fill 16 entries, while defaults have no null after them and fill all 8.
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(AddContentToken(parser, &type, RoleGroupOpen, nullptr), ErrNone);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(AddDefaultAttribute(parser, &type, &ids[i], 1, "v"), ErrNone);

  // The next request and those after it are refused, so each of the three calls below fails at its
  // own allocation.
  limit.failFrom = limit.requests + 1;
  EXPECT_EQ(AddContentToken(parser, &type, RoleGroupClose, nullptr), ErrOutOfMemory);
  EXPECT_EQ(type.contentModel.count, 15);
  EXPECT_EQ(type.contentModel.capacity, 16);
  EXPECT_STREQ(type.contentModel.items[14], "(");
  EXPECT_EQ(type.contentModel.items[15], nullptr);
  EXPECT_EQ(AddDefaultAttribute(parser, &type, &ids[8], 0, "v"), ErrOutOfMemory);
  EXPECT_EQ(type.defaultCount, 8);
  EXPECT_EQ(type.defaultCapacity, 8);
  // The attribute must not be marked as tokenized by a definition that was never recorded, so the
  // mark may be set only after the array has grown.
  EXPECT_EQ(ids[8].tokenizedType, 0);
  EXPECT_EQ(AddDeclaredAttribute(parser, &type, "a"), ErrOutOfMemory);
  EXPECT_EQ(type.declaredAttributes.items, nullptr);
  EXPECT_EQ(type.declaredAttributes.count, 0);
}

}  // namespace
}  // namespace prolog_test
