// The XML and text declaration reader, run over one table of declarations in
// every family of units: UTF-8, both UTF-16 byte orders, ISO-8859-1 and an
// encoding built from a byte map.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenizer/tokenizer.h"

namespace {

using namespace sprax;

// The order must match FamilyNames, which is indexed by these values.
enum Family { Utf8, Utf16Le, Utf16Be, Latin1, MappedLatin1 };
const char *const FamilyNames[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "mapped"};

// A byte map that reads like ISO-8859-1 but goes through the mapped converter.
class MappedLatin1Encoding {
 public:
  // The identity map has no sequence entries, so the build accepts it without a decoder.
  MappedLatin1Encoding() : memory_(std::malloc(UserMappedEncodingSize())) {
    int map[256];
    for (int b = 0; b < 256; ++b) map[b] = b;
    enc_ = BuildUserMappedEncoding(memory_, map, nullptr, nullptr);
  }
  // The record lives in this block, so the pointer from get() is good only as long as this object.
  ~MappedLatin1Encoding() { std::free(memory_); }
  const Encoding *get() const { return enc_; }

 private:
  void *memory_;
  // Null if the build refused the map; the table test checks for that through EncodingOf before it
  // parses anything.
  const Encoding *enc_;
};

const Encoding *EncodingOf(Family f) {
  // Built on the first call and kept until the program ends, so the pointer returned for
  // MappedLatin1 stays valid across tests.
  static MappedLatin1Encoding mapped;
  switch (f) {
    case Utf8: return BuiltInEncodings[EncUtf8];
    case Utf16Le: return BuiltInEncodings[EncUtf16Le];
    case Utf16Be: return BuiltInEncodings[EncUtf16Be];
    case Latin1: return BuiltInEncodings[EncIso8859_1];
    case MappedLatin1: return mapped.get();
  }
  // Reached only for a value that is none of the enumerators.
  return nullptr;
}

// The test text is UTF-8 with code points below 0x100; offsets[i] is where
// the UTF-8 byte i lands in the family's encoding.
struct Encoded {
  std::string bytes;
  std::vector<size_t> offsets;
};

// Turns the UTF-8 test text into the family's bytes and records where each UTF-8 byte went. The
// input must be well formed, with no character longer than two bytes, since no longer form is
// decoded here.
Encoded EncodeAs(Family f, const std::string &utf8) {
  Encoded e;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    unsigned c = b;
    size_t len = 1;
    if (b >= 0xC0) {
      // Five bits come from the lead byte and six from the next: C3 A9 gives 0xC0 | 0x29 = 0xE9,
      // e-acute.
      c = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      len = 2;
    }
    // Both UTF-8 bytes of a two-byte character get the same offset, the start of that character in
    // the output, which keeps offsets indexed by UTF-8 byte.
    for (size_t k = 0; k < len; ++k) e.offsets.push_back(e.bytes.size());
    switch (f) {
      case Utf8: e.bytes.append(utf8, i, len); break;
      case Utf16Le:
        // Code points stay below 0x100, so the high byte is zero and one unit is enough: e-acute
        // becomes E9 00 here and 00 E9 in the other byte order.
        e.bytes += char(c & 0xFF);
        e.bytes += char(c >> 8);
        break;
      case Utf16Be:
        e.bytes += char(c >> 8);
        e.bytes += char(c & 0xFF);
        break;
      case Latin1:
      case MappedLatin1: e.bytes += char(c); break;
    }
    i += len;
  }
  // One more entry for the end of the text, so that a pointer just past the last character also
  // has an offset.
  e.offsets.push_back(e.bytes.size());
  return e;
}

const int kNone = -1;       // out not written / no error position
const int kUtf16Rule = -2;  // "UTF-16": the current record in UTF-16, else index 3

// One declaration and what the reader should report. Positions are UTF-8 offsets, so one row
// serves every family. In <?xml version="1.0"?> the name starts at 6, '=' is at 13, the quote at
// 14 and the value at 15. A failing row can still expect values, because whatever was read before
// the error has already been written out.
struct Case {
  const char *decl;
  int isText;
  int ok;
  int badAt;       // UTF-8 offset of the error, kNone when ok
  int versionAt;   // UTF-8 offset of the version value, or kNone
  int nameAt;      // UTF-8 offset of the encoding name, or kNone
  int encoding;    // built-in index, kNone for no record, kUtf16Rule
  int standalone;  // kNone when not written
};

// No encoding out written is told apart from "no record" by a sentinel.
const Case kCases[] = {
    // Accepted forms.
    {"<?xml version=\"1.0\"?>", 0, 1, kNone, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>", 0, 1, kNone, 15, 30,
     EncIso8859_1, 1},
    {"<?xml version='1.0' encoding='us-ascii' standalone='no'?>", 0, 1, kNone, 15, 30, EncUsAscii,
     0},
    {"<?xml version=\"1.0\" standalone=\"no\"?>", 0, 1, kNone, 15, kNone, kNone, 0},
    {"<?xml version = \"1.0\"  encoding =  'UTF-8' ?>", 0, 1, kNone, 17, 36, EncUtf8, kNone},
    {"<?xml\tversion=\"1.0\"\r\nencoding=\"utf-8\"\n?>", 0, 1, kNone, 15, 31, EncUtf8, kNone},
    {"<?xml version=\"1.1\"?>", 0, 1, kNone, 15, kNone, kNone, kNone},
    {"<?xml version='1.10' encoding='UTF-8'?>", 0, 1, kNone, 15, 31, EncUtf8, kNone},
    {"<?xml version=\"1.1\" encoding=\"UTF-8\"?>", 1, 1, kNone, 15, 30, EncUtf8, kNone},
    {"<?xml version=\"1.0\" encoding=\"x-unknown\"?>", 0, 1, kNone, 15, 30, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"utf-16\"?>", 0, 1, kNone, 15, 30, kUtf16Rule, kNone},
    {"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>", 0, 1, kNone, 15, 30, EncUtf16Le, kNone},
    {"<?xml version=\"1.0\" standalone=\"yes\" \t?>", 0, 1, kNone, 15, kNone, kNone, 1},
    {"<?xml encoding=\"UTF-8\"?>", 1, 1, kNone, kNone, 16, EncUtf8, kNone},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 1, 1, kNone, 15, 30, EncUtf8, kNone},

    // Nothing, or not the right pseudo-attributes in the right order.
    {"<?xml?>", 0, 0, 5, kNone, kNone, kNone, kNone},
    {"<?xml   ?>", 0, 0, 5, kNone, kNone, kNone, kNone},
    {"<?xml?>", 1, 0, 5, kNone, kNone, kNone, kNone},
    {"<?xml encoding=\"UTF-8\"?>", 0, 0, 6, kNone, kNone, kNone, kNone},
    {"<?xml encoding=\"UTF-8\" version=\"1.0\"?>", 0, 0, 6, kNone, kNone, kNone, kNone},
    {"<?xml Version=\"1.0\"?>", 0, 0, 6, kNone, kNone, kNone, kNone},
    {"<?xml standalone=\"yes\"?>", 0, 0, 6, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.0\"?>", 1, 0, 19, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" ?>", 1, 0, 19, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" standalone=\"yes\"?>", 1, 0, 20, 15, kNone, kNone, kNone},
    {"<?xml encoding=\"UTF-8\" standalone=\"yes\"?>", 1, 0, 23, kNone, 16, EncUtf8, kNone},
    {"<?xml version=\"1.0\" version=\"1.0\"?>", 0, 0, 20, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?>", 0, 0, 37, 15, 30, EncUtf8,
     kNone},
    {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>", 0, 0, 37, 15, kNone, kNone,
     1},
    {"<?xml version=\"1.0\" standalone=\"no\" standalone=\"no\"?>", 0, 0, 36, 15, kNone, kNone, 0},
    {"<?xml version=\"1.0\" foo=\"bar\"?>", 0, 0, 20, 15, kNone, kNone, kNone},

    // Malformed pseudo-attributes.
    {"<?xml version=\"1 0\"?>", 0, 0, 16, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.0\"encoding=\"UTF-8\"?>", 0, 0, 19, 15, kNone, kNone, kNone},
    {"<?xml version \"1.0\"?>", 0, 0, 14, kNone, kNone, kNone, kNone},
    {"<?xml =\"1.0\"?>", 0, 0, 6, kNone, kNone, kNone, kNone},
    {"<?xml version=1.0?>", 0, 0, 14, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.0?>", 0, 0, 18, kNone, kNone, kNone, kNone},
    {"<?xml version='1.0\"?>", 0, 0, 18, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"8bit\"?>", 0, 0, 30, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"\"?>", 0, 0, 30, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" encoding=\"-x\"?>", 0, 0, 30, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" standalone=\"YES\"?>", 0, 0, 32, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" standalone=\"yess\"?>", 0, 0, 32, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" standalone=\"\"?>", 0, 0, 32, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.0\" standalone=\"yes\" x?>", 0, 0, 37, 15, kNone, kNone, 1},
    {"<?xml version=\"1.0\" standalone=\"yes\"x?>", 0, 0, 36, 15, kNone, kNone, 1},
    {"<?xml version=\"1.0\" \xC3\xA9=\"1\"?>", 0, 0, 20, 15, kNone, kNone, kNone},
    {"<?xml version=\"1.\xC3\xA9\"?>", 0, 0, 17, kNone, kNone, kNone, kNone},

    // A version that is not "1." and digits, in either declaration: the value is at fault.
    {"<?xml version=\"\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"a-Z_0.9\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"abc\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version='2.0'?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.0.1\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"1.x\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"01.0\"?>", 0, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml version=\"2.0\" encoding=\"UTF-8\"?>", 1, 0, 15, kNone, kNone, kNone, kNone},
    {"<?xml ver\xC3\xA9=\"1\"?>", 0, 0, 9, kNone, kNone, kNone, kNone},
};

const char kSentinelChar = 0;
// Starting value for the pointer outs. It points at an object outside the parsed buffer, so an out
// that still equals it was not written.
const char *const kUnwritten = &kSentinelChar;
// Its address alone matters: it tells an encoding out that was left untouched from one set to null
// for an unknown name.
const Encoding kUnwrittenEncoding = {};

// The reverse of the offsets table: takes a pointer into the encoded text back to a UTF-8 offset.
// In UTF-16 the value at offset 15 lies at byte 30, and 30 is found at index 15. For a two-byte
// character the first of its two equal entries wins.
int Offset(const Encoded &e, const char *base, const char *p) {
  size_t at = p - base;
  for (size_t i = 0; i < e.offsets.size(); ++i)
    if (e.offsets[i] == at) return static_cast<int>(i);
  // Matches no expected position, and differs from kNone, so a pointer into the middle of a UTF-16
  // unit fails the comparison.
  return -1000;  // not at a character boundary
}

TEST(XmlDeclaration, TableInEveryFamily) {
  for (Family f : {Utf8, Utf16Le, Utf16Be, Latin1, MappedLatin1}) {
    const Encoding *enc = EncodingOf(f);
    ASSERT_NE(enc, nullptr) << FamilyNames[f];
    for (const Case &c : kCases) {
      Encoded e = EncodeAs(f, c.decl);
      // An exactly sized copy, so reading past the token shows under ASan.
      char *buf = static_cast<char *>(std::malloc(e.bytes.size()));
      std::memcpy(buf, e.bytes.data(), e.bytes.size());
      const char *bad = kUnwritten, *version = kUnwritten, *name = kUnwritten;
      const Encoding *found = &kUnwrittenEncoding;
      // Neither 0 nor 1, the values the reader stores, so an unwritten out can be recognized.
      int standalone = 42;
      int ok = ParseXmlDeclaration(c.isText, enc, buf, buf + e.bytes.size(), &bad, &version, &name,
                                   &found, &standalone);
      std::string where = std::string(FamilyNames[f]) + (c.isText ? " text " : " ") + c.decl;
      EXPECT_EQ(ok, c.ok) << where;
      // Success must leave the error position alone; a failure must set it to the start of a
      // character.
      if (c.ok) EXPECT_EQ(bad, kUnwritten) << where;
      else EXPECT_EQ(Offset(e, buf, bad), c.badAt) << where;
      // This is checked for failed declarations as well. A text declaration with a version but no
      // encoding fails at 19, yet its version value at 15 has been reported.
      if (c.versionAt == kNone) EXPECT_EQ(version, kUnwritten) << where;
      else EXPECT_EQ(Offset(e, buf, version), c.versionAt) << where;
      // The name and the record go together: either both outs are written or neither is. An
      // unknown name such as x-unknown still counts as written, with a null record.
      if (c.nameAt == kNone) {
        EXPECT_EQ(name, kUnwritten) << where;
        EXPECT_EQ(found, &kUnwrittenEncoding) << where;
      } else {
        EXPECT_EQ(Offset(e, buf, name), c.nameAt) << where;
        // For the name UTF-16 the expected record depends on the units being read: with two-byte
        // units it is the current record itself, which keeps the byte order already in use, and
        // otherwise the built-in at EncUtf16.
        const Encoding *expected = c.encoding == kNone ? nullptr
                                   : c.encoding == kUtf16Rule
                                       ? (enc->unitSize == 2 ? enc : BuiltInEncodings[EncUtf16])
                                       : BuiltInEncodings[c.encoding];
        EXPECT_EQ(found, expected) << where;
      }
      EXPECT_EQ(standalone, c.standalone == kNone ? 42 : c.standalone) << where;
      std::free(buf);
    }
  }
}

// Each out pointer may be null, on success and on failure. The second call reads the same text as
// a text declaration, where standalone is not allowed, and asks for the error position alone.
TEST(XmlDeclaration, OutsMayBeAbsent) {
  const char decl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  // The size less one leaves out the terminating NUL, which is not part of the declaration.
  EXPECT_EQ(ParseXmlDeclaration(0, enc, decl, decl + sizeof decl - 1, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            1);
  const char *bad = nullptr;
  EXPECT_EQ(ParseXmlDeclaration(1, enc, decl, decl + sizeof decl - 1, &bad, nullptr, nullptr,
                                nullptr, nullptr),
            0);
  // The encoding value fills 30 to 34, its closing quote is at 35 and a space at 36, so standalone
  // starts at 37.
  EXPECT_EQ(bad, decl + 37);
}

// A byte that the map turns into a letter outside ASCII has no ASCII value,
// however it looks in the document's bytes.
TEST(XmlDeclaration, MappedByteOutsideAsciiFailsInAName) {
  void *memory = std::malloc(UserMappedEncodingSize());
  int map[256];
  for (int b = 0; b < 256; ++b) map[b] = b;
  // '$' now reads as e-acute, a letter that can start a name but has no place in an encoding name.
  map['$'] = 0xE9;
  const Encoding *enc = BuildUserMappedEncoding(memory, map, nullptr, nullptr);
  ASSERT_NE(enc, nullptr);
  const char decl[] = "<?xml version=\"1.0\" encoding=\"x$\"?>";
  const char *bad = nullptr;
  EXPECT_EQ(ParseXmlDeclaration(0, enc, decl, decl + sizeof decl - 1, &bad, nullptr, nullptr,
                                nullptr, nullptr),
            0);
  // The encoding value starts at 30 with 'x', which is accepted, so the error falls on the '$'
  // after it.
  EXPECT_EQ(bad, decl + 31);
  // The record lies in this block, so it is freed after the last use of enc.
  std::free(memory);
}

// Names match whatever their case, but they must match whole: a trailing space or a shortened name
// gives null, as do the empty name and very long ones.
TEST(EncodingForDeclaredName, Names) {
  struct Row {
    std::string name;
    // Serves twice: the name's bytes are written in this encoding, and it decides which record the
    // name UTF-16 stands for.
    Family current;
    int expected;  // built-in index, kNone, or kUtf16Rule
  } rows[] = {
      {"UTF-8", Utf8, EncUtf8},
      {"utf-8", Utf16Le, EncUtf8},
      {"Iso-8859-1", Utf8, EncIso8859_1},
      {"US-ASCII", Latin1, EncUsAscii},
      {"UTF-16BE", Utf16Le, EncUtf16Be},
      {"utf-16le", Utf8, EncUtf16Le},
      {"UTF-16", Utf8, kUtf16Rule},
      {"utf-16", Utf16Le, kUtf16Rule},
      {"Utf-16", Utf16Be, kUtf16Rule},
      {"UTF-16", Latin1, kUtf16Rule},
      {"UTF-32", Utf8, kNone},
      {"UTF-8 ", Utf8, kNone},
      {"UTF", Utf8, kNone},
      {"", Utf8, kNone},
      {std::string(127, 'A'), Utf8, kNone},
      {std::string(128, 'A'), Utf8, kNone},
      {std::string(128, 'A'), Utf16Be, kNone},
      {std::string(4000, 'A'), Utf8, kNone},
  };
  for (const Row &r : rows) {
    const Encoding *enc = EncodingOf(r.current);
    Encoded e = EncodeAs(r.current, r.name);
    const char *start = e.bytes.data();
    // Called directly with the bounds of the bare name, without quotes or a declaration around it.
    // For the empty name both bounds are equal.
    const Encoding *got = EncodingForDeclaredName(enc, start, start + e.bytes.size());
    const Encoding *expected = r.expected == kNone ? nullptr
                               : r.expected == kUtf16Rule
                                   ? (enc->unitSize == 2 ? enc : BuiltInEncodings[EncUtf16])
                                   : BuiltInEncodings[r.expected];
    // The name is cut to 20 characters to keep the message short for the 4000-character row; the
    // size tells the long names apart.
    EXPECT_EQ(got, expected) << FamilyNames[r.current] << " " << r.name.substr(0, 20) << " ("
                             << r.name.size() << ")";
  }
}

}  // namespace
