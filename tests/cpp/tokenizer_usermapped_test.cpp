// Encodings built from an application's byte map: which maps are refused,
// the classes and conversions of the bytes, and the callback for sequences.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenizer/tokenizer.h"

namespace {

using namespace sprax;

// The application's decoder: always the same answer, counting its calls.
struct Decoder {
  // An ideograph that may start a name and takes three bytes in UTF-8, E4 B8 80, so a test that
  // keeps this default gets a valid character that is easy to recognize.
  int result = 0x4E00;
  int calls = 0;
  // Address given in the latest call, kept so a test can check that the decoder was pointed at the
  // lead byte in the document itself.
  const char *lastAt = nullptr;
};

// The data pointer is the one passed to Build, so each test reads the counts from its own Decoder.
// The bytes at p are not read, so the trailing bytes of a sequence have no effect on the answer.
int Decode(void *data, const char *p) {
  Decoder *d = static_cast<Decoder *>(data);
  ++d->calls;
  d->lastAt = p;
  return d->result;
}

// ASCII bytes stand for themselves, the upper half for ISO-8859-1.
struct Map {
  // Entry b says what byte b means: a code point, -1 for a malformed byte, or -2, -3 or -4 for the
  // lead byte of a sequence of two, three or four bytes. Tests start from the identity map and
  // change single entries.
  int v[256];
  Map() {
    for (int b = 0; b < 256; ++b) v[b] = b;
  }
};

// Owns the block that the record is built in. The block is freed with this object, so an Encoding
// from Build must not be used afterwards. Build gives a null pointer when the map is refused.
class Mapped {
 public:
  Mapped() : memory_(std::malloc(UserMappedEncodingSize())) {}
  ~Mapped() { std::free(memory_); }
  Encoding *Build(const Map &m, ConvertFn convert = nullptr, void *data = nullptr) {
    return BuildUserMappedEncoding(memory_, m.v, convert, data);
  }

 private:
  void *memory_;
};

// Runs the converter once over the whole input. One extra byte holding '#' lies just past the
// limit given to the converter, so a write one byte too far changes it. The result is built from
// two pointers and not from a C string, which keeps NUL bytes in it.
std::string Convert(const Encoding *enc, const std::string &in, size_t room, size_t *consumed) {
  std::vector<char> out(room + 1, '#');
  const char *p = in.data();
  char *o = out.data();
  enc->convertToUtf8(enc, &p, in.data() + in.size(), &o, out.data() + room);
  EXPECT_EQ(out[room], '#') << "wrote past the output end";
  *consumed = p - in.data();
  return std::string(out.data(), o);
}

// Callers allocate by this size, as Mapped does, so a smaller figure would let the build write
// past the block.
TEST(UserMapped, SizeHoldsTheRecord) {
  EXPECT_GE(UserMappedEncodingSize(), sizeof(UserMappedEncoding));
}

// Bytes with a syntactic role, such as letters, digits, line feed and '<', must keep their own
// value, and no other byte may take such a value. '$' and '@' are outside that set, so 0x24 may
// become 0x40 and 0x80 may become 0x24.
TEST(UserMapped, RefusalRules) {
  struct Row {
    const char *what;
    int byte, value;  // one change to the base map
    // The rows for -5 and below pass a decoder too, so their refusal comes from the value and not
    // from a missing function.
    bool withConvert;
    bool accepted;
  } rows[] = {
      {"unchanged map", 0x41, 0x41, false, true},
      {"letter mapped elsewhere", 0x41, 0x42, false, false},
      {"digit mapped elsewhere", 0x30, 0x31, false, false},
      {"line feed mapped to space", 0x0A, 0x20, false, false},
      {"'<' mapped to a letter", 0x3C, 0xE9, false, false},
      {"'<' marked malformed", 0x3C, -1, false, false},
      {"upper byte to a syntactic character", 0x80, 0x41, false, false},
      {"free byte to a syntactic character", 0x7F, 0x3C, false, false},
      {"control byte to a syntactic character", 0x01, 0x3E, false, false},
      {"dollar to e-acute", 0x24, 0xE9, false, true},
      {"dollar to commercial at", 0x24, 0x40, false, true},
      {"upper byte to dollar", 0x80, 0x24, false, true},
      {"upper byte to a control character", 0x80, 0x01, false, true},
      {"entry -5", 0x80, -5, true, false},
      {"entry far below -5", 0x80, -1000000, true, false},
      {"entry 0x10000", 0x80, 0x10000, false, false},
      {"entry 0x10FFFF", 0x80, 0x10FFFF, false, false},
      {"entry 0x110000", 0x80, 0x110000, false, false},
      {"entry 0xD800", 0x80, 0xD800, false, true},
      {"entry 0xFFFE", 0x80, 0xFFFE, false, true},
      {"entry -1", 0x80, -1, false, true},
      {"entry -2 with a decoder", 0x81, -2, true, true},
      {"entry -3 with a decoder", 0x81, -3, true, true},
      {"entry -4 with a decoder", 0x81, -4, true, true},
      {"entry -2 without a decoder", 0x81, -2, false, false},
      {"entry -4 without a decoder", 0xFF, -4, false, false},
  };
  for (const Row &r : rows) {
    Map m;
    m.v[r.byte] = r.value;
    Decoder d;
    Mapped mem;
    Encoding *enc = mem.Build(m, r.withConvert ? Decode : nullptr, &d);
    EXPECT_EQ(enc != nullptr, r.accepted) << r.what;
    // The build has to decide from the map alone, whether it accepts or refuses.
    EXPECT_EQ(d.calls, 0) << r.what;
  }
}

TEST(UserMapped, ClassAndConversionOfSingleBytes) {
  struct Row {
    int value;  // what byte 0x24 is mapped to (0x80 for values >= 0x80)
    int byte;
    unsigned char cls;
    // NUL results are spelled std::string(1, '\0') because the literal "\0" would convert to an
    // empty string. Surrogates, 0xFFFF and malformed entries come out as that single NUL byte.
    std::string utf8;  // the byte's conversion
  } rows[] = {
      {0xE9, 0x24, BtNameStart, "\xC3\xA9"},
      {0x40, 0x24, BtOther, "@"},
      {0xE9, 0x80, BtNameStart, "\xC3\xA9"},
      {0xB7, 0x80, BtNameChar, "\xC2\xB7"},    // extender
      {0x0300, 0x80, BtNameChar, "\xCC\x80"},  // combining
      {0x4E00, 0x80, BtNameStart, "\xE4\xB8\x80"},
      {0x20AC, 0x80, BtOther, "\xE2\x82\xAC"},
      {0xAA, 0x80, BtOther, "\xC2\xAA"},  // the name tests, not the ISO-8859-1 table
      {0x24, 0x80, BtOther, "$"},
      {0x01, 0x80, BtIllegal, "\x01"},
      {0xD800, 0x80, BtIllegal, std::string(1, '\0')},
      {0xFFFF, 0x80, BtIllegal, std::string(1, '\0')},
      {-1, 0x80, BtMalformed, std::string(1, '\0')},
  };
  for (const Row &r : rows) {
    Map m;
    m.v[r.byte] = r.value;
    Mapped mem;
    Encoding *enc = mem.Build(m);
    ASSERT_NE(enc, nullptr) << std::hex << r.value;
    EXPECT_EQ(enc->byteClasses[r.byte], r.cls) << std::hex << r.value;
    size_t consumed;
    // Eight bytes of room exceed the longest result here, three bytes, so the output limit plays
    // no part.
    EXPECT_EQ(Convert(enc, std::string(1, char(r.byte)), 8, &consumed), r.utf8)
        << std::hex << r.value;
    EXPECT_EQ(consumed, 1u);
  }
}

// The scanners are the same functions as those of ISO-8859-1, so a changed byte affects scanning
// through byteClasses, while conversion needs a function of its own that follows the map.
TEST(UserMapped, KeepsTheOneByteRecordOfIso8859_1) {
  Map m;
  m.v[0x24] = 0xE9;
  Mapped mem;
  Encoding *enc = mem.Build(m);
  ASSERT_NE(enc, nullptr);
  const Encoding *iso = BuiltInEncodings[EncIso8859_1];
  EXPECT_EQ(enc->unitSize, 1);
  EXPECT_EQ(enc->textIsUtf8, 0);
  EXPECT_EQ(enc->scanContent, iso->scanContent);
  EXPECT_EQ(enc->scanProlog, iso->scanProlog);
  EXPECT_NE(enc->convertToUtf8, iso->convertToUtf8);
  for (int b = 0; b < 0x80; ++b) {
    if (b == 0x24) continue;
    EXPECT_EQ(enc->byteClasses[b], iso->byteClasses[b]) << b;
  }
  // Byte 0x24 now starts a name.
  const char doc[] = "<$/>";
  const char *next = nullptr;
  EXPECT_EQ(enc->scanContent(enc, doc, doc + 4, &next), TokEmptyElementNoAttributes);
  EXPECT_EQ(next, doc + 4);
}

// Mixed text: "a", a two-byte sequence, e-acute as one byte, "b".
TEST(UserMapped, ConversionStopsBeforeWhatDoesNotFit) {
  Map m;
  m.v[0x81] = -2;
  Decoder d;
  d.result = 0x20AC;
  Mapped mem;
  Encoding *enc = mem.Build(m, Decode, &d);
  ASSERT_NE(enc, nullptr);
  // The literal is split because a hex escape takes in every hex digit after it, so "\xE9b" would
  // be read as one escape.
  const std::string in =
      "a\x81\x01\xE9"
      "b";
  // The four characters need one, three, two and one output bytes, seven in all. Room 3 leaves two
  // bytes after "a", too few for the euro sign, so one byte is consumed. Room 5 leaves one byte
  // for e-acute, so conversion stops at three.
  struct Row {
    size_t room, consumed;
    std::string out;
  } rows[] = {
      {0, 0, ""},
      {1, 1, "a"},
      {2, 1, "a"},
      {3, 1, "a"},
      {4, 3, "a\xE2\x82\xAC"},
      {5, 3, "a\xE2\x82\xAC"},
      {6, 4, "a\xE2\x82\xAC\xC3\xA9"},
      {7, 5,
       "a\xE2\x82\xAC\xC3\xA9"
       "b"},
      {20, 5,
       "a\xE2\x82\xAC\xC3\xA9"
       "b"},
  };
  for (const Row &r : rows) {
    size_t consumed;
    EXPECT_EQ(Convert(enc, in, r.room, &consumed), r.out) << r.room;
    EXPECT_EQ(consumed, r.consumed) << r.room;
  }
  EXPECT_GT(d.calls, 0);
}

// The lead byte's entry fixes how many bytes must be present. In "a\x82\x41" the byte 0x82 asks
// for three and two are there, so "a" is converted and the input pointer stays on 0x82.
TEST(UserMapped, SequenceCutOffByTheInputEndIsLeftAlone) {
  Map m;
  m.v[0x81] = -2;
  m.v[0x82] = -3;
  m.v[0x83] = -4;
  Decoder d;
  Mapped mem;
  Encoding *enc = mem.Build(m, Decode, &d);
  ASSERT_NE(enc, nullptr);
  struct Row {
    std::string in;
    size_t consumed;
    std::string out;
  } rows[] = {
      {"a\x81", 1, "a"},
      {"a\x82\x41", 1, "a"},
      {"a\x83\x41\x41", 1, "a"},
      {"a\x83\x41\x41\x41", 5, "a\xE4\xB8\x80"},
  };
  for (const Row &r : rows) {
    d.calls = 0;
    size_t consumed;
    // The text ends in the buffer given, so a decoder reading past it
    // would show under the address sanitizer.
    char *copy = static_cast<char *>(std::malloc(r.in.size()));
    std::memcpy(copy, r.in.data(), r.in.size());
    const char *p = copy;
    char out[16];
    char *o = out;
    enc->convertToUtf8(enc, &p, copy + r.in.size(), &o, out + sizeof out);
    consumed = p - copy;
    EXPECT_EQ(consumed, r.consumed) << r.in.size();
    EXPECT_EQ(std::string(out, o), r.out) << r.in.size();
    // An incomplete sequence must not reach the decoder, which may read all of its bytes. The
    // complete four-byte one is decoded exactly once.
    EXPECT_EQ(d.calls, r.consumed == 1 ? 0 : 1) << r.in.size();
    std::free(copy);
  }
}

// The tokenizer asks the decoder about a sequence when it needs the
// character's validity or name status; the converter when it converts it.
TEST(UserMapped, DecoderDecidesAboutSequences) {
  struct Row {
    const char *what;
    int decoded;
    std::string doc;
    int token;
    int badAt;  // for TokInvalid
  } rows[] = {
      {"ideograph in text", 0x4E00, "\x81\x41<", TokDataChars, 0},
      {"surrogate in text", 0xD800, "\x81\x41<", TokInvalid, 0},
      {"above the basic plane in text", 0x10000, "\x81\x41<", TokInvalid, 0},
      {"negative in text", -1, "\x81\x41<", TokInvalid, 0},
      {"ideograph as element name", 0x4E00, "<\x81\x41/>", TokEmptyElementNoAttributes, 0},
      {"combining mark as element name", 0x0300, "<\x81\x41/>", TokInvalid, 1},
      {"combining mark inside a name", 0x0300, "<a\x81\x41/>", TokEmptyElementNoAttributes, 0},
      {"euro sign inside a name", 0x20AC, "<a\x81\x41/>", TokInvalid, 2},
  };
  for (const Row &r : rows) {
    Map m;
    // With this entry the 0x41 after 0x81 is the second byte of a sequence and not a letter A.
    m.v[0x81] = -2;
    Decoder d;
    d.result = r.decoded;
    Mapped mem;
    Encoding *enc = mem.Build(m, Decode, &d);
    ASSERT_NE(enc, nullptr) << r.what;
    EXPECT_EQ(enc->byteClasses[0x81], BtMultiByte2);
    const char *begin = r.doc.data(), *end = begin + r.doc.size();
    const char *next = nullptr;
    int tok = enc->scanContent(enc, begin, end, &next);
    EXPECT_EQ(tok, r.token) << r.what;
    // On an invalid token next points at the start of the offending character; for text it stops
    // before '<', after the two-byte sequence.
    if (r.token == TokInvalid) EXPECT_EQ(next - begin, r.badAt) << r.what;
    else if (r.token == TokDataChars) EXPECT_EQ(next - begin, 2) << r.what;
    else EXPECT_EQ(next, end) << r.what;
    EXPECT_GE(d.calls, 1) << r.what;
    const char *at = std::strchr(r.doc.c_str(), '\x81');
    EXPECT_EQ(d.lastAt, at) << r.what;
  }
}

// All three lengths of test function are called whichever length the map uses, so each must answer
// from the decoder's result alone. seq has four bytes, enough for the longest.
TEST(UserMapped, SequenceTestsOfTheRecord) {
  struct Row {
    int decoded;
    bool nameStart, nameChar, invalid;
  } rows[] = {
      {0x4E00, true, true, false},      {0x0041, true, true, false},   {0x0300, false, true, false},
      {0x20AC, false, false, false},    {0x0000, false, false, true},  {0xD800, false, false, true},
      {0xFFFE, false, false, true},     {0x10000, false, false, true}, {-1, false, false, true},
      {0x7FFFFFFF, false, false, true},
  };
  const char seq[] = "\x81\x41\x41\x41";
  for (int length = -2; length >= -4; --length) {
    Map m;
    m.v[0x81] = length;
    Decoder d;
    Mapped mem;
    Encoding *enc = mem.Build(m, Decode, &d);
    ASSERT_NE(enc, nullptr);
    CharTestFn start[] = {enc->isNameStart2, enc->isNameStart3, enc->isNameStart4};
    CharTestFn name[] = {enc->isNameChar2, enc->isNameChar3, enc->isNameChar4};
    CharTestFn invalid[] = {enc->isInvalid2, enc->isInvalid3, enc->isInvalid4};
    for (const Row &r : rows) {
      d.result = r.decoded;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(start[i](enc, seq) != 0, r.nameStart) << std::hex << r.decoded;
        EXPECT_EQ(name[i](enc, seq) != 0, r.nameChar) << std::hex << r.decoded;
        EXPECT_EQ(invalid[i](enc, seq) != 0, r.invalid) << std::hex << r.decoded;
      }
    }
  }
}

// A decoder that contradicts what it told the tokenizer must not turn the
// converter's output into something that is not UTF-8 text.
TEST(UserMapped, RefusedCodePointFromTheDecoderIsNotPassedOn) {
  Map m;
  m.v[0x81] = -2;
  Decoder d;
  Mapped mem;
  Encoding *enc = mem.Build(m, Decode, &d);
  ASSERT_NE(enc, nullptr);
  // Both ends of the surrogate range, a noncharacter, a value above 0x10FFFF and a negative one.
  // Each time the two-byte sequence is consumed but yields no output, and conversion goes on to
  // "b".
  for (int bad : {0xD800, 0xDFFF, 0xFFFE, 0x110000, -1}) {
    d.result = bad;
    size_t consumed;
    EXPECT_EQ(Convert(enc,
                      "a\x81\x41"
                      "b",
                      16, &consumed),
              "ab")
        << std::hex << bad;
    EXPECT_EQ(consumed, 4u);
  }
  // The scanner refuses this value, yet the converter writes it as a regular four-byte UTF-8
  // character.
  d.result = 0x10000;
  size_t consumed;
  EXPECT_EQ(Convert(enc, "\x81\x41", 16, &consumed), "\xF0\x90\x80\x80");
}

}  // namespace
