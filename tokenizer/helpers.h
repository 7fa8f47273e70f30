// The token helpers, written once over a unit family. They read inside
// tokens that a tokenizer has already accepted, so most have no end
// position: the token's own delimiters stop them.
#ifndef SPRAX_TOKENIZER_HELPERS_H
#define SPRAX_TOKENIZER_HELPERS_H

#include <type_traits>

#include "tokenizer/tokenizer.h"
#include "tokenizer/unit_families.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sprax {

// Set bits of x; no population-count instruction is assumed.
inline int PopCount64(uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
#endif
}

// PopCount64 for the one or two bits that the lines in a block of text
// mostly are, without the full count.
inline int FewBits(uint64_t x) {
  uint64_t rest = x & (x - 1);
  if (!rest) return x ? 1 : 0;
  rest &= rest - 1;
  return rest ? 2 + PopCount64(rest) : 2;
}

// a + n, stopping at the largest count as the unit-by-unit counting does.
inline uint32_t SaturatingAdd(uint32_t a, uint32_t n) {
  return a > UINT32_MAX - n ? UINT32_MAX : a + n;
}

// Units that positions are counted over at once.
constexpr int kPositionBlockUnits = 64;

// What a block of 64 consecutive units holds, one bit per unit: carriage
// returns that break lines, line feeds, and the later units of multi-unit
// characters (`inner`), which are no columns.
struct UnitBlock {
  uint64_t cr;     // CR units that the encoding treats as line breaks
  uint64_t lf;     // LF units
  uint64_t inner;  // units inside a character begun by an earlier unit
  int carry;       // units after the block that belong to its last character
};

// What a block of 64 units holds for counting lines alone: the line breaks,
// and the units from which a character of several units may begin (every
// one that can, perhaps more). Only such a character can hide a break in
// it, so the columns need no classification of the units at all.
struct BreakBlock {
  uint64_t cr;    // CR units that the encoding treats as line breaks
  uint64_t lf;    // LF units
  uint64_t lead;  // units that may take the next ones into their character
};

// The rest of a UTF-8 block's classification, shared by every block form:
// from the masks of its lead bytes (at least 0xC0), of those at least 0xE0
// and of those at least 0xF0 (bytes from 0xF5, which lead nothing, taken out
// of all three), the bytes inside characters and the bytes the last leads
// take past the block. False when a lead lies inside another character.
[[gnu::always_inline]] inline bool TakeUtf8Leads(uint64_t lead, uint64_t lead34, uint64_t lead4,
                                                 UnitBlock *b) {
  uint64_t inner = lead << 1 | lead34 << 2 | lead4 << 3;
  if (inner & lead) return false;
  b->inner = inner;
  b->carry = int(((lead >> 63) | (lead34 >> 62) | (lead4 >> 61)) & 1) +
             int(((lead34 >> 63) | (lead4 >> 62)) & 1) + int(lead4 >> 63);
  return true;
}

// Moves pos over one block as the unit-by-unit counting would, except for an
// LF just after the block that a CR in its last unit takes.
inline void CountUnitBlock(const UnitBlock &b, TextPosition *pos) {
  uint64_t cr = b.cr & ~b.inner;
  uint64_t breaks = cr | (b.lf & ~b.inner);
  if (!breaks) {
    int columns = kPositionBlockUnits - (b.inner ? PopCount64(b.inner) : 0);
    pos->column = SaturatingAdd(pos->column, uint32_t(columns));
    return;
  }
  // An LF right after a CR ends the same line. Most blocks of text hold one
  // break and no character of several units after it, which need no count.
  uint64_t lines = breaks & ~(b.lf & (cr << 1));
  pos->line = SaturatingAdd(pos->line, uint32_t(FewBits(lines)));
  int last = 63 - __builtin_clzll(breaks);
  uint64_t innerAfter = last == 63 ? 0 : b.inner & ~uint64_t(0) << (last + 1);
  pos->column = uint32_t(63 - last - (innerAfter ? PopCount64(innerAfter) : 0));
}

template <class F>
struct Helpers {
  using P = const char *;
  static constexpr int U = F::kUnit;

  static int ClassAt(const Encoding *enc, P p) { return F::ClassOf(enc, p); }
  static bool IsMultiByte(int c) {
    return c == BtMultiByte2 || c == BtMultiByte3 || c == BtMultiByte4;
  }
  // A class that may stand inside a name, by one unit.
  static bool IsNameUnit(int c) {
    switch (c) {
      case BtNameStart:
      case BtHexLetter:
      case BtDigit:
      case BtNameChar:
      case BtMinus:
      case BtNonAscii: return true;
      default: return false;
    }
  }

  static int NamesMatch(const Encoding *enc, P a, P b) {
    for (;;) {
      int c = ClassAt(enc, a);
      int n;
      if (IsMultiByte(c)) {
        n = F::CharBytes(c);
      } else if (IsNameUnit(c)) {
        n = U;
      } else {
        int d = ClassAt(enc, b);
        return (IsNameUnit(d) || IsMultiByte(d)) ? 0 : 1;
      }
      // Byte by byte, so a shorter second name is left at its first
      // difference and never read beyond.
      for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
      a += n;
      b += n;
    }
  }

  static int NameEqualsAscii(const Encoding *, P start, P end, const char *keyword) {
    P p = start;
    for (; *keyword; ++keyword, p += U) {
      if (end - p < U || !F::UnitIs(p, *keyword)) return 0;
    }
    return p == end;
  }

  static constexpr uint64_t Bit(int c) { return uint64_t(1) << c; }
  static bool In(uint64_t set, int c) { return (set >> c) & 1; }
  // Classes that stand inside a name as one unit.
  static constexpr uint64_t kNameUnitSet = Bit(BtNameStart) | Bit(BtHexLetter) | Bit(BtDigit) |
                                           Bit(BtNameChar) | Bit(BtMinus) | Bit(BtNonAscii);
  static constexpr uint64_t kWhitespaceSet = Bit(BtSpace) | Bit(BtCr) | Bit(BtLf);
  // Where an attribute value needs a closer look: its end, a reference, and
  // white space, which may change the value when it is normalised.
  static constexpr uint64_t kValueStopSet =
      Bit(BtQuote) | Bit(BtApos) | Bit(BtAmpersand) | kWhitespaceSet;

  // First unit at or after p whose class is in `set`, which the token's own
  // delimiters guarantee. Four units a round, each read only after the one
  // before it was passed.
  static P FindClassIn(const Encoding *enc, P p, uint64_t set) {
    for (;; p += 4 * U) {
      if (In(set, ClassAt(enc, p))) return p;
      if (In(set, ClassAt(enc, p + U))) return p + U;
      if (In(set, ClassAt(enc, p + 2 * U))) return p + 2 * U;
      if (In(set, ClassAt(enc, p + 3 * U))) return p + 3 * U;
    }
  }

  static P NameEnd(const Encoding *enc, P p) {
    for (;;) {
      p = FindClassIn(enc, p, ~kNameUnitSet);
      int c = ClassAt(enc, p);
      if (!IsMultiByte(c)) return p;
      p += F::CharBytes(c);
    }
  }

  static int MeasureName(const Encoding *enc, P start) {
    return static_cast<int>(NameEnd(enc, start) - start);
  }

  static P SkipWhitespace(const Encoding *enc, P p) {
    while (In(kWhitespaceSet, ClassAt(enc, p))) p += U;
    return p;
  }

  // The value whose opening quote is at p: fills the value fields of *span
  // and gives the closing quote. The quote's own class ends it. No unit of
  // a UTF-8 or UTF-16 character of several units is a quote, an ampersand
  // or white space; a byte after the lead of a user-mapped sequence may be
  // anything, so there each sequence is stepped over whole.
  static constexpr uint64_t kSequenceSet =
      std::is_same_v<F, MappedFamily> ? Bit(BtMultiByte2) | Bit(BtMultiByte3) | Bit(BtMultiByte4)
                                      : 0;

  static P ReadValue(const Encoding *enc, P p, AttributeSpan *span) {
    const int quote = ClassAt(enc, p);
    P start = p + U;
    char normalized = 1;
    for (p = start;; p += U) {
      p = FindClassIn(enc, p, kValueStopSet | kSequenceSet);
      int c = ClassAt(enc, p);
      if (c == quote) break;
      switch (c) {
        case BtSpace:
          // A single inner space survives normalisation; anything else (a
          // tab, a leading or trailing space) changes the value.
          if (p == start || !F::UnitIs(p, ' ') || ClassAt(enc, p + U) == quote) normalized = 0;
          break;
        case BtAmpersand:
        case BtCr:
        case BtLf: normalized = 0; break;
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4: p += F::CharBytes(c) - U; break;
        default:  // the other quote
          break;
      }
      if (!normalized) {
        // Nothing more to learn: only the end is wanted now.
        for (p += U;; p += F::CharBytes(c)) {
          p = FindClassIn(enc, p, Bit(quote) | kSequenceSet);
          c = ClassAt(enc, p);
          if (c == quote) break;
        }
        break;
      }
    }
    span->valueStart = start;
    span->valueEnd = p;
    span->normalized = normalized;
    return p;
  }

  // The tokenizer has accepted the tag, so it is read by its grammar: the
  // element's name, then names, "=", and quoted values, with white space
  // between, up to "/" or ">".
  static int ExtractAttributes(const Encoding *enc, P tag, int capacity, AttributeSpan *spans) {
    int n = 0;
    P p = NameEnd(enc, tag + U);
    for (;;) {
      p = SkipWhitespace(enc, p);
      int c = ClassAt(enc, p);
      if (c == BtGreater || c == BtSlash) return n;
      AttributeSpan span;
      span.name = p;
      span.nameEnd = p = NameEnd(enc, p);
      p = SkipWhitespace(enc, p);
      p = SkipWhitespace(enc, p + U);  // past "="
      p = ReadValue(enc, p, &span) + U;
      if (n < capacity) spans[n] = span;
      ++n;
    }
  }

  static int CharRefValue(const Encoding *, P ref) {
    P p = ref + 2 * U;
    long long value = 0;
    bool hex = F::UnitIs(p, 'x');
    if (hex) p += U;
    for (; !F::UnitIs(p, ';'); p += U) {
      int a = F::AsciiOf(p);
      int d;
      if (a >= '0' && a <= '9') d = a - '0';
      else if (hex && a >= 'a' && a <= 'f') d = a - 'a' + 10;
      else if (hex && a >= 'A' && a <= 'F') d = a - 'A' + 10;
      else return -1;
      value = value * (hex ? 16 : 10) + d;
      // Checked after every digit, so no run of digits can overflow.
      if (value >= 0x110000) return -1;
    }
    return ValidateCharNumber(value);
  }

  static int PredefinedEntityChar(const Encoding *, P start, P end) {
    auto is = [&](const char *word) {
      P p = start;
      for (; *word; ++word, p += U)
        if (!F::UnitIs(p, *word)) return false;
      return true;
    };
    switch ((end - start) / U) {
      case 2:
        if (is("lt")) return '<';
        if (is("gt")) return '>';
        return 0;
      case 3: return is("amp") ? '&' : 0;
      case 4:
        if (is("apos")) return '\'';
        if (is("quot")) return '"';
        return 0;
      default: return 0;
    }
  }

  // Lines and columns stop at the largest count instead of wrapping, so a
  // huge single-line document never reports a column near zero.
  static void Bump(uint32_t *count) {
    if (*count != UINT32_MAX) ++*count;
  }

  // Counts the characters that begin before stop; the LF of a CR LF pair and
  // the later units of a character may lie past stop, up to end. Null when a
  // character is cut off by end: it is counted when the rest arrives.
  static P AdvanceCharacters(const Encoding *enc, P p, P stop, P end, TextPosition *pos) {
    while (p < stop && end - p >= U) {
      int c = ClassAt(enc, p);
      switch (c) {
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4:
          if (end - p < F::CharBytes(c)) return nullptr;
          p += F::CharBytes(c);
          break;
        case BtLf:
          Bump(&pos->line);
          pos->column = 0;
          p += U;
          continue;
        case BtCr:
          Bump(&pos->line);
          pos->column = 0;
          p += U;
          if (end - p >= U && ClassAt(enc, p) == BtLf) p += U;
          continue;
        default: p += U; break;
      }
      Bump(&pos->column);
    }
    return p;
  }

  // The unit-by-unit count: the reference for the block counting below.
  static void AdvancePositionScalar(const Encoding *enc, P p, P end, TextPosition *pos) {
    AdvanceCharacters(enc, p, end, end, pos);
  }

  // UTF-8 and both UTF-16 families have a fixed table for everything but
  // CR, so their blocks can be classified without it.
  static constexpr bool kCountsBlocks = F::kFixedClasses;

#if defined(__SSE2__)
  // Classifies the 64 units at p. False when a lead unit lies inside another
  // character: then only the sequential count gives the right answer.
  static bool ReadUnitBlock(bool crBreaks, P p, UnitBlock *b) {
    auto load = [](P q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    if constexpr (U == 1) {
      __m128i v[4], crs[4];
      uint64_t lf = 0, cr = 0, high = 0;
      for (int i = 0; i < 4; ++i) {
        v[i] = load(p + 16 * i);
        lf |= uint64_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], _mm_set1_epi8('\n')))) << 16 * i;
        crs[i] = _mm_cmpeq_epi8(v[i], _mm_set1_epi8('\r'));
        high |= uint64_t(_mm_movemask_epi8(v[i])) << 16 * i;
      }
      // Most text has no CR at all: one test shows it.
      if (crBreaks && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(crs[0], crs[1]),
                                                     _mm_or_si128(crs[2], crs[3])))) {
        for (int i = 0; i < 4; ++i) cr |= uint64_t(_mm_movemask_epi8(crs[i])) << 16 * i;
      }
      b->lf = lf;
      b->cr = cr;
      b->inner = 0;
      b->carry = 0;
      if (!high) return true;
      // Signed compares: bytes from 0x80 up are negative, so each test
      // holds for every ASCII byte and is masked with `high`.
      auto atLeast = [&](int byte) {
        uint64_t m = 0;
        for (int i = 0; i < 4; ++i)
          m |= uint64_t(_mm_movemask_epi8(_mm_cmpgt_epi8(v[i], _mm_set1_epi8(char(byte - 1)))))
               << 16 * i;
        return m & high;
      };
      uint64_t lead = atLeast(0xC0);
      if (!lead) return true;
      uint64_t lead34 = atLeast(0xE0), lead4 = 0;
      // Each longer kind of character costs a test only where one is:
      // blocks of Latin, Greek or Cyrillic text need two.
      if (lead34) {
        lead4 = atLeast(0xF0);
        if (lead4) {
          uint64_t fromF5 = atLeast(0xF5);  // never a lead: one column each
          lead &= ~fromF5;
          lead34 &= ~fromF5;
          lead4 &= ~fromF5;
        }
      }
      return TakeUtf8Leads(lead, lead34, lead4, b);
    } else {
      constexpr bool kBig = F::kBigEndian;
      const __m128i lfUnit = _mm_set1_epi16(0x000A), crUnit = _mm_set1_epi16(0x000D);
      const __m128i top = _mm_set1_epi16(short(0xFC00));
      const __m128i highSurrogate = _mm_set1_epi16(short(0xD800));
      uint64_t lf = 0, cr = 0, high = 0;
      for (int i = 0; i < 4; ++i) {
        __m128i a = load(p + 32 * i), c = load(p + 32 * i + 16);
        if (kBig) {
          a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
          c = _mm_or_si128(_mm_slli_epi16(c, 8), _mm_srli_epi16(c, 8));
        }
        // Two vectors of 16-bit answers packed into one mask of 16 units.
        auto mask = [&](__m128i ma, __m128i mc) {
          return uint64_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mc))) << 16 * i;
        };
        lf |= mask(_mm_cmpeq_epi16(a, lfUnit), _mm_cmpeq_epi16(c, lfUnit));
        cr |= mask(_mm_cmpeq_epi16(a, crUnit), _mm_cmpeq_epi16(c, crUnit));
        high |= mask(_mm_cmpeq_epi16(_mm_and_si128(a, top), highSurrogate),
                     _mm_cmpeq_epi16(_mm_and_si128(c, top), highSurrogate));
      }
      b->lf = lf;
      b->cr = crBreaks ? cr : 0;
      // A high surrogate takes the next unit, whatever it is.
      if (high & (high << 1)) return false;
      b->inner = high << 1;
      b->carry = int(high >> 63);
      return true;
    }
  }

  // The line breaks of the 64 units at p, and the units that may begin a
  // character of several: for UTF-8 every byte from 0x80 up (the leads and
  // the bytes after them, which cost no test to tell apart), for UTF-16 the
  // high surrogates.
  static void ReadBreakBlock(bool crBreaks, P p, BreakBlock *b) {
    auto load = [](P q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    uint64_t lf = 0, cr = 0, lead = 0;
    if constexpr (U == 1) {
      __m128i v[4], crs[4];
      for (int i = 0; i < 4; ++i) {
        v[i] = load(p + 16 * i);
        lf |= uint64_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], _mm_set1_epi8('\n')))) << 16 * i;
        lead |= uint64_t(_mm_movemask_epi8(v[i])) << 16 * i;
        crs[i] = _mm_cmpeq_epi8(v[i], _mm_set1_epi8('\r'));
      }
      if (crBreaks && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(crs[0], crs[1]),
                                                     _mm_or_si128(crs[2], crs[3])))) {
        for (int i = 0; i < 4; ++i) cr |= uint64_t(_mm_movemask_epi8(crs[i])) << 16 * i;
      }
    } else {
      // The units are compared as they lie in memory, with constants in
      // the same byte order.
      const __m128i lfUnit = _mm_set1_epi16(short(Unit16(0x000A)));
      const __m128i crUnit = _mm_set1_epi16(short(Unit16(0x000D)));
      const __m128i top = _mm_set1_epi16(short(Unit16(0xFC00)));
      const __m128i highSurrogate = _mm_set1_epi16(short(Unit16(0xD800)));
      for (int i = 0; i < 4; ++i) {
        __m128i a = load(p + 32 * i), c = load(p + 32 * i + 16);
        auto mask = [&](__m128i ma, __m128i mc) {
          return uint64_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mc))) << 16 * i;
        };
        lf |= mask(_mm_cmpeq_epi16(a, lfUnit), _mm_cmpeq_epi16(c, lfUnit));
        if (crBreaks) cr |= mask(_mm_cmpeq_epi16(a, crUnit), _mm_cmpeq_epi16(c, crUnit));
        lead |= mask(_mm_cmpeq_epi16(_mm_and_si128(a, top), highSurrogate),
                     _mm_cmpeq_epi16(_mm_and_si128(c, top), highSurrogate));
      }
    }
    b->lf = lf;
    b->cr = cr;
    b->lead = lead;
  }

  // The line breaks alone of the 64 units at p, LF and CR in one mask.
  static uint64_t BreakBits(bool crBreaks, P p) {
    auto load = [](P q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    uint64_t breaks = 0;
    if constexpr (U == 1) {
      for (int i = 0; i < 4; ++i) {
        __m128i v = load(p + 16 * i);
        __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        if (crBreaks) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        breaks |= uint64_t(_mm_movemask_epi8(m)) << 16 * i;
      }
    } else {
      const __m128i lfUnit = _mm_set1_epi16(short(Unit16(0x000A)));
      const __m128i crUnit = _mm_set1_epi16(short(Unit16(0x000D)));
      for (int i = 0; i < 4; ++i) {
        __m128i a = load(p + 32 * i), c = load(p + 32 * i + 16);
        __m128i ma = _mm_cmpeq_epi16(a, lfUnit), mc = _mm_cmpeq_epi16(c, lfUnit);
        if (crBreaks) {
          ma = _mm_or_si128(ma, _mm_cmpeq_epi16(a, crUnit));
          mc = _mm_or_si128(mc, _mm_cmpeq_epi16(c, crUnit));
        }
        breaks |= uint64_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mc))) << 16 * i;
      }
    }
    return breaks;
  }

  // Most blocks hold a line or two.
  static int CountBits(uint64_t x) { return FewBits(x); }
#endif

  // A 16-bit unit as it lies in memory, read as a little-endian one.
  static constexpr unsigned Unit16(unsigned u) {
    if constexpr (U == 2 && F::kBigEndian) return (u & 0xFF) << 8 | u >> 8;
    return u;
  }

  static void AdvancePosition(const Encoding *enc, P p, P end, TextPosition *pos);

  static int CheckPublicId(const Encoding *enc, P start, P end, P *bad) {
    // The quotes at both ends are not part of the identifier.
    for (P p = start + U; end - p >= 2 * U; p += U) {
      switch (ClassAt(enc, p)) {
        case BtCr:
        case BtLf:
        case BtApos:
        case BtEquals:
        case BtQuestion:
        case BtExclamation:
        case BtSlash:
        case BtSemicolon:
        case BtHash:
        case BtHexLetter:
        case BtDigit:
        case BtMinus:
        case BtPercent:
        case BtOpenParen:
        case BtCloseParen:
        case BtAsterisk:
        case BtPlus:
        case BtComma: continue;
        case BtSpace:
          if (!F::UnitIs(p, '\t')) continue;
          break;
        case BtNameStart:
        case BtNameChar: {
          int a = F::AsciiOf(p);
          if (a >= 0 && a < 0x80) continue;
          break;
        }
        default:
          if (F::UnitIs(p, '$') || F::UnitIs(p, '@')) continue;
          break;
      }
      *bad = p;
      return 0;
    }
    return 1;
  }
};

// The units at the start of a UTF-8 block that leads in the last three bytes
// of the block before it may take, by those leads (bit 0 for the third
// last): all up to three past the highest of them.
constexpr unsigned char kReachOverUtf8[8] = {0, 1, 3, 3, 7, 7, 7, 7};

// Lines and columns over blocks, for a form whose block readers are Breaks
// (ReadBreakBlock, BreakBits, CountBits) and Runs (ReadUnitBlock). A column
// is only ever the count of characters since the last line break, so the
// blocks before the last break of a range need their breaks counted and
// nothing else, and the characters are counted after it alone. The answer
// is the reference's (Helpers<F>::AdvanceCharacters) for every range.
template <class F>
struct BlockPositions {
  using H = Helpers<F>;
  static constexpr int U = F::kUnit;
  static constexpr long kBlock = kPositionBlockUnits * U;

  // The units that a character begun at one of `lead` may take: up to three
  // bytes after a UTF-8 lead, the unit after a high surrogate; and those
  // of the next block that leads of this one may take.
  [[gnu::always_inline]] static uint64_t Reach(uint64_t lead) {
    return U == 1 ? lead << 1 | lead << 2 | lead << 3 : lead << 1;
  }
  [[gnu::always_inline]] static uint64_t ReachOver(uint64_t lead) {
    if constexpr (U == 2) return lead >> 63;
    return kReachOverUtf8[lead >> 61];
  }

  // Whether a unit from start on, just before one of the breaks `flagged`
  // in the block at q, begins a character long enough to take the break
  // in. Such a unit may itself lie inside a character, so true only means
  // that the breaks alone cannot tell.
  static bool MayHide(const Encoding *enc, const char *start, const char *q, uint64_t flagged) {
    for (; flagged; flagged &= flagged - 1) {
      const char *brk = q + __builtin_ctzll(flagged) * U;
      if constexpr (U == 1) {
        // Most breaks so flagged follow the bytes of a character; the fixed
        // table's leads are told by their values.
        if (brk - start >= 3) {
          auto at = [&](int k) { return static_cast<unsigned char>(brk[-k]); };
          if (Utf8MayTake(at(1), 1) || Utf8MayTake(at(2), 2) || Utf8MayTake(at(3), 3)) return true;
          continue;
        }
      }
      for (int k = U; k < 4; k += U) {
        if (brk - start < k) break;
        int c = H::ClassAt(enc, brk - k);
        if (H::IsMultiByte(c) && F::CharBytes(c) > k) return true;
      }
    }
    return false;
  }


  // Lines and columns over whole blocks classified by Runs, the rest unit
  // by unit: for the last line of a range, and for ranges whose breaks
  // alone do not tell.
  template <class Runs>
  [[gnu::always_inline]] static void Characters(const Encoding *enc, const char *p, const char *end,
                                                TextPosition *pos, bool crBreaks) {
    while (end - p >= kBlock) {
      UnitBlock b;
      if (!Runs::ReadUnitBlock(crBreaks, p, &b) || end - p < kBlock + b.carry * U) {
        p = H::AdvanceCharacters(enc, p, p + kBlock, end, pos);
        if (!p) return;
        continue;
      }
      CountUnitBlock(b, pos);
      p += kBlock + b.carry * U;
      if (((b.cr & ~b.inner) >> 63) && end - p >= U && H::ClassAt(enc, p) == BtLf) p += U;
    }
    H::AdvanceCharacters(enc, p, end, end, pos);
  }

  template <class Breaks, class Runs>
  [[gnu::always_inline]] static void Advance(const Encoding *enc, const char *p, const char *end,
                                             TextPosition *pos) {
    if (end - p < kBlock) {
      H::AdvanceCharacters(enc, p, end, end, pos);
      return;
    }
    const bool crBreaks = enc->byteClasses[static_cast<unsigned char>('\r')] == BtCr;
    // The last break, from the end: mostly in the last block or the one
    // before it. A range without one is a single line.
    const char *whole = F::WholeUnits(p, end);
    const char *last = nullptr;
    for (const char *q = whole - kBlock;; q = q - p >= kBlock ? q - kBlock : p) {
      if (uint64_t breaks = Breaks::BreakBits(crBreaks, q)) {
        last = q + (63 - __builtin_clzll(breaks)) * U;
        break;
      }
      if (q == p) break;
    }
    // The breaks up to it are counted alone where they can be, and then the
    // last line is nothing but characters: a CR at `last` has no LF after
    // it, or that would be the last break.
    const char *from = p;
    uint64_t lines = 0;
    // Each with crBreaks a constant, so that the block loop tests nothing
    // for it.
    if (last && (crBreaks ? CountBreaks<Breaks>(enc, p, end, last, true, &lines)
                          : CountBreaks<Breaks>(enc, p, end, last, false, &lines))) {
      pos->line = SaturatingAdd(pos->line, lines > UINT32_MAX ? UINT32_MAX : uint32_t(lines));
      pos->column = 0;
      from = last + U;
    }
    // Otherwise the whole range, as one line or where a break may be hidden.
    Characters<Runs>(enc, from, end, pos, crBreaks);
  }

  // The lines that the breaks of [p, last] end, where no character of
  // several units can reach over one of them: the reference's unit-by-unit
  // reading lands on each break then, as it skips a whole character only
  // from a lead. False where one may be hidden so.
  template <class Breaks>
  [[gnu::always_inline]] static bool CountBreaks(const Encoding *enc, const char *p,
                                                 const char *end, const char *last, bool crBreaks,
                                                 uint64_t *lines) {
    uint64_t n = 0, crOver = 0, reachOver = 0;
    const long lastBlock = (last - p) / kBlock, fullBlocks = (end - p) / kBlock;
    const char *q = p;
    for (long k = lastBlock < fullBlocks ? lastBlock + 1 : fullBlocks; k > 0; --k, q += kBlock) {
      BreakBlock b;
      Breaks::ReadBreakBlock(crBreaks, q, &b);
      uint64_t breaks = b.lf | b.cr;
      // Most blocks of markup have no lead at all.
      if (b.lead | reachOver) {
        uint64_t flagged = (Reach(b.lead) | reachOver) & breaks;
        if (flagged && MayHide(enc, p, q, flagged)) return false;
        reachOver = ReachOver(b.lead);
      }
      // The LF of a CR LF pair ends the CR's line.
      if (b.cr | crOver) {
        breaks &= ~(b.lf & (b.cr << 1 | crOver));
        crOver = b.cr >> 63;
      }
      n += uint64_t(Breaks::CountBits(breaks));
      // Past the first block the wide forms count the rest in their
      // registers where no CR and no lead can be in the way, and the
      // bytes before each block are in the range. They look for doubts a
      // stretch of blocks at a time, so a first block with a CR, as most
      // of text with CR LF breaks, goes on block by block from the start.
      if constexpr (U == 1 && requires { Breaks::CountLines; }) {
        uint64_t rest;
        if (q == p && k > 1 && !b.cr && Breaks::CountLines(crBreaks, q + kBlock, k - 1, &rest)) {
          n += rest;
          q += k * kBlock;
          auto high = [&](int i) { return unsigned(static_cast<unsigned char>(q[-i]) >> 7); };
          reachOver = kReachOverUtf8[high(3) | high(2) << 1 | high(1) << 2];
          break;
        }
      }
    }
    if (q <= last) {
      // A tail shorter than a block: the range's last block, less the units
      // counted already. Its own leads and CRs before them still reach in.
      const char *from = F::WholeUnits(p, end) - kBlock;
      const int skip = int((q - from) / U);
      BreakBlock b;
      Breaks::ReadBreakBlock(crBreaks, from, &b);
      uint64_t breaks = (b.lf | b.cr) & ~uint64_t(0) << skip;
      uint64_t flagged = (Reach(b.lead) | reachOver << skip) & breaks;
      if (flagged && MayHide(enc, p, from, flagged)) return false;
      n += uint64_t(Breaks::CountBits(breaks & ~(b.lf & b.cr << 1)));
    }
    *lines = n;
    return true;
  }
};

template <class F>
void Helpers<F>::AdvancePosition(const Encoding *enc, P p, P end, TextPosition *pos) {
#if defined(__SSE2__)
  if constexpr (kCountsBlocks) {
    BlockPositions<F>::template Advance<Helpers, Helpers>(enc, p, end, pos);
    return;
  }
#endif
  AdvanceCharacters(enc, p, end, end, pos);
}

#if defined(__SSE2__)
// The blocks of a one-byte table in which every byte is a character of its
// own and only the LF at 0x0A and the CR at 0x0D break lines (ISO-8859-1's,
// US-ASCII's): no lead takes anything in, so the breaks are all there is to
// read, by Helpers' SSE2 reader with its leads left out.
template <class F>
struct SingleUnitBlocks {
  static_assert(F::kUnit == 1);
  using H = Helpers<F>;
  static void ReadBreakBlock(bool crBreaks, const char *p, BreakBlock *b) {
    H::ReadBreakBlock(crBreaks, p, b);
    b->lead = 0;
  }
  static uint64_t BreakBits(bool crBreaks, const char *p) { return H::BreakBits(crBreaks, p); }
  static int CountBits(uint64_t x) { return H::CountBits(x); }
  static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    BreakBlock k;
    H::ReadBreakBlock(crBreaks, p, &k);
    b->lf = k.lf;
    b->cr = k.cr;
    b->inner = 0;
    b->carry = 0;
    return true;
  }
};
#endif

// The position counter of such a table (see SingleUnitBlocks).
template <class F>
void AdvanceSingleUnitPosition(const Encoding *enc, const char *p, const char *end,
                               TextPosition *pos) {
#if defined(__SSE2__)
  BlockPositions<F>::template Advance<SingleUnitBlocks<F>, SingleUnitBlocks<F>>(enc, p, end, pos);
#else
  Helpers<F>::AdvanceCharacters(enc, p, end, end, pos);
#endif
}

}  // namespace sprax

#endif
