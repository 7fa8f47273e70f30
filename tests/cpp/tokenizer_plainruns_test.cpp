// The fast plain-run policies against the unit-by-unit loops: every run they
// pass over is one the loops would pass over too, and every tokenizer gives
// the same answers with them as without, in the UTF-8 and UTF-16 families,
// on random texts long enough to fill many blocks, broken bytes included.
// Both the policy the build chooses and the portable one it falls back to
// where there are no blocks are held to the loops.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/cpp/block_forms_support.h"
#include "tests/cpp/tokenizer_scan_support.h"
#include "tokenizer/records.h"
#include "tokenizer/scan.h"

namespace sprax::test {
namespace {

// Pieces of UTF-8 text: long plain runs, the stops of every body, line
// breaks and controls, characters of every length with the values at the
// edges of what is allowed, and (for UTF-8 only) broken sequences.
const std::vector<std::string> &Pieces() {
  static const std::vector<std::string> pieces = {
      "abcdefghijklmnopqrstuvwxyz",
      "0123456789",
      "ABCXYZ_:.-",
      "@[`{/",
      " ",
      "\t",
      "\r",
      "\n",
      "\r\n",
      "\x7F",
      "<",
      "&",
      "]",
      "]]>",
      "-",
      "--",
      "?",
      "?>",
      "'",
      "\"",
      ">",
      "=",
      "&amp;",
      "\xC2\x80",
      "\xC3\xA9",
      "\xDF\xBF",
      "\xE0\xA0\x80",
      "\xE2\x82\xAC",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xEF\xBF\xBD",
      "\xF0\x90\x80\x80",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
      "\xE6\x96\x87\xE6\x9B\xB8\xE8\xA7\xA3\xE6\x9E\x90\xE6\x97\xA5\xE6\x9C\xAC",
  };
  return pieces;
}

const std::vector<std::string> &BrokenPieces() {
  static const std::vector<std::string> pieces = {
      "\x01",
      "\x00",
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xC3",
      "\xC3x",
      "\xE2\x82",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xEF\xBF\xBE",
      "\xEF\xBF\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8",
      "\xFE",
      "\xFF",
      "\xE2\x82\xAC\x80",
  };
  return pieces;
}

std::string RandomText(std::mt19937 &rng, bool broken) {
  std::string text;
  size_t n = rng() % 24;
  for (size_t i = 0; i < n; ++i) {
    if (broken && rng() % 6 == 0) text += BrokenPieces()[rng() % BrokenPieces().size()];
    else text += Pieces()[rng() % Pieces().size()];
  }
  return text;
}

// What the loops pass over: the bytes of the plain unit or character at p
// for a body stopping at the given ASCII characters, or 0.
template <class F>
int PlainLength(const Encoding *enc, const char *p, const char *end, const std::string &stops) {
  int a = F::AsciiOf(p);
  if (a >= 0 && a < 0x80 && stops.find(char(a)) != std::string::npos) return 0;
  int c = F::ClassOf(enc, p);
  switch (c) {
    case BtIllegal:
    case BtMalformed:
    case BtContinuation:
    case BtCr:
    case BtLf: return 0;
    case BtMultiByte2:
    case BtMultiByte3:
    case BtMultiByte4: {
      int n = F::CharBytes(c);
      if (end - p < n || F::BadChar(enc, p, c)) return 0;
      return n;
    }
    default: return F::kUnit;
  }
}

// The UTF-8 block forms pass every run to its end, wherever its characters
// fall against their blocks; the others may stop early, and UTF-16 leaves
// surrogate pairs to the loops.
template <class F>
bool PassesWholeRuns(const char *form) {
  return F::kUnit == 1 && std::string(form) != "portable";
}

// Skip from each start in `froms` (every unit when empty). Each start twice:
// once through the blocks, once through the table that short runs take
// first; the blocks must reach the run's end when `whole`.
template <class F, class Fast, char A, char B, char C, char D, char E>
void CheckSkip(const Encoding *enc, const std::string &bytes, const std::string &stops,
               const char *form, const std::vector<size_t> &froms, int *bad) {
  bool whole = PassesWholeRuns<F>(form);
  auto check = [&](size_t from) {
    for (bool viaTable : {false, true}) {
      ExactBuffer buf(bytes.substr(from));
      const char *q = viaTable ? Fast::template SkipShort<A, B, C, D, E>(buf.begin(), buf.end())
                               : Fast::template Skip<A, B, C, D, E>(buf.begin(), buf.end());
      // Walk the reference over plain characters: it must reach q exactly,
      // and no further where the run is to be passed whole.
      // No policy passes a control other than tab, not even a CR that the
      // internal encoding takes as white space.
      const char *p = buf.begin();
      while (p < buf.end() && (p < q || (whole && !viaTable))) {
        int n = PlainLength<F>(enc, p, buf.end(), stops);
        int a = F::AsciiOf(p);
        if (n == 0 || (a >= 0 && a < 0x20 && a != '\t')) break;
        p += n;
      }
      if (p != q && ++*bad <= 3)
        ADD_FAILURE() << form << ": skipping from " << from << " of " << Show(bytes)
                      << " with stops " << Show(stops) << (viaTable ? " through the table" : "")
                      << " passes " << (q - buf.begin())
                      << " bytes, but the run of plain characters is " << (p - buf.begin())
                      << (p < q ? " bytes" : " bytes or more");
    }
  };
  if (froms.empty())
    for (size_t from = 0; from <= bytes.size(); from += F::kUnit) check(from);
  for (size_t from : froms)
    if (from <= bytes.size()) check(from);
}

// Names: only units of the name classes, and only ASCII ones.
template <class F, class Fast>
void CheckSkipName(const Encoding *enc, const std::string &bytes, int *bad) {
  for (size_t from = 0; from <= bytes.size(); from += F::kUnit) {
    ExactBuffer buf(bytes.substr(from));
    const char *q = Fast::SkipName(buf.begin(), buf.end());
    const char *p = buf.begin();
    for (; p < q; p += F::kUnit) {
      int c = F::ClassOf(enc, p);
      bool nameUnit =
          c == BtNameStart || c == BtHexLetter || c == BtDigit || c == BtNameChar || c == BtMinus;
      int a = F::AsciiOf(p);
      if (!nameUnit || a < 0 || a >= 0x80) break;
    }
    if (p != q && ++*bad <= 3)
      ADD_FAILURE() << "skipping a name from " << from << " of " << Show(bytes) << " passes "
                    << (q - buf.begin()) << " bytes, of which only " << (p - buf.begin())
                    << " are ASCII name units";
  }
}

// Every body's stops: content, CDATA, comments, PIs, attribute values (with
// the tab that the value loop looks at itself).
// (Where only some starts are taken, content and attribute values stand
// for them all: the bodies differ only in their stops.)
template <class F, class Fast>
void CheckSkipsOf(const Encoding *enc, const std::string &bytes, const char *form,
                  const std::vector<size_t> &froms, int *bad) {
  CheckSkip<F, Fast, '<', '&', ']', '<', '<'>(enc, bytes, "<&]", form, froms, bad);
  CheckSkip<F, Fast, '<', '&', '"', '\'', '\t'>(enc, bytes, "<&\"'\t", form, froms, bad);
  if (!froms.empty()) return;
  CheckSkipName<F, Fast>(enc, bytes, bad);
  CheckSkip<F, Fast, ']', ']', ']', ']', ']'>(enc, bytes, "]", form, froms, bad);
  CheckSkip<F, Fast, '-', '-', '-', '-', '-'>(enc, bytes, "-", form, froms, bad);
  CheckSkip<F, Fast, '?', '?', '?', '?', '?'>(enc, bytes, "?", form, froms, bad);
  CheckSkip<F, Fast, '<', '&', '"', '\'', '<'>(enc, bytes, "<&\"'", form, froms, bad);
}

template <class F>
void CheckAllSkips(const Encoding *enc, const std::string &bytes, int *bad,
                   const std::vector<size_t> &froms = {}) {
  ForEachForm<F>([&]<class Runs>(const char *form, AdvanceFn) {
    CheckSkipsOf<F, Runs>(enc, bytes, form, froms, bad);
  });
}

// Characters and broken sequences at every offset against the blocks of
// 16, 32 and 64 bytes, twice over, after ASCII (so the run turns to the
// UTF-8 check at their block) and after two-byte characters (so it is in
// the check already), with text after them or with the text ending there.
TEST(PlainRuns, SequencesAtEveryOffsetOfTheBlocks) {
  static const char *const kSequences[] = {
      // Whole characters, from the edges of each length.
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBD",
      "\xEF\xBE\xBF", "\xEF\xBB\xBF", "\xEF\xBC\x8C", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      "\xF0\x9F\x99\x82",
      // Shortest forms broken, surrogates, beyond U+10FFFF, no leads.
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",
      // U+FFFE and U+FFFF.
      "\xEF\xBF\xBE", "\xEF\xBF\xBF",
      // Cut short: by ASCII, by a stop, by another lead, by a line break.
      "\xC3x", "\xE2\x82x", "\xF0\x9F\x98x", "\xC3<", "\xE2\x82&", "\xF0\x9F\x98]", "\xE2\xC3\xA9",
      "\xF0\x9F\xE2\x82\xAC", "\xC3\n",
      // Stray continuations: after ASCII, after whole characters, too many.
      "\x80", "\xBF\xBF", "\xC3\xA9\x80", "\xE2\x82\xAC\x80", "\xF0\x9F\x99\x82\x80",
      // Stops and controls, and a tab, straight after characters.
      "\xC3\xA9<", "\xE2\x82\xAC&", "\xF0\x9F\x99\x82]", "\xC3\xA9\x01", "\xC3\xA9\x09"};
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  std::string after = "bc";
  for (int i = 0; i < 12; ++i) after += "\xE2\x82\xAC z\xC3\xA9";
  after += "<";
  int bad = 0;
  for (const char *seq : kSequences)
    for (size_t o = 0; o <= 132 && bad == 0; ++o)
      for (bool wide : {false, true}) {
        std::string head(o, 'a');
        if (wide)
          for (size_t i = 0; i + 1 < o; i += 2) head.replace(i, 2, "\xC3\xA9");
        for (bool more : {true, false}) {
          std::string text = head + seq + (more ? after : "");
          CheckAllSkips<Utf8Family>(enc, text, &bad, {0, 1, o});
        }
      }
  EXPECT_EQ(bad, 0);
}

TEST(PlainRuns, PassOnlyWhatTheLoopsPass) {
  std::mt19937 rng(1234);
  int bad = 0;
  for (int round = 0; round < 3000 && bad == 0; ++round) {
    bool broken = round % 2 == 1;
    std::string text = RandomText(rng, broken);
    CheckAllSkips<Utf8Family>(BuiltInEncodings[EncUtf8], text, &bad);
    // The internal encoding shares the family but takes CR as white space.
    CheckAllSkips<Utf8Family>(GetInternalEncoding(), text, &bad);
    if (!broken) {
      CheckAllSkips<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Transcode(text, kUtf16Le).bytes,
                                   &bad);
      CheckAllSkips<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], Transcode(text, kUtf16Be).bytes,
                                   &bad);
    }
  }
  EXPECT_EQ(bad, 0);
}

// Texts long enough that the widest blocks (64 bytes) are read whole, with
// characters of every length and every broken form across their edges.
TEST(PlainRuns, WideBlocksPassOnlyWhatTheLoopsPass) {
  std::mt19937 rng(4321);
  int bad = 0;
  for (int round = 0; round < 400 && bad == 0; ++round) {
    bool broken = round % 2 == 1;
    std::string text;
    for (int k = 0; k < 6; ++k) text += RandomText(rng, broken && k == 5);
    CheckAllSkips<Utf8Family>(BuiltInEncodings[EncUtf8], text, &bad);
    if (!broken)
      CheckAllSkips<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Transcode(text, kUtf16Le).bytes,
                                   &bad);
  }
  EXPECT_EQ(bad, 0);
}

TEST(PlainRuns, UnpairedSurrogatesAndNonCharactersInUtf16) {
  // Units the text cannot give through transcoding, in long runs.
  const std::vector<unsigned> runs[] = {
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xD800, 'x', 'y'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xDC00, 'x', 'y'},
      {0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0xFFFE, 0x4E2D, 0x4E2D},
      {0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0xFFFF, 0x4E2D, 0x4E2D},
      {0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0xFFFD, 0x4E2D, 0x4E2D},
      {0x0100, 0x01FF, 0x0A00, 0x0D00, 0x3C00, 0x263C, 0x00E9, 0x0085, 0x2028, 0x0009, 0x20},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x0001, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
  };
  int bad = 0;
  for (const auto &units : runs) {
    CheckAllSkips<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Utf16Bytes(units, false), &bad);
    CheckAllSkips<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], Utf16Bytes(units, true), &bad);
  }
  EXPECT_EQ(bad, 0);
}

// The same tokenizer body with the fast policy, with the portable one and
// with none.
template <class F>
struct Pair {
  using Fast = Scan<F>;
  using Portable = Scan<F, typename PlainRunsOf<F>::Portable>;
  using Slow = Scan<F, NoPlainRuns>;
};

struct Result {
  int code;
  long out;
  int state;
  long at;
  bool operator==(const Result &o) const {
    return code == o.code && out == o.out && state == o.state && at == o.at;
  }
};

template <class S>
Result Run(int which, const Encoding *enc, const std::string &bytes, size_t length) {
  ExactBuffer buf(bytes, length);
  const char *out = nullptr;
  ScanResume r{nullptr, nullptr, 0};
  int code;
  switch (which) {
    case 0: code = S::ResumeProlog(enc, buf.begin(), buf.end(), &out, &r); break;
    case 1: code = S::ResumeContent(enc, buf.begin(), buf.end(), &out, &r, nullptr); break;
    case 2: code = S::Cdata(enc, buf.begin(), buf.end(), &out); break;
    case 3: code = S::AttributeValue(enc, buf.begin(), buf.end(), &out); break;
    default: code = S::EntityValue(enc, buf.begin(), buf.end(), &out); break;
  }
  return {code, out ? out - buf.begin() : -1, r.token ? r.state : 0,
          r.token ? r.at - buf.begin() : -1};
}

const char *const kTokenizers[] = {"prolog", "content", "CDATA", "attribute value", "entity value"};

template <class F, class Fast>
void CheckTokenizersOf(const Encoding *enc, const std::string &bytes, const char *policy,
                       int *bad) {
  for (int which = 0; which < 5; ++which) {
    for (size_t k = 0; k <= bytes.size(); ++k) {
      Result fast = Run<Fast>(which, enc, bytes, k);
      Result slow = Run<typename Pair<F>::Slow>(which, enc, bytes, k);
      if (fast == slow) continue;
      if (++*bad <= 3)
        ADD_FAILURE() << kTokenizers[which] << ": " << Show(bytes) << " cut at " << k << ": "
                      << policy << " " << fast.code << "@" << fast.out << " resume " << fast.state
                      << "@" << fast.at << ", unit by unit " << slow.code << "@" << slow.out
                      << " resume " << slow.state << "@" << slow.at;
    }
  }
}

template <class F>
void CheckTokenizers(const Encoding *enc, const std::string &bytes, int *bad) {
  ForEachForm<F>([&]<class Runs>(const char *form, AdvanceFn) {
    CheckTokenizersOf<F, Scan<F, Runs>>(enc, bytes, form, bad);
  });
}

TEST(PlainRuns, TokenizersGiveTheSameAnswers) {
  // Each text behind the openings that lead into every body.
  static const char *const kHeads[] = {"",
                                       "<!--",
                                       "<?pi ",
                                       "<a b='",
                                       "<a b=\"",
                                       "'",
                                       "\"",
                                       "<a b='1' c=\"",
                                       "<![CDATA[",
                                       "</",
                                       "</abcdefghijklmn",
                                       "<",
                                       "<abcdefghijklmno",
                                       "<a "};
  std::mt19937 rng(99);
  int bad = 0;
  for (int round = 0; round < 1500 && bad == 0; ++round) {
    bool broken = round % 3 == 2;
    std::string text = kHeads[rng() % (sizeof kHeads / sizeof kHeads[0])] + RandomText(rng, broken);
    CheckTokenizers<Utf8Family>(BuiltInEncodings[EncUtf8], text, &bad);
    CheckTokenizers<Utf8Family>(GetInternalEncoding(), text, &bad);
    // The fifth edition's tokenizers, where characters of every length may
    // be name characters.
    CheckTokenizers<Utf8Family5>(BuiltInEncodingsFor(FifthEdition)[EncUtf8], text, &bad);
    if (!broken) {
      CheckTokenizers<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Transcode(text, kUtf16Le).bytes,
                                     &bad);
      CheckTokenizers<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], Transcode(text, kUtf16Be).bytes,
                                     &bad);
      CheckTokenizers<Utf16LeFamily5>(BuiltInEncodingsFor(FifthEdition)[EncUtf16Le],
                                      Transcode(text, kUtf16Le).bytes, &bad);
    }
  }
  EXPECT_EQ(bad, 0);
}

// Long texts in the scripts of a book (accented Latin, Greek, Cyrillic, CJK
// with its full-width punctuation, emoji, the byte order mark and U+FFFD),
// mostly well formed, some with one byte changed, one sequence broken or
// the text cut off; each form against the reference from many starts, and
// the tokenizers against the unit loops at every cut of some.
TEST(PlainRuns, RandomBookTextsAgainstTheReference) {
  static const char *const kWords[] = {"the",
                                       "caf\xC3\xA9",
                                       "na\xC3\xAFve",
                                       "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
                                       "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82",
                                       "\xE8\xA7\xA3\xE6\x9E\x90",
                                       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                       "\xEF\xBC\x8C",
                                       "\xE3\x80\x82",
                                       "\xF0\x9F\x99\x82",
                                       "\xEF\xBB\xBF",
                                       "\xEF\xBF\xBD",
                                       "\xEF\xBF\xBC",
                                       "\xF4\x8F\xBF\xBD",
                                       "Z\xC3\xBCrich",
                                       "and",
                                       "window"};
  // Mostly spaces, so that most runs are many blocks long.
  static const char *const kGaps[] = {" ", " ", " ",  " ",  " ",  " ",   " ",  " ",
                                      " ", " ", ", ", "\n", "\t", " - ", "? ", "] "};
  std::mt19937 rng(20261225);
  const Encoding *enc = BuiltInEncodings[EncUtf8];
  int bad = 0;
  for (int round = 0; round < 3000 && bad == 0; ++round) {
    std::string text;
    size_t length = 40 + rng() % 560;
    while (text.size() < length) {
      text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      text += kGaps[rng() % (sizeof kGaps / sizeof kGaps[0])];
    }
    switch (rng() % 5) {
      case 0: text[rng() % text.size()] = char(rng()); break;
      case 1:
        text.insert(rng() % text.size(), BrokenPieces()[rng() % BrokenPieces().size()]);
        break;
      case 2: text.resize(rng() % text.size()); break;
      default: break;
    }
    std::vector<size_t> froms = {0};
    for (int k = 0; k < 6 && !text.empty(); ++k) froms.push_back(rng() % text.size());
    CheckAllSkips<Utf8Family>(enc, text, &bad, froms);
    if (round % 50 == 0) CheckTokenizers<Utf8Family>(enc, text.substr(0, 200), &bad);
  }
  EXPECT_EQ(bad, 0);
}

// Start tags built mostly of the common attribute form, which the fast
// policies read from blocks, with the forms that send them back to the unit
// loops mixed in; long enough that the attributes cross every block and
// window boundary.
std::string RandomStartTag(std::mt19937 &rng) {
  static const char *const kNames[] = {
      "a",
      "id",
      "currency",
      "xml:lang",
      "n-1.b_c",
      "_x",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmn",
      "\xC3\xA9t\xC3\xA9",
      "9x",
      "a\xE4\xB8\xAD",
      ".b"};
  static const char *const kValues[] = {
      "",           "1",        "INR",
      "2023-05-28", "half-up",  "a b",
      " a",         "a ",       " ",
      "a'b",        "x>y/z=",   "&amp;",
      "a\tb",       "a\nb",     "a\rb",
      "<",          "\xC3\xA9", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
      "\x01",       "\x7F",     "]]>"};
  static const char *const kGaps[] = {" ", " ", " ", "  ", "\n", "\t", "\r\n ", ""};
  static const char *const kEnds[] = {">", ">", "/>", " >", " />", "/x", "", " \n>", "?"};
  auto pick = [&](auto &table) {
    return std::string(table[rng() % (sizeof table / sizeof table[0])]);
  };
  // An element name of any length moves every later unit across the
  // block and window boundaries.
  std::string tag = "<" + pick(kNames) + std::string(rng() % 64, 'e');
  int count = int(rng() % 9);
  for (int i = 0; i < count; ++i) {
    tag += pick(kGaps) + pick(kNames);
    int form = int(rng() % 16);
    if (form == 0) tag += " ";
    tag += "=";
    if (form == 1) tag += " ";
    char quote = form == 2 ? '\'' : '"';
    if (form != 3) tag += quote;
    for (int n = int(rng() % 3); n > 0; --n) {
      std::string v = pick(kValues);
      if (v.find(quote) == std::string::npos) tag += v;
    }
    if (form != 4) tag += quote;
  }
  return tag + pick(kEnds) + "text";
}

// A content scan with a sink, as offsets from the text's start.
struct TagResult {
  int code;
  long out;
  int state;
  long at;
  int count;
  long tag, nameTag, nameEnd;
  std::vector<long> spans;  // five numbers for each span the sink had room for
  bool pastRoom;            // the span after the room was written
  bool operator==(const TagResult &o) const {
    return code == o.code && out == o.out && state == o.state && at == o.at && count == o.count &&
           tag == o.tag && nameTag == o.nameTag && nameEnd == o.nameEnd && spans == o.spans &&
           pastRoom == o.pastRoom;
  }
};

template <class S>
TagResult RunTag(const Encoding *enc, const std::string &bytes, size_t length, int room) {
  ExactBuffer buf(bytes, length);
  // One span more than the room, which must stay as it is.
  const AttributeSpan kUntouched{nullptr, nullptr, nullptr, nullptr, 9};
  std::vector<AttributeSpan> spans(size_t(room) + 1, kUntouched);
  AttributeSink sink{spans.data(), room, -1, nullptr, nullptr, nullptr};
  ScanResume r{nullptr, nullptr, 0};
  const char *out = nullptr;
  int code = S::ResumeContent(enc, buf.begin(), buf.end(), &out, &r, &sink);
  auto off = [&](const char *p) { return p ? long(p - buf.begin()) : -1L; };
  const AttributeSpan &last = spans[size_t(room)];
  TagResult t{
      code,
      off(out),
      r.token ? r.state : 0,
      r.token ? off(r.at) : -1,
      sink.count,
      off(sink.tag),
      off(sink.nameTag),
      off(sink.nameEnd),
      {},
      last.name || last.nameEnd || last.valueStart || last.valueEnd || last.normalized != 9};
  for (int i = 0; i < sink.count && i < room && code > 0; ++i) {
    const AttributeSpan &s = spans[size_t(i)];
    t.spans.insert(t.spans.end(), {off(s.name), off(s.nameEnd), off(s.valueStart), off(s.valueEnd),
                                   long(s.normalized)});
  }
  return t;
}

template <class F, class Fast>
void CheckStartTagOf(const Encoding *enc, const std::string &bytes, const char *policy, int *bad) {
  for (size_t k = 0; k <= bytes.size(); k += F::kUnit) {
    for (int room : {0, 2, 64}) {
      TagResult fast = RunTag<Fast>(enc, bytes, k, room);
      TagResult slow = RunTag<typename Pair<F>::Slow>(enc, bytes, k, room);
      if (fast == slow) continue;
      if (++*bad <= 3)
        ADD_FAILURE() << Show(bytes) << " cut at " << k << ", room for " << room << ": " << policy
                      << " " << fast.code << "@" << fast.out << " resume " << fast.state << "@"
                      << fast.at << " count " << fast.count << ", unit by unit " << slow.code << "@"
                      << slow.out << " resume " << slow.state << "@" << slow.at << " count "
                      << slow.count << (fast.spans == slow.spans ? "" : ", spans differ")
                      << (fast.pastRoom ? ", writes past the room" : "");
    }
  }
}

template <class F>
void CheckStartTag(const Encoding *enc, const std::string &bytes, int *bad) {
  ForEachForm<F>([&]<class Runs>(const char *form, AdvanceFn) {
    CheckStartTagOf<F, Scan<F, Runs>>(enc, bytes, form, bad);
  });
}

TEST(PlainRuns, StartTagsReadByBlocksAsUnitByUnit) {
  int bad = 0;
  // The attributes after the first at every place in and past the blocks.
  for (size_t k = 0; k < 140 && bad == 0; ++k) {
    std::string tag = "<e a=\"" + std::string(k, 'x') + "\" b=\"1\" cd='22'/>";
    CheckStartTag<Utf8Family>(BuiltInEncodings[EncUtf8], tag, &bad);
    CheckStartTag<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Transcode(tag, kUtf16Le).bytes,
                                 &bad);
  }
  // Every byte, and in UTF-16 every unit below 0x100 and some above it
  // (which the wide forms narrow with saturation), in the element name, in
  // an attribute's name and in two values, in every block of the window:
  // the classifications of the forms must answer as the unit loops do for
  // each.
  std::vector<unsigned> units;
  for (unsigned u = 0; u < 0x100; ++u) units.push_back(u);
  for (unsigned u : {0x100u, 0x13Cu, 0x3C22u, 0x7FFFu, 0x8000u, 0xD800u, 0xFF3Eu, 0xFFFDu})
    units.push_back(u);
  for (unsigned u : units) {
    for (size_t pad : {0, 12, 29, 45}) {
      // X marks the unit's places: the element name, an attribute's name,
      // or two values (a name the unit cannot be in would end the tag's
      // reading before its values).
      for (int where = 0; where < 3 && !bad; ++where) {
        std::string shape = where == 0   ? "<" + std::string(pad % 15 + 1, 'e') + "X p=\"1\"/>"
                            : where == 1 ? "<e p" + std::string(pad, 'p') + "=\"1\" aX=\"1\"/>"
                                         : "<e p" + std::string(pad, 'p') + "=\"vXw\" c=\"X\">";
        // Text after the tag lets the window be whole.
        shape += std::string(40, 't');
        if (u < 0x100) {
          std::string tag = shape;
          for (char &ch : tag)
            if (ch == 'X') ch = char(u);
          CheckStartTag<Utf8Family>(BuiltInEncodings[EncUtf8], tag, &bad);
        }
        std::vector<unsigned> wide;
        for (char ch : shape) wide.push_back(ch == 'X' ? u : static_cast<unsigned char>(ch));
        CheckStartTag<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Utf16Bytes(wide, false), &bad);
        CheckStartTag<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], Utf16Bytes(wide, true), &bad);
      }
    }
  }
  std::mt19937 rng(2024);
  for (int round = 0; round < 600 && bad == 0; ++round) {
    std::string tag = RandomStartTag(rng);
    CheckStartTag<Utf8Family>(BuiltInEncodings[EncUtf8], tag, &bad);
    CheckStartTag<Utf8Family>(GetInternalEncoding(), tag, &bad);
    // Broken UTF-8 has no UTF-16 form.
    if (tag.find('\x01') != std::string::npos) continue;
    CheckStartTag<Utf16LeFamily>(BuiltInEncodings[EncUtf16Le], Transcode(tag, kUtf16Le).bytes,
                                 &bad);
    CheckStartTag<Utf16BeFamily>(BuiltInEncodings[EncUtf16Be], Transcode(tag, kUtf16Be).bytes,
                                 &bad);
  }
  // Fifth-edition names (U+1200, and U+10000 as a later character) at every
  // place in and past the blocks, read by that edition's tokenizers.
  const Encoding *const *fifth = BuiltInEncodingsFor(FifthEdition);
  for (size_t k = 0; k < 70 && bad == 0; ++k) {
    std::string tag = "<\xE1\x88\x80" + std::string(k, 'e') + " a\xF0\x90\x80\x80=\"1\" " +
                      std::string(k % 7, 'b') + "\xE1\x88\x81='2'/>";
    CheckStartTag<Utf8Family5>(fifth[EncUtf8], tag, &bad);
    CheckStartTag<Utf8Family5>(GetInternalEncoding(FifthEdition), tag, &bad);
    CheckStartTag<Utf16LeFamily5>(fifth[EncUtf16Le], Transcode(tag, kUtf16Le).bytes, &bad);
    CheckStartTag<Utf16BeFamily5>(fifth[EncUtf16Be], Transcode(tag, kUtf16Be).bytes, &bad);
  }
  EXPECT_EQ(bad, 0);
}

// ---- the records' own entries of the content loop ----

// The records of every form this machine has, of both editions, each with
// the reference form's record of the same encoding: the UTF-8, internal
// UTF-8, US-ASCII and UTF-16 ones.
struct FormRecord {
  std::string name;
  const Encoding *enc;
  const Encoding *reference;
};

std::vector<FormRecord> EveryFormRecord() {
  struct Form {
    const char *name;
    const FormTable *fourth, *fifth;
  };
  std::vector<Form> forms = {{"reference", &kReferenceForm, &kReferenceFifthForm},
                             {"portable", &kPortableForm, &kPortableFifthForm},
                             {"build", &kBuildForm, &kBuildFifthForm}};
#if defined(__x86_64__) && defined(__SSE2__)
  if (BlockFormSupported("avx2")) forms.push_back({"avx2", &kAvx2Form, &kAvx2FifthForm});
  if (BlockFormSupported("avx512")) forms.push_back({"avx512", &kAvx512Form, &kAvx512FifthForm});
#endif
  std::vector<FormRecord> records;
  for (const Form &f : forms)
    for (bool fifth : {false, true}) {
      const FormTable *t = fifth ? f.fifth : f.fourth;
      const FormTable *ref = fifth ? &kReferenceFifthForm : &kReferenceForm;
      std::string name = std::string(f.name) + (fifth ? " (fifth edition) " : " ");
      for (int i : {EncUtf8, EncUsAscii, EncUtf16Le, EncUtf16Be})
        records.push_back({name + EncodingNames[i], t->table[i], ref->table[i]});
      records.push_back({name + "internal UTF-8", t->internalUtf8, ref->internalUtf8});
    }
  return records;
}

// The unit at p, as a number.
unsigned UnitAt(const Encoding *enc, const char *p) {
  auto b = [&](int i) { return unsigned(static_cast<unsigned char>(p[i])); };
  if (enc->unitSize == 1) return b(0);
  return enc->utf16Order == sprax::kUtf16Be ? b(0) << 8 | b(1) : b(1) << 8 | b(0);
}

// The class of the unit at p, as the record's family has it.
int ClassAt(const Encoding *enc, const char *p) {
  if (enc->unitSize == 1) return enc->byteClasses[static_cast<unsigned char>(*p)];
  return enc->utf16Order == sprax::kUtf16Be ? Utf16BeFamily::ClassOf(enc, p)
                                            : Utf16LeFamily::ClassOf(enc, p);
}

// What the content loop takes from textRun, at every start and every end
// of bytes: every unit the run passes is text (the reference tokenizer,
// given the text up to the run's end, takes it all as one run), and where
// it ends at the end or at a unit that ends any run, the reference
// tokenizer ends its run of text there too. And no run stops short of the
// reference's end but at "]" (a run goes on past one that begins no "]]>")
// or at a CR, which the internal encoding takes as white space.
// (From each start in `froms`, every unit when empty.)
void CheckTextRun(const FormRecord &r, const std::string &bytes, int *bad,
                  const std::vector<size_t> &froms = {}) {
  const Encoding *enc = r.enc;
  const size_t u = size_t(enc->unitSize);
  constexpr uint64_t kEnds = uint64_t(1) << BtLess | uint64_t(1) << BtAmpersand |
                             uint64_t(1) << BtCr | uint64_t(1) << BtLf | uint64_t(1) << BtIllegal |
                             uint64_t(1) << BtMalformed | uint64_t(1) << BtContinuation;
  auto reference = [&](const char *p, const char *end, const char **out) {
    *out = nullptr;
    return r.reference->continueContent(r.reference, p, end, out, nullptr, nullptr);
  };
  std::vector<size_t> starts = froms;
  for (size_t from = 0; starts.empty() && from <= bytes.size(); from += u) starts.push_back(from);
  for (size_t from : starts)
    for (size_t to = from; to <= bytes.size() && *bad <= 3; ++to) {
      ExactBuffer buf(bytes.substr(from, to - from));
      const char *q = enc->textRun(enc, buf.begin(), buf.end());
      const char *refOut;
      int refCode = reference(buf.begin(), buf.end(), &refOut);
      std::string problem;
      if (q < buf.begin() || q > buf.end()) {
        problem = "runs outside the text";
      } else if (q != buf.begin()) {
        ExactBuffer run(bytes.substr(from, size_t(q - buf.begin())));
        const char *runOut;
        if (reference(run.begin(), run.end(), &runOut) != TokDataChars || runOut != run.end())
          problem = "passes what is not text";
      }
      // Cut at every byte, UTF-16 text may end in half a unit, which no
      // run takes and whose class cannot be read.
      const bool atEnd = size_t(buf.end() - q) < u;
      if (problem.empty() && q != buf.begin() && (atEnd || kEnds >> ClassAt(enc, q) & 1) &&
          (refCode != TokDataChars || refOut != q))
        problem = "ends where the tokenizer's run does not";
      if (problem.empty() && refCode == TokDataChars && refOut != q &&
          !(q < refOut && (UnitAt(enc, q) == ']' || UnitAt(enc, q) == '\r')))
        problem = "stops short of the tokenizer's run";
      if (!problem.empty() && ++*bad <= 3)
        ADD_FAILURE() << r.name << ": textRun from " << from << " to " << to << " of "
                      << Show(bytes) << " " << problem << ": it gives " << (q - buf.begin())
                      << ", the tokenizer " << refCode << "@"
                      << (refOut ? refOut - buf.begin() : -1);
    }
}

// scanStartTag from the unit after a "<" gives what continueContent gives
// from the "<": code, end, scan record and sink, at every end of whole
// units.
void CheckStartTagEntry(const FormRecord &r, const std::string &bytes, int *bad) {
  const Encoding *enc = r.enc;
  const size_t u = size_t(enc->unitSize);
  for (size_t at = 0; at + u <= bytes.size(); at += u) {
    if (UnitAt(enc, bytes.data() + at) != '<') continue;
    for (size_t to = at + 2 * u; to <= bytes.size(); to += u) {
      ExactBuffer buf(bytes.substr(at, to - at));
      int c = ClassAt(enc, buf.begin() + u);
      if (c == BtSlash || c == BtQuestion || c == BtExclamation) break;
      struct Result {
        int code;
        const char *out = nullptr;
        ScanResume resume{};
        AttributeSpan spans[4];
        AttributeSink sink{spans, 4, -1, nullptr, nullptr, nullptr};
      } direct, scanned;
      direct.code = enc->scanStartTag(enc, buf.begin() + u, buf.end(), &direct.out, &direct.resume,
                                      &direct.sink);
      scanned.code = enc->continueContent(enc, buf.begin(), buf.end(), &scanned.out,
                                          &scanned.resume, &scanned.sink);
      bool same =
          direct.code == scanned.code && direct.out == scanned.out &&
          direct.resume.token == scanned.resume.token && direct.resume.at == scanned.resume.at &&
          direct.resume.state == scanned.resume.state && direct.sink.count == scanned.sink.count &&
          direct.sink.tag == scanned.sink.tag && direct.sink.nameTag == scanned.sink.nameTag &&
          direct.sink.nameEnd == scanned.sink.nameEnd;
      for (int i = 0; same && direct.code > 0 && i < direct.sink.count && i < 4; ++i)
        same = direct.spans[i].name == scanned.spans[i].name &&
               direct.spans[i].nameEnd == scanned.spans[i].nameEnd &&
               direct.spans[i].valueStart == scanned.spans[i].valueStart &&
               direct.spans[i].valueEnd == scanned.spans[i].valueEnd &&
               direct.spans[i].normalized == scanned.spans[i].normalized;
      if (!same && ++*bad <= 3)
        ADD_FAILURE() << r.name << ": scanStartTag at " << at << " to " << to << " of "
                      << Show(bytes) << " gives " << direct.code << "@"
                      << (direct.out ? direct.out - buf.begin() : -1) << ", continueContent "
                      << scanned.code << "@" << (scanned.out ? scanned.out - buf.begin() : -1);
    }
  }
}

// Whether every lead in utf8 has the bytes its length asks for: a text cut
// inside a character has no UTF-16 form either.
bool WholeCharacters(const std::string &utf8) {
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (utf8.size() - i < n) return false;
    i += n;
  }
  return true;
}

// The same bytes to every record that can read them: broken UTF-8 has no
// UTF-16 form.
template <class Check>
void ForEveryRecord(const std::vector<FormRecord> &records, const std::string &utf8, bool broken,
                    Check check) {
  const bool wide = !broken && WholeCharacters(utf8);
  for (const FormRecord &r : records) {
    if (r.enc->unitSize == 2 && !wide) continue;
    check(r, r.enc->unitSize == 1
                 ? utf8
                 : Transcode(utf8, r.enc->utf16Order == sprax::kUtf16Be ? Family::kUtf16Be
                                                                        : Family::kUtf16Le)
                       .bytes);
  }
}

// Text runs ending at every kind of unit, "]]>" and "]]" at the end,
// characters cut by the end, and runs long enough to cross every block.
TEST(PlainRuns, TextRunsOfEveryRecordEndWhereTheTokenizerEndsThem) {
  static const char *const kTexts[] = {"ab<c",          "ab&c;",     "ab\ncd",    "ab\r\ncd",
                                       "a]b<",          "a]]>b",     "ab]]",      "ab]",
                                       "\xC3\xA9]]",    "x\xC3\xA9", "x\xE2\x82", "x\xF0\x9F\x99",
                                       "\xE2\x82\xAC<", "a\x01",     "a\xC3(",    "a\x80",
                                       "\xEF\xBF\xBEx", "a\rb",      "\tx\t<"};
  const std::vector<FormRecord> records = EveryFormRecord();
  int bad = 0;
  for (const char *t : kTexts) {
    std::string text = t;
    bool broken = text.find_first_of("\x01\x80") != std::string::npos ||
                  text.find("\xEF\xBF\xBE") != std::string::npos ||
                  text.find("\xC3(") != std::string::npos;
    ForEveryRecord(records, text, broken,
                   [&](const FormRecord &r, const std::string &b) { CheckTextRun(r, b, &bad); });
    // Behind long runs of ASCII and of two-byte characters, so that the
    // end falls at every place of the wide blocks.
    for (size_t k = 28; k <= 70 && bad == 0; ++k)
      for (const char *fill : {"a", "\xC3\xA9"}) {
        std::string head;
        while (head.size() < k) head += fill;
        ForEveryRecord(records, head + text, broken,
                       [&](const FormRecord &r, const std::string &b) {
                         if (r.enc->unitSize == 1) CheckTextRun(r, b, &bad, {0, 1, 2, 3});
                       });
      }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 150 && bad == 0; ++round) {
    bool broken = round % 2 == 1;
    std::string text;
    for (int k = 0; k < 3; ++k) text += RandomText(rng, broken && k == 2);
    ForEveryRecord(records, text.substr(0, 90), broken,
                   [&](const FormRecord &r, const std::string &b) { CheckTextRun(r, b, &bad); });
  }
  EXPECT_EQ(bad, 0);
}

TEST(PlainRuns, StartTagEntryOfEveryRecordIsTheContentTokenizers) {
  const std::vector<FormRecord> records = EveryFormRecord();
  int bad = 0;
  std::mt19937 rng(11);
  for (int round = 0; round < 60 && bad == 0; ++round) {
    std::string tag = RandomStartTag(rng);
    if (round % 6 == 0) tag = "<" + RandomText(rng, false);
    bool broken = tag.find('\x01') != std::string::npos;
    ForEveryRecord(records, tag, broken, [&](const FormRecord &r, const std::string &b) {
      CheckStartTagEntry(r, b, &bad);
    });
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace sprax::test
