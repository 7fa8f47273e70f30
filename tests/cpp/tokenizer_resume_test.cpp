// Going on with a token that the end of the input cut off: a scan resumed
// from the ScanResume that an earlier scan of a shorter prefix left must give
// the same code, place and new ScanResume as a scan of the longer prefix from
// the token's start, in every unit family, wherever both prefixes end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/tokenizer_scan_support.h"

namespace sprax::test {
namespace {

// A ScanResume as offsets from the token's start, so that scans of copies in
// different buffers can be compared.
struct Outcome {
  int code;
  long out;   // -1: left alone
  int state;  // 0: no ScanResume written
  long at;    // offset of resume.at when state is set
};

bool operator==(const Outcome &a, const Outcome &b) {
  return a.code == b.code && a.out == b.out && a.state == b.state && a.at == b.at;
}

std::string ShowOutcome(const Outcome &o) {
  return std::to_string(o.code) + "@" + std::to_string(o.out) + " resume " +
         std::to_string(o.state) + "@" + std::to_string(o.at);
}

// Scans the first `length` bytes in a buffer of exactly that size. With
// `from` set, the scan goes on from that earlier outcome.
Outcome Scan(ResumableScanFn fn, const Encoding *enc, const std::string &bytes, size_t length,
             const Outcome *from) {
  ExactBuffer buf(bytes, length);
  ScanResume r{nullptr, nullptr, 0};
  if (from && from->state) r = {buf.begin(), buf.begin() + from->at, from->state};
  const char *out = nullptr;
  int code = fn(enc, buf.begin(), buf.end(), &out, &r);
  Outcome o{code, out ? out - buf.begin() : -1, 0, -1};
  // A record left over from `from` and not written again does not count.
  bool written = r.token == buf.begin() && r.state &&
                 !(from && from->state && r.state == from->state &&
                   r.at == buf.begin() + from->at && code >= 0);
  if (written) {
    EXPECT_LE(r.at, buf.end());
    o.state = r.state;
    o.at = r.at - buf.begin();
  }
  return o;
}

// A resumed scan that ends with a token leaves the old record in place; it
// may also write the same record again. Either way the caller gets the token.
bool SameAnswer(const Outcome &resumed, const Outcome &fresh) {
  if (resumed.code >= 0 || fresh.code >= 0)
    return resumed.code == fresh.code && resumed.out == fresh.out;
  return resumed == fresh;
}

int ContentSlot(const Encoding *enc, const char *start, const char *end, const char **out,
                ScanResume *resume) {
  return enc->resumeContent(enc, start, end, out, resume, nullptr);
}

int PrologSlot(const Encoding *enc, const char *start, const char *end, const char **out,
               ScanResume *resume) {
  return enc->resumeProlog(enc, start, end, out, resume);
}

struct Slot {
  const char *name;
  ResumableScanFn resumable;
  ScanFn Encoding::*plain;
};

const Slot kSlots[] = {
    {"content", ContentSlot, &Encoding::scanContent},
    {"prolog", PrologSlot, &Encoding::scanProlog},
};

// Every pair of cuts k <= m of the text: resumed from k, scanned up to m.
// Gives the number of mismatches after reporting the first few.
int CheckEveryCut(const Slot &slot, Family f, const std::string &utf8) {
  const Encoding *enc = RecordFor(f);
  std::string bytes = Transcode(utf8, f).bytes;
  ResumableScanFn fn = slot.resumable;
  std::vector<Outcome> fresh;
  int bad = 0;
  for (size_t m = 0; m <= bytes.size(); ++m) {
    fresh.push_back(Scan(fn, enc, bytes, m, nullptr));
    ScanResult plain = RunScan(slot.plain, enc, bytes, m);
    if (plain.code != fresh[m].code || plain.out != fresh[m].out) {
      if (++bad <= 3)
        ADD_FAILURE() << slot.name << " " << FamilyName(f) << ": " << Show(utf8) << " cut at " << m
                      << ": the plain slot gives " << plain.code << "@" << plain.out
                      << ", the resumable one " << ShowOutcome(fresh[m]);
    }
  }
  for (size_t k = 0; k <= bytes.size(); ++k) {
    if (!fresh[k].state) continue;
    EXPECT_LT(fresh[k].code, 0) << "a record is left only by a cut-off token";
    for (size_t m = k; m <= bytes.size(); ++m) {
      Outcome resumed = Scan(fn, enc, bytes, m, &fresh[k]);
      if (SameAnswer(resumed, fresh[m])) continue;
      if (++bad <= 3)
        ADD_FAILURE() << slot.name << " " << FamilyName(f) << ": " << Show(utf8)
                      << " resumed from the cut at " << k << " (" << ShowOutcome(fresh[k])
                      << ") up to " << m << " gives " << ShowOutcome(resumed) << ", from the start "
                      << ShowOutcome(fresh[m]);
    }
  }
  return bad;
}

// Texts whose long bodies leave records, errors found late inside them
// included; the prolog slot reads the literals.
const std::vector<std::string> &Texts() {
  static const std::vector<std::string> texts = {
      // comments
      "<!-- a comment - with -dashes- -->x",
      "<!--\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80-->",
      "<!-- a - b -- c -->",
      "<!-- bad \x01 late -->",
      "<!-- ends in -- >",
      "<!---->",
      // processing instructions
      "<?target some data ? with ?> x",
      "<?xml version='1.0'?>",
      "<?t a\r\nb\xC3\xA9?>",
      "<?t late \x01?>",
      "<?t ?"
      "?>",
      // start tags
      "<a b='one' c=\"two\" d = 'three'>",
      "<a b='x&amp;y&#65;z' c='&#x20AC;'/>",
      "<e x='\xC3\xA9\xF0\x9F\x98\x80' y=\"'\" z='\"' >",
      "<a b='1'\r\n\tc='2' />",
      "<a b='one' c='two & three'>",
      "<a b='one' c='late <'>",
      "<a b='one'c='two'>",
      "<a b='one' c='two' \x01>",
      "<a b='1' c='2'/x",
      "<a bb\t = \r\n 'v'>",
      "<a b='&#X41;'>",
      // literals, read by the prolog slot
      "\"a literal with 'quotes'\" ",
      "'\xC3\xA9\xE2\x82\xAC' >",
      "'late \x01 error' ",
      "'closed'x",
      "\"\" ",
      // everything else passes without a record
      "text]]>more",
      "</end  >",
      "&entity;",
      "<![CDATA[x",
  };
  return texts;
}

TEST(ScanResume, EveryCutOfEveryText) {
  for (const Slot &slot : kSlots)
    for (Family f : kFamilies)
      for (const std::string &t : Texts()) {
        // The broken bytes cannot be transcoded.
        if ((f == kUtf16Le || f == kUtf16Be) && t.find('\x01') == std::string::npos) {
          EXPECT_EQ(CheckEveryCut(slot, f, t), 0);
        } else if (f == kUtf8 || f == kMapped) {
          EXPECT_EQ(CheckEveryCut(slot, f, t), 0);
        }
      }
}

TEST(ScanResume, RecordsReachTheEndOfTheText) {
  // What makes the scanning of a long token linear: a cut anywhere in its
  // body leaves a record a few units before the cut at most.
  struct Row {
    const Slot *slot;
    std::string head, body, tail;
    size_t after;  // units after the token's end
  };
  std::string body;
  for (int i = 0; i < 40; ++i) body += "abc-de?f \xC3\xA9 ";
  std::string attributes;
  for (int i = 0; i < 20; ++i)
    attributes += " n" + std::to_string(i) + "='v&amp;" + body.substr(0, 8) + "'";
  const Row rows[] = {
      {&kSlots[0], "<!--", body, "-->", 0},   {&kSlots[0], "<?pi ", body, "?>", 0},
      {&kSlots[0], "<a v='", body, "'/>", 0}, {&kSlots[0], "<a z='0'", attributes, "/>", 0},
      {&kSlots[1], "<!--", body, "-->", 0},   {&kSlots[1], "\"", body, "\" ", 1},
  };
  for (Family f : kFamilies) {
    const Encoding *enc = RecordFor(f);
    for (const Row &row : rows) {
      std::string text = row.head + row.body + row.tail;
      std::string bytes = Transcode(text, f).bytes;
      size_t head = Transcode(row.head, f).bytes.size();
      size_t bodyEnd = bytes.size() - Transcode(row.tail, f).bytes.size();
      ResumableScanFn fn = row.slot->resumable;
      Outcome last{0, -1, 0, -1};
      for (size_t k = head + 1; k <= bodyEnd; ++k) {
        Outcome o = Scan(fn, enc, bytes, k, last.state ? &last : nullptr);
        ASSERT_LT(o.code, 0) << Show(text) << " cut at " << k;
        ASSERT_NE(o.state, 0) << Show(text) << " cut at " << k;
        // At most one character and one "&name;" or "?>" short of the cut.
        EXPECT_GE(o.at + 24, static_cast<long>(k)) << Show(text) << " cut at " << k;
        last = o;
      }
      Outcome whole = Scan(fn, enc, bytes, bytes.size(), &last);
      EXPECT_GT(whole.code, 0) << Show(text);
      EXPECT_EQ(whole.out, static_cast<long>(bytes.size() - row.after * enc->unitSize))
          << Show(text);
    }
  }
}

TEST(ScanResume, ForeignOrStaleRecordsAreIgnored) {
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  ExactBuffer buf(std::string("<!-- x --><a b='c'>"));
  const char *out = nullptr;
  // A record of another token, or one that points past the end, is not used:
  // the scan starts from the token's start.
  ScanResume other{buf.begin() + 1, buf.begin() + 5, 1};
  EXPECT_EQ(enc->resumeContent(enc, buf.begin(), buf.end(), &out, &other, nullptr), TokComment);
  EXPECT_EQ(out, buf.begin() + 10);
  ScanResume beyond{buf.begin(), buf.end() + 1, 1};
  EXPECT_EQ(enc->resumeContent(enc, buf.begin(), buf.begin() + 10, &out, &beyond, nullptr),
            TokComment);
  // A prolog literal's state (3, with its quote) means nothing to content.
  ScanResume literal{buf.begin() + 10, buf.begin() + 16, 3 | BtApos << 8};
  EXPECT_EQ(enc->resumeContent(enc, buf.begin() + 10, buf.end(), &out, &literal, nullptr),
            TokStartTagWithAttributes);
  // And no record at all is a scan from the start.
  EXPECT_EQ(enc->resumeProlog(enc, buf.begin(), buf.end(), &out, nullptr), TokComment);
}

TEST(ScanResume, GoesOnAtTheRecordedPlace) {
  // The bytes before the recorded place are not read again: once the scan of
  // a prefix has left its record, a fault put behind that place goes unseen,
  // while a scan from the start finds it. (The engine never changes held
  // bytes; this only shows that the resumed scan does not start over.)
  struct Row {
    const Slot *slot;
    std::string prefix;  // scanned first; leaves a record
    size_t fault;        // byte of the prefix then made a control character
    std::string rest;
    int code;  // of the resumed scan of prefix + rest
  };
  const Row rows[] = {
      {&kSlots[0], "<!-- abc", 5, " -->", TokComment},
      {&kSlots[0], "<?pi abc", 6, "?>", TokPi},
      {&kSlots[0], "<a b='xyz", 7, "'>", TokStartTagWithAttributes},
      {&kSlots[0], "<a b='1' cd", 6, "='2'>", TokStartTagWithAttributes},
      {&kSlots[1], "<!-- abc", 5, " -->", TokComment},
      {&kSlots[1], "'abcd", 2, "' ", TokLiteral},
  };
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  for (const Row &row : rows) {
    ResumableScanFn fn = row.slot->resumable;
    Outcome first = Scan(fn, enc, row.prefix, row.prefix.size(), nullptr);
    ASSERT_NE(first.state, 0) << row.prefix;
    ASSERT_GT(first.at, static_cast<long>(row.fault)) << row.prefix;
    std::string text = row.prefix + row.rest;
    text[row.fault] = '\x01';
    Outcome fresh = Scan(fn, enc, text, text.size(), nullptr);
    EXPECT_EQ(fresh.code, TokInvalid) << row.prefix;
    Outcome resumed = Scan(fn, enc, text, text.size(), &first);
    EXPECT_EQ(resumed.code, row.code) << row.prefix;
    EXPECT_EQ(resumed.out, static_cast<long>(text.size() - (row.code == TokLiteral ? 1 : 0)))
        << row.prefix;
  }
}

// Random texts of the characters that matter, every cut pair, every family.
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

TEST(ScanResume, RandomTexts) {
  static const char *const kHeads[] = {"<!--",    "<?t ", "<?xml ", "<a b='",
                                       "<a b=\"", "<a ",  "'",      "\""};
  static const char *const kPieces[] = {
      "<",  ">",   "&",  ";",     "#",     "x",  "]",  "!", "-", "?",        "'",
      "\"", "=",   "/",  " ",     "\t",    "\r", "\n", "a", "1", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "--", "-->", "?>", "&amp;", "&#65;", "%",
  };
  Lcg rng{77};
  int bad = 0;
  for (int round = 0; round < 400 && bad == 0; ++round) {
    std::string text = kHeads[rng.Next() % (sizeof kHeads / sizeof kHeads[0])];
    for (uint32_t n = rng.Next() % 10; n > 0; --n)
      text += kPieces[rng.Next() % (sizeof kPieces / sizeof kPieces[0])];
    for (const Slot &slot : kSlots)
      for (Family f : kFamilies) bad += CheckEveryCut(slot, f, text);
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace sprax::test
