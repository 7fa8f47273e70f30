// The steps every tokenizer body is made of, written once over a unit family
// and a plain-run policy: the classes of a unit and the sets of them that the
// bodies test, the text step over a character of more than one unit, and the
// name steps with the name loop. The bodies (scan.h) and the block-at-a-time
// start-tag reader (tag_blocks.h) take them in by inheritance.
#ifndef SPRAX_TOKENIZER_SCAN_STEPS_H
#define SPRAX_TOKENIZER_SCAN_STEPS_H

#include <cstdint>

#include "tokenizer/tokenizer.h"

namespace sprax {

// F is the unit family (unit_families.h), Runs the plain-run policy
// (plain_runs.h).
template <class F, class Runs>
struct ScanSteps {
  using P = const char *;
  static constexpr int U = F::kUnit;

  // The ASCII name characters from p on, which every name loop passes.
  static P SkipName(P p, P end) { return Runs::SkipName(p, end); }

  // Results of a character step besides a length in bytes.
  static constexpr int kNotName = 0;      // the class is not a name class
  static constexpr int kIncomplete = -1;  // the character runs past end
  static constexpr int kBad = -2;         // not allowed here

  static constexpr uint64_t Bit(int c) { return uint64_t{1} << c; }
  static constexpr uint64_t kMultiByte = Bit(BtMultiByte2) | Bit(BtMultiByte3) | Bit(BtMultiByte4);
  static constexpr uint64_t kNotText = Bit(BtIllegal) | Bit(BtMalformed) | Bit(BtContinuation);
  // Classes that need a closer look inside comments, PIs and literals.
  static constexpr uint64_t kBodyStop = kMultiByte | kNotText;

  static int ClassAt(const Encoding *enc, P p) { return F::ClassOf(enc, p); }
  static bool Is(P p, char c) { return F::UnitIs(p, c); }
  static bool In(uint64_t set, int c) { return (set >> c) & 1; }
  static constexpr uint64_t kSpaces = Bit(BtSpace) | Bit(BtCr) | Bit(BtLf);
  static bool IsSpace(int c) { return In(kSpaces, c); }

  // The text step over a character of more than one unit, whose lead at p
  // has class c (kMultiByte): its bytes when it is whole and allowed, else
  // kIncomplete when it runs past end, or kBad.
  static int TextChar(const Encoding *enc, P p, P end, int c) {
    int n = F::CharBytes(c);
    if (end - p < n) return kIncomplete;
    return F::BadChar(enc, p, c) ? kBad : n;
  }

  // TextChar where a loop over text stopped at a unit of any class of
  // kBodyStop: a unit of kNotText begins no character, so it is kBad.
  [[gnu::always_inline]] static int TextStep(const Encoding *enc, P p, P end, int c) {
    if (In(kNotText, c)) return kBad;
    return TextChar(enc, p, end, c);
  }

  // The code a token ends with where a step gave no length at p:
  // TokPartialChar when the character runs past end, else TokInvalid at p.
  static int Refused(int n, P p, P *out) {
    if (n == kIncomplete) return TokPartialChar;
    *out = p;
    return TokInvalid;
  }

  static constexpr uint64_t kNameStartUnits = Bit(BtNameStart) | Bit(BtHexLetter);
  static constexpr uint64_t kNameUnits =
      kNameStartUnits | Bit(BtDigit) | Bit(BtNameChar) | Bit(BtMinus);
  static constexpr uint64_t kNameLeads = kMultiByte | Bit(BtNonAscii);

  // Name-start step: bytes of the name-start character at p, or a result.
  // The one-unit case stays small enough to inline into every name loop.
  [[gnu::always_inline]] static int NameStartLen(const Encoding *enc, P p, P end, int c) {
    if (In(kNameStartUnits, c)) return U;
    if (!In(kNameLeads, c)) return kNotName;
    return LeadNameLen<true>(enc, p, end, c);
  }

  // Name step: bytes of the name character at p, or a result.
  [[gnu::always_inline]] static int NameCharLen(const Encoding *enc, P p, P end, int c) {
    if (In(kNameUnits, c)) return U;
    if (!In(kNameLeads, c)) return kNotName;
    return LeadNameLen<false>(enc, p, end, c);
  }

  // Either step for a character of more than one unit or a BtNonAscii unit.
  template <bool kStart>
  static int LeadNameLen(const Encoding *enc, P p, P end, int c) {
    if (c == BtNonAscii) {
      bool ok = kStart ? F::NonAsciiNameStart(p) : F::NonAsciiNameChar(p);
      return ok ? U : kBad;
    }
    int n = F::CharBytes(c);
    if (end - p < n) return kIncomplete;
    bool ok = kStart ? F::MultiNameStart(enc, p, c) : F::MultiNameChar(enc, p, c);
    return ok ? n : kBad;
  }

  // Where the name loop stopped, besides the step results: at end.
  static constexpr int kAtEnd = -3;

  // The name loop, after a name's first character: passes the name
  // characters from *p on, leaves *p where they end and gives the class of
  // the unit there, which is of no name class; or, all of them negative,
  // kBad at a character that is not allowed in a name, kIncomplete at one
  // that runs past end, kAtEnd when the name runs to end.
  [[gnu::always_inline]] static int NameRest(const Encoding *enc, P *p, P end) {
    return NameLoop<false>(enc, p, end);
  }
  // NameRest for the names in tags, which are many and often long: the
  // policy passes their ASCII name characters first.
  [[gnu::always_inline]] static int TagNameRest(const Encoding *enc, P *p, P end) {
    return NameLoop<true>(enc, p, end);
  }
  template <bool kRuns>
  [[gnu::always_inline]] static int NameLoop(const Encoding *enc, P *p, P end) {
    P q = *p;
    for (;;) {
      if (kRuns) q = SkipName(q, end);
      if (q == end) {
        *p = q;
        return kAtEnd;
      }
      int c = ClassAt(enc, q);
      int n = NameCharLen(enc, q, end, c);
      if (n > 0) {
        q += n;
        continue;
      }
      *p = q;
      return n == kNotName ? c : n;
    }
  }

  // A required name start at p: its length, or 0 with the token code to
  // return in *code (and *out set for TokInvalid).
  [[gnu::always_inline]] static int RequireNameStart(const Encoding *enc, P p, P end, P *out,
                                                     int *code) {
    int c = ClassAt(enc, p);
    if (In(kNameStartUnits, c)) return U;
    return RefuseOrLeadName(enc, p, end, out, code, c);
  }

  static int RefuseOrLeadName(const Encoding *enc, P p, P end, P *out, int *code, int c) {
    int n = In(kNameLeads, c) ? LeadNameLen<true>(enc, p, end, c) : kNotName;
    if (n > 0) return n;
    if (n == kIncomplete) {
      *code = TokPartialChar;
    } else {
      *out = p;
      *code = TokInvalid;
    }
    return 0;
  }
};

}  // namespace sprax

#endif
