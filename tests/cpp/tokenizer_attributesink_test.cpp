// The attributes that the content tokenizer records while it reads a start
// tag are exactly those extractAttributes picks out of the tag afterwards:
// the same names, ends, values and normalisation flags, in every family,
// with room for all of them or for fewer; and a tag read in pieces records
// none.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"

namespace sprax::test {
namespace {

// A random start tag: names of every kind, white space of every kind around
// "=", and values whose flag each piece may clear or keep.
std::string RandomTag(std::mt19937 &rng) {
  // Names mix ASCII with two- and three-byte characters, and the last one is 22 units long.
  // Element and attribute names are drawn from the same list independently, so a tag may repeat an
  // attribute name.
  static const char *const kNames[] = {
      "a", "xml:lang", "n-1.b_c", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD", "abcdefghijklmnopqrstuv"};
  static const char *const kSpace[] = {" ", "  ", "\t", "\n", "\r\n", " \r "};
  // Only the last two pieces hold a quote, and they hold nothing else. The first-byte test below
  // relies on that: a piece with a quote further in could close the value early.
  static const char *const kValue[] = {"plain",
                                       " ",
                                       "  ",
                                       "a b",
                                       "a  b",
                                       "\t",
                                       "x\ty",
                                       "\n",
                                       "\r",
                                       "&amp;",
                                       "&#65;",
                                       "&#x20AC;",
                                       ">",
                                       "/",
                                       "=",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "abcdefghijklmnopqrstuvwxyz",
                                       "'",
                                       "\""};
  std::string tag = "<";
  tag += kNames[rng() % 6];
  // At most five attributes, so room for 64 always holds them all, while room for two falls short
  // from three attributes on.
  int count = int(rng() % 6);
  for (int i = 0; i < count; ++i) {
    tag += kSpace[rng() % 6];
    tag += kNames[rng() % 6];
    if (rng() % 3 == 0) tag += kSpace[rng() % 6];
    tag += "=";
    if (rng() % 3 == 0) tag += kSpace[rng() % 6];
    char quote = rng() % 2 ? '"' : '\'';
    tag += quote;
    // Zero to four pieces, so values can be empty. Neighbouring pieces also combine: " " twice
    // makes a run of two spaces, and "\r" then "\n" makes a CR LF pair.
    for (int n = int(rng() % 5); n > 0; --n) {
      std::string piece = kValue[rng() % (sizeof kValue / sizeof kValue[0])];
      if (piece[0] != quote) tag += piece;
    }
    tag += quote;
  }
  if (rng() % 2) tag += kSpace[rng() % 6];
  tag += rng() % 2 ? ">" : "/>";
  // The text after the tag keeps the buffer from ending right at ">".
  return tag + "text";
}

// Gives the offsets in bytes, not characters: a name that starts at the fourth character of a
// UTF-16 tag is shown as starting at 6.
std::string ShowSpan(const AttributeSpan &s, const char *base) {
  return std::to_string(s.name - base) + "-" + std::to_string(s.nameEnd - base) + "=" +
         std::to_string(s.valueStart - base) + "-" + std::to_string(s.valueEnd - base) +
         (s.normalized ? " plain" : " to normalise");
}

// Reads the tag with room for `room` spans; gives the mismatches found.
int CheckTag(const Encoding *enc, const std::string &bytes, int room, const char *family) {
  ExactBuffer buf(bytes);
  // One span more than the room, so the vector is never empty; with no room the sink gets a null
  // pointer instead.
  std::vector<AttributeSpan> spans(size_t(room) + 1);
  // The count starts at -1 and the pointers at null, so a sink left untouched differs from one
  // that recorded a tag with no attributes.
  AttributeSink sink{room ? spans.data() : nullptr, room, -1, nullptr, nullptr, nullptr};
  const char *out = nullptr;
  int tok = enc->resumeContent(enc, buf.begin(), buf.end(), &out, nullptr, &sink);
  // Whether a random tag has attributes or closes itself varies, so any token from the first of
  // these to the last is accepted. This relies on their order in the enumeration.
  if (tok < TokStartTagWithAttributes || tok > TokEmptyElementNoAttributes) {
    ADD_FAILURE() << family << ": " << Show(bytes) << " gives " << tok;
    return 1;
  }
  std::vector<AttributeSpan> want(64);
  int n = enc->extractAttributes(enc, buf.begin(), 64, want.data());
  std::string why;
  // The name starts one unit in, past "<"; the check below takes the same unit off the recorded
  // end.
  long nameLength = enc->measureName(enc, buf.begin() + enc->unitSize);
  if (sink.tag != buf.begin()) why = "no record of the tag";
  else if (sink.nameTag != buf.begin() || sink.nameEnd - buf.begin() - enc->unitSize != nameLength)
    why = "the element name's end is not noted";
  else if (sink.count != n)
    why = "counts " + std::to_string(sink.count) + " of " + std::to_string(n);
  // The count must be the tag's full number even when the room is smaller, but only spans that fit
  // are compared: with three attributes and room for two, count is 3 and two spans are checked.
  for (int i = 0; why.empty() && i < n && i < room; ++i) {
    const AttributeSpan &a = spans[size_t(i)], &b = want[size_t(i)];
    if (a.name != b.name || a.nameEnd != b.nameEnd || a.valueStart != b.valueStart ||
        a.valueEnd != b.valueEnd || a.normalized != b.normalized)
      why = "attribute " + std::to_string(i) + " is " + ShowSpan(a, buf.begin()) + ", not " +
            ShowSpan(b, buf.begin());
  }
  if (why.empty()) return 0;
  ADD_FAILURE() << family << ", room for " << room << ": " << Show(bytes) << ": " << why;
  return 1;
}

TEST(AttributeSink, SameAsExtractAttributes) {
  struct {
    const char *name;
    Family family;
    const Encoding *enc;
  } const kCases[] = {
      {"UTF-8", kUtf8, BuiltInEncodings[EncUtf8]},
      {"UTF-8 through record tests", kMapped, MappedUtf8()},
      {"internal UTF-8", kUtf8, GetInternalEncoding()},
      {"UTF-16LE", kUtf16Le, BuiltInEncodings[EncUtf16Le]},
      {"UTF-16BE", kUtf16Be, BuiltInEncodings[EncUtf16Be]},
  };
  std::mt19937 rng(5);
  int bad = 0;
  // The limit is tested between rounds only, and a round makes 15 checks, so a few more than five
  // failures can be reported.
  for (int round = 0; round < 2000 && bad < 5; ++round) {
    std::string tag = RandomTag(rng);
    for (const auto &c : kCases) {
      std::string bytes = Transcode(tag, c.family).bytes;
      for (int room : {0, 2, 64}) bad += CheckTag(c.enc, bytes, room, c.name);
    }
  }
  EXPECT_EQ(bad, 0);
}

// Tries every cut that leaves both pieces non-empty, reading the first piece alone and then the
// whole tag from the saved state.
TEST(AttributeSink, TagsReadInPiecesRecordNone) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  std::string text = "<a b='1' c='two'/>";
  AttributeSpan spans[4];
  for (size_t cut = 1; cut < text.size(); ++cut) {
    ExactBuffer first(text, cut);
    ScanResume r{nullptr, nullptr, 0};
    AttributeSink sink{spans, 4, -1, nullptr, nullptr, nullptr};
    const char *out = nullptr;
    ASSERT_LT(enc->resumeContent(enc, first.begin(), first.end(), &out, &r, &sink), 0);
    EXPECT_EQ(sink.tag, nullptr) << "cut at " << cut;
    ExactBuffer whole(text);
    // The saved pointers refer to the first buffer, so they are moved to the same offsets in the
    // second. With no saved token there is nothing to move, and the second call reads from the
    // start.
    if (r.token) r = {whole.begin(), whole.begin() + (r.at - first.begin()), r.state};
    int tok = enc->resumeContent(enc, whole.begin(), whole.end(), &out, &r, &sink);
    EXPECT_EQ(tok, TokEmptyElementWithAttributes) << "cut at " << cut;
    // Resumed inside the attributes, the tag leaves them to extractAttributes;
    // cut before them, it is read whole and records them.
    if (r.token && r.state) {
      EXPECT_EQ(sink.tag, nullptr) << "cut at " << cut;
    } else {
      EXPECT_EQ(sink.tag, whole.begin()) << "cut at " << cut;
      EXPECT_EQ(sink.count, 2) << "cut at " << cut;
    }
  }
}

// The name's end must be noted even with no room for spans. Some tags have white space before ">",
// so that the end of the name and the end of the tag differ.
TEST(AttributeSink, EndTagsNoteWhereTheirNameEnds) {
  const char *const kTags[] = {"</a>", "</abc >", "</xml:lang\r\n>", "</\xC3\xA9t\xC3\xA9>",
                               "</n-1.b_c\t>"};
  for (Family f : {kUtf8, kUtf16Le, kUtf16Be}) {
    const Encoding *enc = RecordFor(f);
    for (const char *t : kTags)
      for (const char *after : {"", "and text long enough to fill blocks"}) {
        // With nothing after it, the tag ends exactly at the buffer's end; the longer text gives
        // the tokenizer plenty to read beyond it.
        ExactBuffer buf(Transcode(std::string(t) + after, f).bytes);
        AttributeSink sink{nullptr, 0, -1, nullptr, nullptr, nullptr};
        const char *out = nullptr;
        ASSERT_EQ(enc->resumeContent(enc, buf.begin(), buf.end(), &out, nullptr, &sink), TokEndTag);
        // Skips "</", which is two bytes in UTF-8 and four in UTF-16.
        const char *name = buf.begin() + 2 * enc->unitSize;
        EXPECT_EQ(sink.nameTag, buf.begin()) << FamilyName(f) << " " << Show(t) << after;
        EXPECT_EQ(sink.nameEnd - name, enc->measureName(enc, name))
            << FamilyName(f) << " " << Show(t) << after;
      }
  }
}

}  // namespace
}  // namespace sprax::test
