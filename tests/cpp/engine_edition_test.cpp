// The name rules of the two editions, as whole documents see them: the
// characters at the edges of every fifth-edition range, in every kind of
// name and name token, in UTF-8, both UTF-16 byte orders and ISO-8859-1 (for
// the characters it has), whole and split at every byte; and the edition
// reaching replacement texts, entity parsers and encodings an application
// describes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/parser.h"
#include "tokenizer/tokenizer.h"

namespace {

using namespace sprax;

// A character and whether the fifth edition lets it start and continue a name.
struct Case {
  uint32_t c;
  bool start5;
  bool char5;
};

// First, last and one outside of each range of the fifth edition's name
// start characters, then of those that may only continue a name.
const Case kCases[] = {
    {0xBF, false, false},
    {0xC0, true, true},
    {0xD6, true, true},
    {0xD7, false, false},
    {0xD8, true, true},
    {0xF6, true, true},
    {0xF7, false, false},
    {0xF8, true, true},
    {0x2FF, true, true},
    {0x370, true, true},
    {0x37D, true, true},
    {0x37E, false, false},
    {0x37F, true, true},
    {0x1200, true, true},
    {0x1FFF, true, true},
    {0x2000, false, false},
    {0x200B, false, false},
    {0x200C, true, true},
    {0x200D, true, true},
    {0x200E, false, false},
    {0x206F, false, false},
    {0x2070, true, true},
    {0x218F, true, true},
    {0x2190, false, false},
    {0x2BFF, false, false},
    {0x2C00, true, true},
    {0x2FEF, true, true},
    {0x2FF0, false, false},
    {0x3000, false, false},
    {0x3001, true, true},
    {0xD7FF, true, true},
    {0xF8FF, false, false},
    {0xF900, true, true},
    {0xFDCF, true, true},
    {0xFDD0, false, false},
    {0xFDEF, false, false},
    {0xFDF0, true, true},
    {0xFFFD, true, true},
    {0x10000, true, true},
    {0x2A6D6, true, true},
    {0xEFFFF, true, true},
    {0xF0000, false, false},
    {0x10FFFD, false, false},
    // Later characters only.
    {0xB6, false, false},
    {0xB7, false, true},
    {0xB8, false, false},
    {0x2FF + 1, false, true},
    {0x36F, false, true},
    {0x203E, false, false},
    {0x203F, false, true},
    {0x2040, false, true},
    {0x2041, false, false},
};

// The fourth edition's answer: its tables, which stop at U+FFFF.
bool Start4(uint32_t c) { return c <= 0xFFFF && IsNameStartCodePoint(c); }
bool Char4(uint32_t c) { return c <= 0xFFFF && IsNameCharCodePoint(c); }

// A document with '@' where the character goes: as the first character of
// a name (after "a" as a later one), or where any name character will do:
// inside a name, or in a name token.
struct Context {
  const char *name;
  const char *text;
  bool anyNameChar;
};

const Context kContexts[] = {
    {"element name", "<@/>", false},
    {"element with end tag", "<@ x='1'>t</@>", false},
    {"inside a long element name", "<abcdefghijklmnopqrstuvwxyz@ x='1' y='2'/>", true},
    {"attribute name", "<a @='1'/>", false},
    {"entity name", "<!DOCTYPE a [<!ENTITY @ 'v'>]><a>&@;</a>", false},
    {"entity in attribute", "<!DOCTYPE a [<!ENTITY @ 'v'>]><a b='&@;'/>", false},
    {"pi target", "<?@ d?><a/>", false},
    {"doctype name", "<!DOCTYPE @><a/>", false},
    {"element declaration", "<!DOCTYPE a [<!ELEMENT @ EMPTY>]><a/>", false},
    {"replacement text", "<!DOCTYPE a [<!ENTITY e '<@/>'>]><a>&e;</a>", false},
    {"name token", "<!DOCTYPE a [<!ATTLIST a b (@|z) #IMPLIED>]><a/>", true},
};

// ISO-8859-1 holds only the characters up to U+00FF; its documents declare it.
enum Form { kUtf8, kUtf16Le, kUtf16Be, kLatin1 };
const Form kForms[] = {kUtf8, kUtf16Le, kUtf16Be, kLatin1};
const char *FormName(Form f) {
  switch (f) {
    case kUtf8: return "UTF-8";
    case kUtf16Le: return "UTF-16LE";
    case kUtf16Be: return "UTF-16BE";
    case kLatin1: return "ISO-8859-1";
  }
  return "";
}
bool Holds(Form f, uint32_t c) { return f != kLatin1 || c <= 0xFF; }

void PutUtf8(std::string &s, uint32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

void PutUnit(std::string &s, uint32_t u, bool big) {
  char hi = char(u >> 8), lo = char(u & 0xFF);
  s += big ? hi : lo;
  s += big ? lo : hi;
}

void Put(std::string &s, uint32_t c, Form f) {
  if (f == kUtf8) return PutUtf8(s, c);
  if (f == kLatin1) {
    s += char(c);
    return;
  }
  bool big = f == kUtf16Be;
  if (c < 0x10000) return PutUnit(s, c, big);
  PutUnit(s, 0xD800 + ((c - 0x10000) >> 10), big);
  PutUnit(s, 0xDC00 + ((c - 0x10000) & 0x3FF), big);
}

// The context's text with the character in place, as a first character or
// after "a".
std::string Document(const Context &ctx, uint32_t c, bool later, Form f) {
  std::string s = f == kLatin1 ? "<?xml version='1.0' encoding='ISO-8859-1'?>" : "";
  for (const char *p = ctx.text; *p; ++p) {
    if (*p != '@') {
      Put(s, static_cast<unsigned char>(*p), f);
      continue;
    }
    if (later) Put(s, 'a', f);
    Put(s, c, f);
  }
  return s;
}

// Whether the document is well formed to a parser of the edition, handed
// over whole (split 0) or in two pieces cut at byte `split`.
bool Accepts(NameEdition edition, const std::string &doc, size_t split = 0) {
  Parser *p = NewParserForEdition(nullptr, edition);
  bool ok = split == 0
                ? ParsePiece(p, doc.data(), int(doc.size()), 1) == ParseOk
                : ParsePiece(p, doc.data(), int(split), 0) == ParseOk &&
                      ParsePiece(p, doc.data() + split, int(doc.size() - split), 1) == ParseOk;
  FreeParser(p);
  return ok;
}

TEST(Edition, NewParsersReadByTheFourthUnlessAsked) {
  Parser *p = NewParser();
  EXPECT_EQ(ParserNameEdition(p), FourthEdition);
  FreeParser(p);
  p = NewParserForEdition(nullptr, FifthEdition);
  EXPECT_EQ(ParserNameEdition(p), FifthEdition);
  FreeParser(p);
  EXPECT_EQ(NewParserForEdition(nullptr, static_cast<NameEdition>(3)), nullptr);
}

TEST(Edition, RangeEdgesInEveryNameInEveryEncoding) {
  for (const Context &ctx : kContexts) {
    for (const Case &k : kCases) {
      for (bool later : {false, true}) {
        bool want5 = ctx.anyNameChar || later ? k.char5 : k.start5;
        bool want4 = ctx.anyNameChar || later ? Char4(k.c) : Start4(k.c);
        for (Form f : kForms) {
          if (!Holds(f, k.c)) continue;
          std::string doc = Document(ctx, k.c, later, f);
          SCOPED_TRACE(testing::Message() << ctx.name << " U+" << std::hex << k.c
                                          << (later ? " later" : " first") << " " << FormName(f));
          EXPECT_EQ(Accepts(FifthEdition, doc), want5);
          EXPECT_EQ(Accepts(FourthEdition, doc), want4);
        }
      }
    }
  }
}

TEST(Edition, SplitAtEveryByteTheVerdictHolds) {
  for (const Context &ctx : kContexts) {
    for (const Case &k : kCases) {
      for (bool later : {false, true}) {
        for (Form f : kForms) {
          if (!Holds(f, k.c)) continue;
          std::string doc = Document(ctx, k.c, later, f);
          for (NameEdition edition : {FourthEdition, FifthEdition}) {
            bool whole = Accepts(edition, doc);
            for (size_t split = 1; split < doc.size(); ++split) {
              ASSERT_EQ(Accepts(edition, doc, split), whole)
                  << ctx.name << " U+" << std::hex << k.c << (later ? " later " : " first ")
                  << FormName(f) << " edition " << std::dec << edition << " split at " << split;
            }
          }
        }
      }
    }
  }
}

// What an element's name is reported as: the same UTF-8 from every form.
std::string RootName(NameEdition edition, const std::string &doc) {
  Parser *p = NewParserForEdition(nullptr, edition);
  std::string name;
  SetUserContext(p, &name);
  InstallElementHandlers(
      p,
      [](void *ctx, const char *n, const char **) {
        if (static_cast<std::string *>(ctx)->empty()) *static_cast<std::string *>(ctx) = n;
      },
      nullptr);
  bool ok = ParsePiece(p, doc.data(), int(doc.size()), 1) == ParseOk;
  FreeParser(p);
  return ok ? name : "(refused)";
}

TEST(Edition, NamesAboveU10000ReportedAsWritten) {
  std::string want;
  for (uint32_t c : {0x10000u, 0x1200u, 0xEFFFFu, 0xB7u}) PutUtf8(want, c);
  for (Form f : {kUtf8, kUtf16Le, kUtf16Be}) {
    std::string doc;
    for (const char *p = "<"; *p; ++p) Put(doc, *p, f);
    for (uint32_t c : {0x10000u, 0x1200u, 0xEFFFFu, 0xB7u}) Put(doc, c, f);
    for (const char *p = "/>"; *p; ++p) Put(doc, *p, f);
    EXPECT_EQ(RootName(FifthEdition, doc), want) << FormName(f);
    EXPECT_EQ(RootName(FourthEdition, doc), "(refused)") << FormName(f);
  }
}

// An external entity's parser, made inside the reference handler, reads the
// entity's text by its parent's rules.
struct ChildRun {
  NameEdition edition = FourthEdition;
  bool ok = false;
};

int ReadChild(Parser *parser, const char *context, const char *, const char *, const char *) {
  ChildRun *run = static_cast<ChildRun *>(UserContext(parser));
  Parser *child = NewEntityParser(parser, context);
  if (!child) return 0;
  run->edition = ParserNameEdition(child);
  const char text[] = "<\xE1\x88\x80/>";  // U+1200
  run->ok = ParsePiece(child, text, int(sizeof text - 1), 1) == ParseOk;
  FreeParser(child);
  return 1;
}

TEST(Edition, EntityParsersTakeTheParentsEdition) {
  const std::string doc = "<!DOCTYPE a [<!ENTITY x SYSTEM 'x'>]><a>&x;</a>";
  for (NameEdition edition : {FourthEdition, FifthEdition}) {
    Parser *p = NewParserForEdition(nullptr, edition);
    ChildRun run;
    SetUserContext(p, &run);
    InstallExternalEntityRefHandler(p, ReadChild);
    EXPECT_EQ(ParsePiece(p, doc.data(), int(doc.size()), 1), ParseOk);
    FreeParser(p);
    EXPECT_EQ(run.edition, edition);
    EXPECT_EQ(run.ok, edition == FifthEdition);
  }
}

// An encoding the application describes: 0x80 is U+1200 by itself, and
// 0x81 then any byte is U+1200 too.
int EthiopicPair(void *, const char *) { return 0x1200; }
int EthiopicMap(void *, const char *, EncodingDescription *info) {
  for (int b = 0; b < 0x80; ++b) info->map[b] = b;
  info->map[0x80] = 0x1200;
  info->map[0x81] = -2;
  info->convert = EthiopicPair;
  return 1;
}

TEST(Edition, DescribedEncodingsFollowTheEdition) {
  const std::string head = "<?xml version='1.0' encoding='x-ethiopic'?>";
  const std::string docs[] = {head + "<\x80/>", head + "<a\x80/>", head + "<\x81\x81/>",
                              head + "<a\x81z/>"};
  for (const std::string &doc : docs) {
    for (NameEdition edition : {FourthEdition, FifthEdition}) {
      Parser *p = NewParserForEdition(nullptr, edition);
      InstallUnknownEncodingHandler(p, EthiopicMap, nullptr);
      EXPECT_EQ(ParsePiece(p, doc.data(), int(doc.size()), 1) == ParseOk, edition == FifthEdition)
          << doc << " edition " << edition;
      FreeParser(p);
    }
  }
}

TEST(Edition, DeclaredEncodingKeepsTheEdition) {
  // Read as UTF-8 or UTF-16 until the declaration, then as what it names:
  // the records chosen on the way are the edition's.
  const std::string doc = "<?xml version='1.0' encoding='UTF-8'?><\xE1\x88\x80/>";
  EXPECT_TRUE(Accepts(FifthEdition, doc));
  EXPECT_FALSE(Accepts(FourthEdition, doc));
  // After a mark only the encoding it shows may be declared: the edition's.
  EXPECT_TRUE(Accepts(FifthEdition, "\xEF\xBB\xBF" + doc));
  EXPECT_FALSE(Accepts(FourthEdition, "\xEF\xBB\xBF" + doc));
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><a\xB7/>";
  EXPECT_TRUE(Accepts(FifthEdition, latin1));
  EXPECT_TRUE(Accepts(FourthEdition, latin1));
  std::string le;
  for (char c : std::string("<?xml version='1.0' encoding='UTF-16'?><")) PutUnit(le, c, false);
  PutUnit(le, 0x1200, false);
  for (char c : std::string("/>")) PutUnit(le, c, false);
  EXPECT_TRUE(Accepts(FifthEdition, le));
  EXPECT_FALSE(Accepts(FourthEdition, le));
}

}  // namespace
