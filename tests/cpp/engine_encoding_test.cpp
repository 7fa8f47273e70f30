// Encodings: what the first bytes choose, what an XML or text declaration
// may switch to, encodings described by the application's handler, and the
// declarations that contradict the text they stand in.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine_prolog_support.h"

namespace prolog_test {
namespace {

// The UTF-8 text as UTF-16 of the given byte order, with or without a mark.
std::string Utf16(const std::string &utf8, bool littleEndian, bool mark) {
  sprax_test::Encoder encoder =
      littleEndian ? sprax_test::EncodeUtf16LeChar : sprax_test::EncodeUtf16BeChar;
  std::string out;
  EXPECT_TRUE(sprax_test::Reencode(encoder, (mark ? "\xEF\xBB\xBF" : "") + utf8, &out))
      << sprax_test::Escape(utf8.data(), utf8.size());
  return out;
}

struct Form {
  const char *decl;
  int error;   // ErrNone when accepted
  int column;  // of the error, on line 1
};

TEST(XmlDeclaration, FormsAcceptedAndRefused) {
  const Form forms[] = {
      {"<?xml version='1.0'?>", ErrNone, 0},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", ErrNone, 0},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes' ?>", ErrNone, 0},
      {"<?xml\tversion = '1.0'\r\n encoding\n=\t'US-ASCII'?>", ErrNone, 0},
      {"<?xml?>", ErrSyntax, 5},
      {"<?xml   ?>", ErrSyntax, 5},
      {"<?xml encoding='UTF-8'?>", ErrSyntax, 6},
      {"<?xml version='1 0'?>", ErrSyntax, 16},
      {"<?xml version='1.0'encoding='UTF-8'?>", ErrSyntax, 19},
      {"<?xml version='1.0' encoding='8bit'?>", ErrSyntax, 30},
      {"<?xml version='1.0' encoding=''?>", ErrSyntax, 30},
      {"<?xml version='1.0' x='y'?>", ErrSyntax, 20},
      {"<?xml version='1.0' standalone='YES'?>", ErrSyntax, 32},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?>", ErrSyntax, 37},
      {"<?xml version='1.0' standalone='no' x?>", ErrSyntax, 36},
      {"<?xml version='1.0' encoding='UTF-8\"?>", ErrSyntax, 35},
      {"<?xml version=1.0?>", ErrSyntax, 14},
      {"<?xml version='1.1'?>", ErrNone, 0},
      {"<?xml version='1.10' encoding='UTF-8'?>", ErrNone, 0},
      {"<?xml version='abc'?>", ErrSyntax, 15},
      {"<?xml version=''?>", ErrSyntax, 15},
      {"<?xml version='1'?>", ErrSyntax, 15},
      {"<?xml version='2.0'?>", ErrSyntax, 15},
      {"<?xml version=\"1.\" encoding='UTF-8'?>", ErrSyntax, 15},
  };
  for (const Form &f : forms) {
    std::string doc = std::string(f.decl) + "<d/>";
    Outcome o = RunDoc(doc);
    if (f.error == ErrNone) {
      EXPECT_EQ(o.ok, 1) << doc << o;
    } else {
      ExpectFailure(o, {f.error, 1, f.column}, doc);
    }
    // Read in UTF-16 a malformed declaration fails at the same place.
    if (f.error != ErrNone)
      ExpectFailure(RunDoc(Utf16(doc, true, false)), {f.error, 1, f.column}, doc);
  }
}

TEST(XmlDeclaration, StandaloneRecordedOnlyForYes) {
  struct Case {
    const char *doc;
    int isStandalone;
  };
  const Case cases[] = {
      {"<?xml version='1.0' standalone='yes'?><d/>", 1},
      {"<?xml version='1.0' standalone='no'?><d/>", 0},
      {"<?xml version='1.0'?><d/>", 0},
      {"<d/>", 0},
  };
  for (const Case &c : cases) {
    Parser *p = NewParser();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ParsePiece(p, c.doc, int(strlen(c.doc)), 1), 1) << c.doc;
    EXPECT_EQ(p->dtd.isStandalone, c.isStandalone) << c.doc;
    FreeParser(p);
  }
}

// Documents whose UTF-16 forms must report exactly what their UTF-8 form does.
const char *const TwinDocuments[] = {
    "<d>caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80</d>",
    "<?xml version='1.0' encoding='UTF-16'?>\n<d a='\xC3\xA9'/>",
    "<?xml version='1.0' encoding='utf-16' standalone='yes'?>"
    "<!DOCTYPE \xC3\xA9 [<!ENTITY e 'x\xE4\xB8\xADy'><!ATTLIST \xC3\xA9 b CDATA 'v'>"
    "<!ELEMENT \xC3\xA9 (#PCDATA|f)*><!NOTATION n PUBLIC ' -//N// '>]>"
    "<!--c--><\xC3\xA9 a='&e;'>&e;<?pi data?><![CDATA[<&>]]>&#x10000;</\xC3\xA9>",
    // Errors are placed by characters, not bytes.
    "<d>\xC3\xA9\xE4\xB8\xAD\n\xF0\x9F\x98\x80</e>",
    "<!DOCTYPE d [\n  <!ELEMENT d (a|b,c)>]><d/>",
};

// The UTF-8 twin of a document that declares UTF-16 declares UTF-8.
std::string Utf8Twin(std::string doc) {
  for (const char *name : {"UTF-16", "utf-16"}) {
    size_t at = doc.find(name);
    if (at != std::string::npos) doc.replace(at, 6, name[0] == 'U' ? "UTF-8" : "utf-8");
  }
  return doc;
}

TEST(Utf16, EveryByteOrderWithAndWithoutAMarkReadsAsUtf8Does) {
  for (const char *doc : TwinDocuments) {
    std::string twin = Utf8Twin(doc);
    Outcome utf8 = RunDoc(twin);
    // "UTF-8" is one character shorter than "UTF-16", and a mark one more.
    int shift = utf8.line == 1 ? int(strlen(doc) - twin.size()) : 0;
    for (bool little : {true, false}) {
      for (bool mark : {true, false}) {
        std::string wide = Utf16(doc, little, mark);
        std::string what = std::string(little ? "LE" : "BE") + (mark ? " mark " : " ") + doc;
        Outcome o = RunDoc(wide);
        EXPECT_EQ(o.ok, utf8.ok) << what << o;
        EXPECT_EQ(o.error, utf8.error) << what;
        EXPECT_EQ(o.events, utf8.events) << what << o;
        EXPECT_EQ(o.line, utf8.line) << what;
        EXPECT_EQ(o.column, utf8.column + shift) << what;
        EXPECT_EQ(RunByteByByte(wide), o) << what;
      }
    }
  }
}

TEST(Utf16, DefaultHandlerReceivesTheDeclarationConverted) {
  std::string doc = "<?xml version='1.0' encoding='UTF-16'?><!DOCTYPE d><d>\xC3\xA9</d>";
  RunOptions opt;
  opt.handlers = HDefault;
  Outcome o = RunDoc(Utf16(doc, true, true), opt);
  ASSERT_EQ(o.ok, 1) << o;
  EXPECT_EQ(o.events, std::vector<std::string>{"default \"" +
                                               sprax_test::Escape(doc.data(), doc.size()) + "\""});
}

TEST(DeclaredEncoding, Latin1ReadFromTheEndOfTheDeclaration) {
  std::string doc =
      "<?xml version='1.0' encoding='ISO-8859-1'?>"
      "<!DOCTYPE d [<!ENTITY e '\xE0'>]><d a='\xE9&e;'>\xE9\xFF&e;</d>";
  Outcome o = RunDoc(doc);
  ASSERT_EQ(o.ok, 1) << o;
  EXPECT_EQ(o.events,
            (std::vector<std::string>{"doctype d", "enddoctype", "<d a=\"\\xC3\\xA9\\xC3\\xA0\">",
                                      "text \"\\xC3\\xA9\\xC3\\xBF\\xC3\\xA0\"", "</d>"}));
  EXPECT_EQ(RunByteByByte(doc), o);
  // One column per byte; before the declaration the same bytes would have
  // been malformed UTF-8.
  ExpectFailure(RunDoc("<?xml version='1.0' encoding='latin1'?><d>"), {ErrUnknownEncoding, 1, 30},
                "");
  ExpectFailure(RunDoc("<?xml version='1.0' encoding='ISO-8859-1'?><d>\xE9\xE9</e>"),
                {ErrMismatchedTag, 1, 50}, "");
  ExpectFailure(RunDoc("<d>\xE9</d>"), {ErrNotWellFormed, 1, 3}, "");
  ExpectFailure(RunDoc("<?xml version='1.0' encoding='US-ASCII'?><d>\xE9</d>"),
                {ErrNotWellFormed, 1, 44}, "");
}

// What the tests' encoding handler does and saw.
struct CustomEncoding {
  bool accept = true;       // the handler's answer
  bool breakMap = false;    // map "<" to something else, which must be refused
  bool withRelease = true;  // give a release function
  int calls = 0;
  int releases = 0;
  bool cleanDescription = false;  // every entry -1 and null pointers on entry
  std::string name;
};

// A one-byte encoding with two multi-byte sequences: 0x81 then any byte b
// stands for U+4E00 + b - 0x40.
int CustomConvert(void *, const char *p) {
  return 0x4E00 + static_cast<unsigned char>(p[1]) - 0x40;
}
void CustomRelease(void *data) { ++static_cast<CustomEncoding *>(data)->releases; }

int CustomHandler(void *data, const char *name, EncodingDescription *info) {
  CustomEncoding *c = static_cast<CustomEncoding *>(data);
  ++c->calls;
  c->name = name;
  c->cleanDescription = !info->data && !info->convert && !info->release;
  for (int entry : info->map) c->cleanDescription = c->cleanDescription && entry == -1;
  for (int b = 0; b < 0x80; ++b) info->map[b] = b;
  info->map[0xA4] = 0x20AC;
  info->map[0xE9] = 0xE9;
  info->map[0x81] = -2;
  if (c->breakMap) info->map['<'] = '=';
  info->data = c;
  info->convert = CustomConvert;
  info->release = c->withRelease ? CustomRelease : nullptr;
  return c->accept ? 1 : 0;
}

Outcome RunCustom(const std::string &doc, CustomEncoding *custom, size_t step = 0,
                  const Allocator *allocator = nullptr) {
  RunOptions opt;
  opt.step = step;
  opt.allocator = allocator;
  opt.setup = [custom](Parser *p) { InstallUnknownEncodingHandler(p, CustomHandler, custom); };
  return RunDoc(doc, opt);
}

TEST(UnknownEncoding, HandlerDescribesAByteMap) {
  std::string doc = "<?xml version='1.0' encoding='x-Custom.1'?><d a='\xA4'>\xA4\x81\x41\xE9</d>";
  CustomEncoding custom;
  Outcome o = RunCustom(doc, &custom);
  ASSERT_EQ(o.ok, 1) << o;
  EXPECT_EQ(o.events, (std::vector<std::string>{"<d a=\"\\xE2\\x82\\xAC\">",
                                                "text \"\\xE2\\x82\\xAC\\xE4\\xB8\\x81\\xC3\\xA9\"",
                                                "</d>"}));
  EXPECT_EQ(custom.calls, 1);
  EXPECT_EQ(custom.name, "x-Custom.1");
  EXPECT_TRUE(custom.cleanDescription);
  // Kept by the parser until it was freed.
  EXPECT_EQ(custom.releases, 1);

  CustomEncoding bytes;
  EXPECT_EQ(RunCustom(doc, &bytes, 1), o);
  EXPECT_EQ(bytes.releases, 1);

  // A byte the map calls invalid is not well-formed.
  CustomEncoding invalid;
  ExpectFailure(RunCustom("<?xml version='1.0' encoding='x'?><d>\x80</d>", &invalid),
                {ErrNotWellFormed, 1, 37}, "");
  EXPECT_EQ(invalid.releases, 1);
}

TEST(UnknownEncoding, SequencesWhoseLaterBytesLookLikeMarkup) {
  // 0x81 followed by a quote, an ampersand, white space or a CR is one
  // character, inside values of both quotes, normalised or not.
  std::string doc =
      "<?xml version='1.0' encoding='x-custom'?>"
      "<d a=\"\x81\"\" b='\x81'x' c=\"\x81& y\" e=\"p \x81 q\x81\r\" f='\x81\"\x81\x27'/>";
  for (size_t step : {size_t(0), size_t(1)}) {
    CustomEncoding custom;
    Outcome o = RunCustom(doc, &custom, step);
    ASSERT_EQ(o.ok, 1) << o;
    EXPECT_EQ(o.events,
              (std::vector<std::string>{
                  "<d a=\"\\xE4\\xB7\\xA2\" b=\"\\xE4\\xB7\\xA7x\" c=\"\\xE4\\xB7\\xA6 y\" "
                  "e=\"p \\xE4\\xB7\\xA0q\\xE4\\xB7\\x8D\" f=\"\\xE4\\xB7\\xA2\\xE4\\xB7\\xA7\">",
                  "</d>"}))
        << "step " << step;
  }
}

TEST(UnknownEncoding, WithoutADescriptionTheEncodingIsUnknown) {
  const std::string doc = "<?xml version='1.0' encoding='x-custom'?><d/>";
  ExpectFailure(RunDoc(doc), {ErrUnknownEncoding, 1, 30}, doc);

  struct Case {
    bool accept, breakMap, withRelease;
    int releases;
  };
  const Case cases[] = {
      {false, false, true, 1},  // declined, but its data is given back
      {false, false, false, 0},
      {true, true, true, 1},  // "<" must stay "<"
  };
  for (const Case &c : cases) {
    CustomEncoding custom;
    custom.accept = c.accept;
    custom.breakMap = c.breakMap;
    custom.withRelease = c.withRelease;
    ExpectFailure(RunCustom(doc, &custom), {ErrUnknownEncoding, 1, 30}, doc);
    EXPECT_EQ(custom.calls, 1);
    EXPECT_EQ(custom.releases, c.releases);
  }
}

TEST(UnknownEncoding, DataGivenBackOnceWhateverMemoryFails) {
  std::string doc = "<?xml version='1.0' encoding='x-custom'?><d>\xA4</d>";
  bool succeeded = false;
  for (uint64_t failFrom = 1; !succeeded && failFrom < 200; ++failFrom) {
    AllocationLimit limit{nullptr, failFrom, 0, 0};
    Allocator alloc = LimitedAllocator(&limit);
    CustomEncoding custom;
    Outcome o = RunCustom(doc, &custom, 0, &alloc);
    succeeded = o.ok == 1;
    if (!succeeded) {
      EXPECT_EQ(o.error, ErrOutOfMemory) << failFrom;
    }
    EXPECT_EQ(custom.releases, custom.calls) << failFrom;
    EXPECT_EQ(limit.live, 0) << failFrom;
  }
  EXPECT_TRUE(succeeded);
}

struct Contradiction {
  std::string doc;
  int error;   // ErrNone when accepted
  int column;  // of the encoding name when refused
};

// A byte-order mark settles the encoding; a declaration must agree with it.
TEST(DeclaredEncoding, MustAgreeWithTheText) {
  const std::string bom8 = "\xEF\xBB\xBF";
  auto decl = [](const char *name) {
    return std::string("<?xml version='1.0' encoding='") + name + "'?><d>\xC3\xA9</d>";
  };
  auto le = [](const std::string &s, bool mark) { return Utf16(s, true, mark); };
  auto be = [](const std::string &s, bool mark) { return Utf16(s, false, mark); };
  // The name is at column 30: a mark is not counted as a character.
  const Contradiction cases[] = {
      {bom8 + decl("UTF-8"), ErrNone, 0},
      {bom8 + decl("utf-8"), ErrNone, 0},
      {bom8 + decl("ISO-8859-1"), ErrIncorrectEncoding, 30},
      {bom8 + decl("US-ASCII"), ErrIncorrectEncoding, 30},
      {bom8 + decl("UTF-16"), ErrIncorrectEncoding, 30},
      {bom8 + decl("x-custom"), ErrIncorrectEncoding, 30},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><d>\xE9</d>", ErrNone, 0},
      {decl("UTF-16"), ErrIncorrectEncoding, 30},
      {le(decl("UTF-16"), true), ErrNone, 0},
      {le(decl("UTF-16LE"), true), ErrNone, 0},
      {le(decl("UTF-16BE"), true), ErrIncorrectEncoding, 30},
      {be(decl("UTF-16BE"), true), ErrNone, 0},
      {be(decl("utf-16le"), true), ErrIncorrectEncoding, 30},
      {le(decl("UTF-16"), false), ErrNone, 0},
      {le(decl("UTF-16LE"), false), ErrNone, 0},
      {le(decl("UTF-8"), false), ErrIncorrectEncoding, 30},
      {le(decl("UTF-8"), true), ErrIncorrectEncoding, 30},
      {be(decl("ISO-8859-1"), false), ErrIncorrectEncoding, 30},
      // An encoding described by the application reads one byte at a time.
      {le(decl("x-custom"), false), ErrIncorrectEncoding, 30},
      {be(decl("x-custom"), true), ErrIncorrectEncoding, 30},
  };
  for (const Contradiction &c : cases) {
    CustomEncoding custom;
    Outcome o = RunCustom(c.doc, &custom);
    if (c.error == ErrNone) {
      EXPECT_EQ(o.ok, 1) << sprax_test::Escape(c.doc.data(), c.doc.size()) << o;
      EXPECT_EQ(o.events, (std::vector<std::string>{"<d>", "text \"\\xC3\\xA9\"", "</d>"}));
    } else {
      ExpectFailure(o, {c.error, 1, c.column}, sprax_test::Escape(c.doc.data(), c.doc.size()));
    }
    // Refused before the application is asked.
    EXPECT_EQ(custom.calls, 0);
  }
}

// The text declaration of an external entity, read by a child parser.
Outcome RunEntity(const std::string &text, CustomEncoding *custom = nullptr) {
  EventLog log;
  Parser *parent = NewParser();
  EXPECT_NE(parent, nullptr);
  log.Attach(parent);
  if (custom) InstallUnknownEncodingHandler(parent, CustomHandler, custom);
  Parser *child = NewEntityParser(parent, "");
  EXPECT_NE(child, nullptr);
  int ok = ParsePiece(child, text.data(), int(text.size()), 1);
  Outcome o = Finish(&log, child, ok);
  EXPECT_EQ(child->dtd.isStandalone, 0);
  FreeParser(child);
  FreeParser(parent);
  return o;
}

TEST(TextDeclaration, SwitchesTheEntityAndObeysItsMark) {
  struct Case {
    std::string text;
    int error;
    int column;
    std::vector<std::string> events;
  };
  const std::string bom8 = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"<?xml encoding='ISO-8859-1'?>\xE9", ErrNone, 0, {"text \"\\xC3\\xA9\""}},
      {"<?xml version='1.0' encoding='UTF-8'?>\xC3\xA9", ErrNone, 0, {"text \"\\xC3\\xA9\""}},
      {bom8 + "<?xml encoding='UTF-8'?>x", ErrNone, 0, {"text \"x\""}},
      {bom8 + "<?xml encoding='ISO-8859-1'?>x", ErrIncorrectEncoding, 16, {}},
      {Utf16("<?xml encoding='UTF-16BE'?>x", true, true), ErrIncorrectEncoding, 16, {}},
      {"<?xml version='1.0'?>x", ErrSyntax, 19, {}},
      {"<?xml encoding='UTF-8' standalone='yes'?>x", ErrSyntax, 23, {}},
      {"<?xml encoding='x-custom'?>\xA4", ErrNone, 0, {"text \"\\xE2\\x82\\xAC\""}},
  };
  for (const Case &c : cases) {
    CustomEncoding custom;
    Outcome o = RunEntity(c.text, &custom);
    std::string what = sprax_test::Escape(c.text.data(), c.text.size());
    if (c.error == ErrNone) {
      EXPECT_EQ(o.ok, 1) << what << o;
      EXPECT_EQ(o.events, c.events) << what << o;
    } else {
      ExpectFailure(o, {c.error, 1, c.column}, what);
    }
    EXPECT_EQ(custom.releases, custom.calls);
  }
}

// A parser whose encoding the application fixed beforehand.
struct Fixed {
  std::string doc;
  const char *encoding;
  int error;   // ErrNone when accepted
  int column;  // of the error, on line 1
  std::vector<std::string> events;
};

TEST(FixedEncoding, OverridesDetectionAndDeclarationWhicheverPieces) {
  const std::string bom8 = "\xEF\xBB\xBF";
  const std::vector<std::string> cafe = {"<d>", "text \"caf\\xC3\\xA9\"", "</d>"};
  const Fixed cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?><d>caf\xC3\xA9</d>", "UTF-8", ErrNone, 0, cafe},
      {"<?xml version='1.0' encoding='x-unknown'?><d>caf\xC3\xA9</d>", "utf-8", ErrNone, 0, cafe},
      {bom8 + "<?xml version='1.0' encoding='UTF-16'?><d>caf\xC3\xA9</d>", "UTF-8", ErrNone, 0,
       cafe},
      {bom8 + "<d>caf\xC3\xA9</d>", "UTF-8", ErrNone, 0, cafe},
      // The mark is no character: positions count from after it.
      {bom8 + "<d></e>", "UTF-8", ErrMismatchedTag, 5, {"<d>"}},
      // Only the fixed encoding's own mark is one.
      {bom8 + bom8 + "<d/>", "UTF-8", ErrNotWellFormed, 0, {}},
      {"\xFF\xFE<\x00d\x00/\x00>\x00", "UTF-8", ErrNotWellFormed, 0, {}},
      {"<?xml version='1.0' encoding='UTF-8' standalone='maybe'?><d/>", "UTF-8", ErrSyntax, 49, {}},
      {"<?xml version='2.0'?><d/>", "UTF-8", ErrSyntax, 15, {}},
      {Utf16("<?xml version='1.0' encoding='UTF-8'?><d>caf\xC3\xA9</d>", true, false), "UTF-16LE",
       ErrNone, 0, cafe},
      {Utf16("<d>caf\xC3\xA9</d>", true, true), "UTF-16", ErrNone, 0, cafe},
      {Utf16("<d>caf\xC3\xA9</d>", false, false), "UTF-16", ErrNone, 0, cafe},
      {"<?xml version='1.0' encoding='UTF-8'?><d>caf\xE9</d>", "ISO-8859-1", ErrNone, 0, cafe},
  };
  for (const Fixed &c : cases) {
    for (size_t step : {size_t(0), size_t(1)}) {
      CustomEncoding custom;
      RunOptions opt;
      opt.step = step;
      opt.setup = [&](Parser *p) {
        InstallUnknownEncodingHandler(p, CustomHandler, &custom);
        EXPECT_EQ(FixEncoding(p, c.encoding), 1);
      };
      Outcome o = RunDoc(c.doc, opt);
      std::string what =
          sprax_test::Escape(c.doc.data(), c.doc.size()) + " step " + std::to_string(step);
      if (c.error == ErrNone) {
        EXPECT_EQ(o.ok, 1) << what << o;
      } else {
        ExpectFailure(o, {c.error, 1, c.column}, what);
      }
      EXPECT_EQ(o.events, c.events) << what << o;
      EXPECT_EQ(custom.calls, 0) << what;
    }
  }
}

TEST(FixedEncoding, OnlyBuiltInNamesAndOnlyBeforeTheFirstPiece) {
  Parser *p = NewParser();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FixEncoding(p, "x-unknown"), 0);
  EXPECT_EQ(FixEncoding(p, "UTF-16LE"), 1);
  // Back to detection: a UTF-8 document is read as UTF-8 again.
  EXPECT_EQ(FixEncoding(p, nullptr), 1);
  const char doc[] = "<d>";
  EXPECT_EQ(ParsePiece(p, doc, 3, 0), 1);
  EXPECT_EQ(FixEncoding(p, "UTF-8"), 0);
  EXPECT_EQ(FixEncoding(p, nullptr), 0);
  EXPECT_EQ(ParsePiece(p, "</d>", 4, 1), 1);
  FreeParser(p);
}

TEST(FixedEncoding, AnExternalEntityIgnoresItsTextDeclaration) {
  const std::string bom8 = "\xEF\xBB\xBF";
  for (const std::string &text :
       {std::string("<?xml encoding='ISO-8859-1'?>\xC3\xA9"),
        bom8 + "<?xml encoding='Shift_JIS'?>\xC3\xA9", bom8 + "\xC3\xA9"}) {
    EventLog log;
    Parser *parent = NewParser();
    ASSERT_NE(parent, nullptr);
    log.Attach(parent);
    Parser *child = NewEntityParser(parent, "");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(FixEncoding(child, "UTF-8"), 1);
    int ok = ParsePiece(child, text.data(), int(text.size()), 1);
    Outcome o = Finish(&log, child, ok);
    EXPECT_EQ(o.ok, 1) << o;
    EXPECT_EQ(o.events, std::vector<std::string>{"text \"\\xC3\\xA9\""}) << o;
    FreeParser(child);
    FreeParser(parent);
  }
}

// An entity of version 1.1 belongs only in a document of version 1.1, which
// a nested entity learns from its parent.
TEST(TextDeclaration, Version11OnlyInAVersion11Document) {
  struct Case {
    const char *prolog;  // of the document, before its root element
    const char *text;    // of the entity
    int error;
  };
  const Case cases[] = {
      {"", "<?xml version='1.1' encoding='UTF-8'?>x", ErrEntityVersion},
      {"<?xml version='1.0'?>", "<?xml version='1.1' encoding='UTF-8'?>x", ErrEntityVersion},
      {"<?xml version='1.10'?>", "<?xml version='1.1' encoding='UTF-8'?>x", ErrEntityVersion},
      {"<?xml version='1.1'?>", "<?xml version='1.1' encoding='UTF-8'?>x", ErrNone},
      {"<?xml version='1.1'?>", "<?xml version='1.0' encoding='UTF-8'?>x", ErrNone},
      {"", "<?xml version='1.0' encoding='UTF-8'?>x", ErrNone},
      {"", "<?xml version='1.2' encoding='UTF-8'?>x", ErrNone},
      {"", "<?xml version='1.' encoding='UTF-8'?>x", ErrSyntax},
  };
  for (const Case &c : cases) {
    for (bool nested : {false, true}) {
      Parser *parent = NewParser();
      ASSERT_NE(parent, nullptr);
      std::string doc = std::string(c.prolog) + "<d>";
      ASSERT_EQ(ParsePiece(parent, doc.data(), int(doc.size()), 0), 1) << doc;
      Parser *middle = nested ? NewEntityParser(parent, "") : nullptr;
      Parser *child = NewEntityParser(nested ? middle : parent, "");
      ASSERT_NE(child, nullptr);
      std::string text = c.text;
      int ok = ParsePiece(child, text.data(), int(text.size()), 1);
      std::string what = doc + " " + text;
      if (c.error == ErrNone) {
        EXPECT_EQ(ok, 1) << what;
      } else {
        EXPECT_EQ(ok, 0) << what;
        EXPECT_EQ(LastError(child), c.error) << what;
        EXPECT_EQ(CurrentColumn(child), 15) << what;
      }
      FreeParser(child);
      FreeParser(middle);
      FreeParser(parent);
    }
  }
}

// A character of U+0080-U+00FF has one class whatever encoding carries it:
// the one-byte table of ISO-8859-1 and UTF-16 must agree with the name
// tables that UTF-8 reads, at the start of a name and after its first letter.
TEST(DeclaredEncoding, UpperLatin1HalfHasOneVerdictInEveryEncoding) {
  for (uint32_t c = 0x80; c <= 0xFF; ++c) {
    std::string utf8Char = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    std::string latin1Char = {char(c)};
    for (const char *place : {"start", "inside"}) {
      bool start = place[0] == 's';
      std::string body = start ? "<X/>" : "<aX/>";
      size_t at = body.find('X');
      std::string u8 = body, l1 = body;
      u8.replace(at, 1, utf8Char);
      l1.replace(at, 1, latin1Char);
      l1 = "<?xml version='1.0' encoding='ISO-8859-1'?>" + l1;
      char what[32];
      std::snprintf(what, sizeof what, "U+%04X %s", unsigned(c), place);
      Outcome reference = RunDoc(u8);
      EXPECT_EQ(RunDoc(l1).ok, reference.ok) << what << " ISO-8859-1";
      EXPECT_EQ(RunDoc(Utf16(u8, true, true)).ok, reference.ok) << what << " UTF-16LE";
      EXPECT_EQ(RunDoc(Utf16(u8, false, false)).ok, reference.ok) << what << " UTF-16BE";
      // The three that the one-byte table once made name starts are no name
      // characters at all; the middle dot may follow a letter only.
      if (c == 0xAA || c == 0xB5 || c == 0xBA) {
        EXPECT_EQ(reference.ok, 0) << what;
      } else if (c == 0xB7) {
        EXPECT_EQ(reference.ok, start ? 0 : 1) << what;
      } else if (c == 0xC0 || c == 0xFF) {
        EXPECT_EQ(reference.ok, 1) << what;
      }
    }
  }
}

}  // namespace
}  // namespace prolog_test
