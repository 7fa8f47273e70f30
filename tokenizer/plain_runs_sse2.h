// The plain-run policies of SSE2: sixteen bytes a block, for UTF-8 and for
// UTF-16 (eight units, or sixteen narrowed to bytes for a start tag). They
// answer exactly as the portable policies and the reference do, only over
// more units at once (plain_runs.h). Empty where the compiler targets no
// SSE2.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_SSE2_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_SSE2_H

#include "tokenizer/plain_runs_portable.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace sprax {

// Compares over sixteen bytes that the UTF-8 and UTF-16 policies share.
struct Sse2Bytes {
  static unsigned Mask(__m128i m) { return unsigned(_mm_movemask_epi8(m)); }
  static __m128i Bytes(int b) { return _mm_set1_epi8(char(b)); }

  // The n bytes at src, fewer than 32, to dst, in a few moves that may
  // overlap (a variable copy is a loop, or a string move that is slow to
  // start).
  static void CopyShort(char *dst, const char *src, size_t n) {
    auto move = [&](size_t at, auto width) {
      decltype(width) x;
      __builtin_memcpy(&x, src + at, sizeof x);
      __builtin_memcpy(dst + at, &x, sizeof x);
    };
    struct Sixteen {
      uint64_t a, b;
    };
    if (n >= 16) {
      move(0, Sixteen{});
      move(n - 16, Sixteen{});
    } else if (n >= 8) {
      move(0, uint64_t{});
      move(n - 8, uint64_t{});
    } else if (n >= 4) {
      move(0, uint32_t{});
      move(n - 4, uint32_t{});
    } else if (n) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  }

  // The ASCII name characters among eight or sixteen units, as compares of
  // lanes of either width: everything at or above 0x80 fails all of them.
  template <int kLaneBytes>
  static __m128i AsciiNameLanes(__m128i v) {
    auto set = [](int c) {
      return kLaneBytes == 1 ? _mm_set1_epi8(char(c)) : _mm_set1_epi16(short(c));
    };
    auto gt = [](__m128i a, __m128i b) {
      return kLaneBytes == 1 ? _mm_cmpgt_epi8(a, b) : _mm_cmpgt_epi16(a, b);
    };
    auto eq = [](__m128i a, __m128i b) {
      return kLaneBytes == 1 ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b);
    };
    __m128i lower = _mm_or_si128(v, set(0x20));
    __m128i letter = _mm_and_si128(gt(lower, set('a' - 1)), gt(set('z' + 1), lower));
    __m128i digit = _mm_and_si128(gt(v, set('0' - 1)), gt(set('9' + 1), v));
    __m128i punct = _mm_or_si128(_mm_or_si128(eq(v, set('-')), eq(v, set('.'))),
                                 _mm_or_si128(eq(v, set('_')), eq(v, set(':'))));
    return _mm_or_si128(_mm_or_si128(letter, digit), punct);
  }

  // TagBits of sixteen characters as bytes: from the UTF-8 text itself, or
  // from UTF-16 units narrowed so that none above 0xFF reads as ASCII.
  // The ASCII name characters among sixteen bytes, as AsciiNameLanes<1>
  // gives them, in fewer steps: a range takes one signed compare once adding
  // 0x80 - lo has moved [lo, hi] to the bottom of the signed bytes.
  static __m128i NameLanes(__m128i v) {
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, Bytes(0x20)), Bytes(0x80 - 'a')),
                                    Bytes(26 - 128));
    // "-", ".", "/", the digits and ":", less the "/".
    __m128i punct = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, Bytes('/')),
        _mm_cmplt_epi8(_mm_add_epi8(v, Bytes(0x80 - '-')), Bytes(':' - '-' + 1 - 128)));
    return _mm_or_si128(_mm_or_si128(letter, punct), _mm_cmpeq_epi8(v, Bytes('_')));
  }
  static void TagBlockBits(__m128i v, TagBits *b) {
    __m128i name = NameLanes(v);
    b->name = Mask(name);
    b->dq = ValueStops<'"'>(v);
    b->greater = Mask(_mm_cmpeq_epi8(v, Bytes('>'))) != 0;
  }
  // The units a value opened by the quote q cannot simply hold, and its end.
  template <char q>
  static unsigned ValueStops(__m128i v) {
    // Controls and, as negative bytes, everything from 0x80 up.
    __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, Bytes(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, Bytes('<')), _mm_cmpeq_epi8(v, Bytes('&'))));
    return Mask(_mm_or_si128(stop, _mm_cmpeq_epi8(v, Bytes(q))));
  }
};

// UTF-8. Sixteen bytes at a time: plain ASCII, and characters of two to four
// bytes that are well formed as the tokenizer's own test has them (shortest
// form, no surrogates, nothing above U+10FFFF, neither U+FFFE nor U+FFFF).
// A character that the sixteen cut off starts the next sixteen; the last
// bytes, fewer than sixteen, are copied into a block of zeros, which stop
// every run, so the run is passed to its exact end.
struct Utf8PlainRunsSse2 : Utf8Runs<Utf8PlainRunsSse2>, Sse2Bytes {
  // The first byte among the sixteen at p that is not plain ASCII, or p + 16
  // when all are; null when fewer than sixteen are left. Every byte before
  // the one given is plain, as Skip has it.
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *p, const char *end) {
    if (end - p < 16) return nullptr;
    unsigned m = Mask(Doubt<A, B, C, D, E>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
    return p + (m ? __builtin_ctz(m) : 16);
  }

  // How many of the sixteen bytes at v are proven plain, where some are
  // from 0x80 up (`high`) and `ascii` are the ASCII ones that are not plain.
  static int ProvenCharacters(__m128i v, unsigned ascii, unsigned high) {
    // Signed compares against thresholds from 0x80 up: every ASCII byte
    // passes them, so each mask is taken with `high`.
    auto atLeast = [&](int b) { return Mask(_mm_cmpgt_epi8(v, Bytes(b - 1))) & high; };
    unsigned lead = atLeast(0xC0);
    unsigned trail = high & ~lead;
    unsigned fromC2 = atLeast(0xC2), fromE0 = atLeast(0xE0);
    // Text of two-byte characters, the most common, needs no more tests.
    unsigned fromF0 = fromE0 ? atLeast(0xF0) : 0;
    unsigned fromF5 = fromF0 ? atLeast(0xF5) : 0;
    unsigned lead2 = fromC2 & ~fromE0;
    unsigned lead3 = fromE0 & ~fromF0;
    unsigned lead4 = fromF0 & ~fromF5;
    // Where a trail byte must stand, by the leads before it.
    unsigned wanted =
        (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | (lead4 << 1) | (lead4 << 2) | (lead4 << 3);
    // C0, C1 and F5 up begin no character.
    unsigned bad = (lead & ~fromC2) | fromF5;
    if (fromE0) {
      // The values the length alone does not rule out, marked at a trail byte.
      unsigned below90 = Mask(_mm_cmplt_epi8(v, Bytes(0x90)));
      unsigned belowA0 = Mask(_mm_cmplt_epi8(v, Bytes(0xA0)));
      unsigned e0 = Mask(_mm_cmpeq_epi8(v, Bytes(0xE0)));
      unsigned ed = Mask(_mm_cmpeq_epi8(v, Bytes(0xED)));
      unsigned ef = Mask(_mm_cmpeq_epi8(v, Bytes(0xEF)));
      unsigned f0 = Mask(_mm_cmpeq_epi8(v, Bytes(0xF0)));
      unsigned f4 = Mask(_mm_cmpeq_epi8(v, Bytes(0xF4)));
      unsigned bf = Mask(_mm_cmpeq_epi8(v, Bytes(0xBF)));
      unsigned be = Mask(_mm_cmpeq_epi8(v, Bytes(0xBE)));
      bad |= ((e0 << 1) & belowA0) | ((ed << 1) & trail & ~belowA0) | ((f0 << 1) & below90) |
             ((f4 << 1) & trail & ~below90) | ((ef << 2) & (bf << 1) & (be | bf));
    }
    // Characters that the sixteen bytes cut off.
    unsigned cut = (lead2 & 0x8000) | (lead3 & 0xC000) | (lead4 & 0xE000);
    unsigned problem = ((trail ^ wanted) | bad | ascii | cut) & 0xFFFF;
    if (!problem) return 16;
    // The last character boundary at or before the first problem: every
    // byte before it belongs to a character proven whole and well formed.
    // Up to there a byte is a trail just where one is wanted, so the
    // boundaries are the bytes not wanted, the problem itself too when it
    // is a stray trail.
    int first = __builtin_ctz(problem);
    unsigned boundaries = ~wanted & ((2u << first) - 1);
    return boundaries ? 31 - __builtin_clz(boundaries) : 0;
  }

  // The bytes of v that a body with stops A to E does not pass without a
  // look: controls (tab too when it is one of the stops), the stops, and
  // every byte from 0x80 up (negative as signed).
  template <char A, char B, char C, char D, char E>
  static __m128i Doubt(__m128i v) {
    constexpr bool kTabStops = A == '\t' || B == '\t' || C == '\t' || D == '\t' || E == '\t';
    __m128i doubt = _mm_cmplt_epi8(v, Bytes(0x20));
    if (!kTabStops) doubt = _mm_andnot_si128(_mm_cmpeq_epi8(v, Bytes('\t')), doubt);
    if (A != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(A)));
    if (B != A && B != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(B)));
    if (C != A && C != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(C)));
    if (D != A && D != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(D)));
    if (E != A && E != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(E)));
    return doubt;
  }

  // How many of the sixteen bytes at v are proven plain, given the bytes
  // that are not plain ASCII (m).
  static int ProvenPrefix(__m128i v, unsigned m) {
    unsigned high = Mask(v);
    if (!high) return __builtin_ctz(m);
    return ProvenCharacters(v, m & ~high, high);
  }

  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *end) {
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned m = Mask(Doubt<A, B, C, D, E>(v));
      if (!m) {
        p += 16;
        continue;
      }
      int n = ProvenPrefix(v, m);
      p += n;
      if (n == 16) continue;
      // A lead this near the end may begin a character that the sixteen
      // cut off: the run goes on from it, and if the character is wrong
      // the next block ends the run there.
      if (n < 13 || static_cast<unsigned char>(*p) < 0xC0) return p;
    }
    return LastBlockEnd<A, B, C, D, E>(p, end);
  }

  // The bytes from p to the end, fewer than a block, in a block of zeros,
  // the first of which ends the run if nothing before does. Out of line:
  // Skip inlines into the bodies' loops, and this needs room on the stack.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline]] static const char *LastBlockEnd(const char *p, const char *end) {
    char last[16] = {};
    CopyShort(last, p, size_t(end - p));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
    return p + ProvenPrefix(v, Mask(Doubt<A, B, C, D, E>(v)));
  }

  static constexpr bool kTagBlocks = true;
  static void ReadTagBlock(const char *p, TagBits *b) {
    TagBlockBits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), b);
  }
  // TagBits::dq with "'" in place of '"', of the sixteen bytes at p.
  static unsigned ApostropheBits(const char *p) {
    return ValueStops<'\''>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  // The ASCII name characters among the sixteen bytes at p.
  static unsigned NameBits(const char *p) {
    return Mask(NameLanes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
  }

  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned other = ~Mask(AsciiNameLanes<1>(v)) & 0xFFFF;
      if (other) return p + __builtin_ctz(other);
      p += 16;
    }
    return SkipAsciiName(p, end);
  }
};

// UTF-16, eight units at a time: units below 0x100 that are plain ASCII or
// Latin-1 (the table of units below 0x100 is the ISO-8859-1 one), and units
// above 0xFF that are neither surrogates nor U+FFFE/U+FFFF. A surrogate pair
// is left to the loop.
template <bool kBigEndian>
struct Utf16PlainRunsSse2 : Utf16Runs<Utf16PlainRunsSse2<kBigEndian>, kBigEndian>, Sse2Bytes {
  // Sixteen units as bytes, each unit above 0xFF made 0 or 0xFF, neither of
  // which is ASCII.
  static __m128i Narrowed(const char *p) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    if (kBigEndian) {
      a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
      b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
    }
    return _mm_packus_epi16(a, b);
  }

  static constexpr bool kTagBlocks = true;
  // Sixteen units, 32 bytes.
  static void ReadTagBlock(const char *p, TagBits *b) { TagBlockBits(Narrowed(p), b); }
  static unsigned ApostropheBits(const char *p) { return ValueStops<'\''>(Narrowed(p)); }
  // The ASCII name units among the sixteen units at p.
  static unsigned NameBits(const char *p) { return Mask(NameLanes(Narrowed(p))); }

  // As in UTF-8, over the eight units of one block of Skip.
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *p, const char *end) {
    if (end - p < 16) return nullptr;
    const char *q = Skip<A, B, C, D, E>(p, p + 16);
    return q;
  }

  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *end) {
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      auto units = [](int u) { return _mm_set1_epi16(short(u)); };
      __m128i narrow = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFF00)), _mm_setzero_si128());
      // Below 0x100 the compares are of small non-negative numbers.
      __m128i control = _mm_and_si128(narrow, _mm_andnot_si128(_mm_cmpeq_epi16(v, units('\t')),
                                                               _mm_cmplt_epi16(v, units(0x20))));
      __m128i doubt = _mm_or_si128(control, _mm_cmpeq_epi16(v, units(A)));
      if (B != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(B)));
      if (C != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(C)));
      if (D != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(D)));
      if (E != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(E)));
      __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xF800)), units(0xD800));
      __m128i nonChar = _mm_cmpeq_epi16(_mm_or_si128(v, units(1)), units(0xFFFF));
      doubt = _mm_or_si128(doubt, _mm_or_si128(surrogate, nonChar));
      unsigned m = unsigned(_mm_movemask_epi8(doubt));
      if (!m) {
        p += 16;
        continue;
      }
      return p + __builtin_ctz(m);
    }
    return p;
  }

  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      unsigned other = ~unsigned(_mm_movemask_epi8(AsciiNameLanes<2>(v))) & 0xFFFF;
      if (other) return p + __builtin_ctz(other);
      p += 16;
    }
    return p;
  }
};

}  // namespace sprax

#endif
#endif
