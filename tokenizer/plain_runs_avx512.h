// The plain-run policies of AVX-512 (BW): sixty-four bytes a block, with
// compares that give their masks directly. As in plain_runs_avx2.h, each
// function that uses the registers carries its target attribute, the long
// runs cost one direct call each, and the short runs and start tags stay
// with SSE2. Answers are exactly those of the other policies.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_AVX512_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_AVX512_H

#include <cstdint>

#include "tokenizer/plain_runs_avx2.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#define SPRAX_AVX512 gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,lzcnt,popcnt")

namespace sprax {

struct Avx512Bytes {
  [[SPRAX_AVX512]] static __m512i Bytes(int b) { return _mm512_set1_epi8(char(b)); }
  [[SPRAX_AVX512]] static __m512i Units(int u) { return _mm512_set1_epi16(short(u)); }
  [[SPRAX_AVX512]] static __m512i Load(const char *p) { return _mm512_loadu_si512(p); }
  [[SPRAX_AVX512]] static uint64_t AtLeast(__m512i v, int b) {
    return _mm512_cmpge_epi8_mask(v, Bytes(b));
  }
  [[SPRAX_AVX512]] static uint64_t Below(__m512i v, int b) {
    return _mm512_cmplt_epi8_mask(v, Bytes(b));
  }
  [[SPRAX_AVX512]] static uint64_t Equal(__m512i v, int b) {
    return _mm512_cmpeq_epi8_mask(v, Bytes(b));
  }
  [[SPRAX_AVX512]] static __m512i Swapped(__m512i v) {
    return _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8));
  }
};

// UTF-8, sixty-four bytes at a time.
struct Utf8PlainRunsAvx512 : Utf8PlainRunsSse2, Avx512Bytes {
  using Avx512Bytes::Bytes;
  using Utf8PlainRunsSse2::ApostropheBits;
  using Utf8PlainRunsSse2::FirstBlockStop;
  using Utf8PlainRunsSse2::NameBits;
  using Utf8PlainRunsSse2::ReadTagBlock;

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX512]] static uint64_t Doubt(__m512i v) {
    constexpr bool kTabStops = A == '\t' || B == '\t' || C == '\t' || D == '\t' || E == '\t';
    // Signed: controls, and everything from 0x80 up.
    uint64_t doubt = Below(v, 0x20);
    if (!kTabStops) doubt &= ~Equal(v, '\t');
    if (A != '\t') doubt |= Equal(v, A);
    if (B != A && B != '\t') doubt |= Equal(v, B);
    if (C != A && C != '\t') doubt |= Equal(v, C);
    if (D != A && D != '\t') doubt |= Equal(v, D);
    if (E != A && E != '\t') doubt |= Equal(v, E);
    return doubt;
  }

  // As Utf8PlainRunsSse2::ProvenCharacters over 64 bytes.
  [[SPRAX_AVX512]] static int ProvenCharacters(__m512i v, uint64_t ascii, uint64_t high) {
    uint64_t lead = AtLeast(v, 0xC0) & high;
    uint64_t trail = high & ~lead;
    uint64_t fromC2 = AtLeast(v, 0xC2) & high, fromE0 = AtLeast(v, 0xE0) & high;
    uint64_t fromF0 = fromE0 ? AtLeast(v, 0xF0) & high : 0;
    uint64_t fromF5 = fromF0 ? AtLeast(v, 0xF5) & high : 0;
    uint64_t lead2 = fromC2 & ~fromE0;
    uint64_t lead3 = fromE0 & ~fromF0;
    uint64_t lead4 = fromF0 & ~fromF5;
    // Trail bytes wanted past the block are lost here; `cut` stops there.
    uint64_t wanted =
        (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | (lead4 << 1) | (lead4 << 2) | (lead4 << 3);
    uint64_t bad = (lead & ~fromC2) | fromF5;
    if (fromE0) {
      uint64_t below90 = Below(v, 0x90), belowA0 = Below(v, 0xA0);
      uint64_t e0 = Equal(v, 0xE0), ed = Equal(v, 0xED), ef = Equal(v, 0xEF);
      uint64_t f0 = Equal(v, 0xF0), f4 = Equal(v, 0xF4);
      uint64_t bf = Equal(v, 0xBF), be = Equal(v, 0xBE);
      bad |= ((e0 << 1) & belowA0) | ((ed << 1) & trail & ~belowA0) | ((f0 << 1) & below90) |
             ((f4 << 1) & trail & ~below90) | ((ef << 2) & (bf << 1) & (be | bf));
    }
    constexpr uint64_t kLast = uint64_t(1) << 63;
    uint64_t cut = (lead2 & kLast) | (lead3 & (3 * (kLast >> 1))) | (lead4 & (7 * (kLast >> 2)));
    uint64_t problem = (trail ^ wanted) | bad | ascii | cut;
    if (!problem) return 64;
    int first = __builtin_ctzll(problem);
    uint64_t upTo = first == 63 ? ~uint64_t(0) : (uint64_t(2) << first) - 1;
    uint64_t boundaries = ~trail & ~wanted & upTo;
    return boundaries ? 63 - __builtin_clzll(boundaries) : 0;
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX512]] static const char *Skip(const char *p, const char *end) {
    while (end - p >= 64) {
      __m512i v = Load(p);
      uint64_t m = Doubt<A, B, C, D, E>(v);
      if (!m) {
        p += 64;
        continue;
      }
      uint64_t high = _mm512_movepi8_mask(v);
      if (!high) return p + __builtin_ctzll(m);
      int n = ProvenCharacters(v, m & ~high, high);
      p += n;
      if (n < 64) return p;
    }
    return Utf8PlainRunsAvx2::Skip<A, B, C, D, E>(p, end);
  }

  // The ASCII name characters, as Sse2Bytes::NameLanes.
  [[SPRAX_AVX512]] static uint64_t NameMask(__m512i v) {
    uint64_t letter = _mm512_cmplt_epi8_mask(
        _mm512_add_epi8(_mm512_or_si512(v, Bytes(0x20)), Bytes(0x80 - 'a')), Bytes(26 - 128));
    uint64_t punct =
        _mm512_cmplt_epi8_mask(_mm512_add_epi8(v, Bytes(0x80 - '-')), Bytes(':' - '-' + 1 - 128)) &
        ~Equal(v, '/');
    return letter | punct | Equal(v, '_');
  }

  [[gnu::noinline, SPRAX_AVX512]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 64) {
      uint64_t other = ~NameMask(Load(p));
      if (other) return p + __builtin_ctzll(other);
      p += 64;
    }
    return Utf8PlainRunsAvx2::SkipLongName(p, end);
  }

  // The UnitBlock of the 64 bytes at p, as Helpers::ReadUnitBlock.
  [[SPRAX_AVX512]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    __m512i v = Load(p);
    b->lf = Equal(v, '\n');
    b->cr = crBreaks ? Equal(v, '\r') : 0;
    b->inner = 0;
    b->carry = 0;
    uint64_t high = _mm512_movepi8_mask(v);
    if (!high) return true;
    uint64_t lead = AtLeast(v, 0xC0) & high;
    if (!lead) return true;
    uint64_t lead34 = AtLeast(v, 0xE0) & high, lead4 = 0;
    if (lead34) {
      lead4 = AtLeast(v, 0xF0) & high;
      if (lead4) {
        uint64_t fromF5 = AtLeast(v, 0xF5) & high;
        lead &= ~fromF5;
        lead34 &= ~fromF5;
        lead4 &= ~fromF5;
      }
    }
    return TakeUtf8Leads(lead, lead34, lead4, b);
  }
};

// UTF-16, thirty-two units at a time; the masks have a bit a unit, so byte
// offsets are twice their indexes.
template <bool kBigEndian>
struct Utf16PlainRunsAvx512 : Utf16PlainRunsSse2<kBigEndian>, Avx512Bytes {
  using Sse2 = Utf16PlainRunsSse2<kBigEndian>;
  using Avx512Bytes::Units;
  using Sse2::ApostropheBits;
  using Sse2::FirstBlockStop;
  using Sse2::NameBits;
  using Sse2::ReadTagBlock;

  [[SPRAX_AVX512]] static __m512i LoadUnits(const char *p) {
    __m512i v = Load(p);
    return kBigEndian ? Swapped(v) : v;
  }
  [[SPRAX_AVX512]] static uint32_t Is(__m512i v, int u) {
    return _mm512_cmpeq_epi16_mask(v, Units(u));
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX512]] static const char *Skip(const char *p, const char *end) {
    while (end - p >= 64) {
      __m512i v = LoadUnits(p);
      // Unsigned: controls other than tab, below 0x20 and so below 0x100.
      uint32_t doubt = _mm512_cmplt_epu16_mask(v, Units(0x20)) & ~Is(v, '\t');
      doubt |= Is(v, A);
      if (B != A) doubt |= Is(v, B);
      if (C != A) doubt |= Is(v, C);
      if (D != A) doubt |= Is(v, D);
      if (E != A) doubt |= Is(v, E);
      doubt |= _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, Units(0xF800)), Units(0xD800));
      doubt |= _mm512_cmpeq_epi16_mask(_mm512_or_si512(v, Units(1)), Units(0xFFFF));
      if (!doubt) {
        p += 64;
        continue;
      }
      return p + 2 * __builtin_ctz(doubt);
    }
    return Utf16PlainRunsAvx2<kBigEndian>::template Skip<A, B, C, D, E>(p, end);
  }

  [[SPRAX_AVX512]] static uint32_t NameMask(__m512i v) {
    __m512i lower = _mm512_or_si512(v, Units(0x20));
    uint32_t letter = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(lower, Units('a')), Units(26));
    uint32_t digit = _mm512_cmplt_epu16_mask(_mm512_sub_epi16(v, Units('0')), Units(10));
    return letter | digit | Is(v, '-') | Is(v, '.') | Is(v, '_') | Is(v, ':');
  }

  [[gnu::noinline, SPRAX_AVX512]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 64) {
      uint32_t other = ~NameMask(LoadUnits(p));
      if (other) return p + 2 * __builtin_ctz(other);
      p += 64;
    }
    return Utf16PlainRunsAvx2<kBigEndian>::SkipLongName(p, end);
  }

  // The UnitBlock of the 64 units at p, as Helpers::ReadUnitBlock.
  [[SPRAX_AVX512]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    __m512i a = LoadUnits(p), c = LoadUnits(p + 64);
    auto both = [](uint32_t lo, uint32_t hi) { return uint64_t(lo) | uint64_t(hi) << 32; };
    b->lf = both(Is(a, '\n'), Is(c, '\n'));
    b->cr = crBreaks ? both(Is(a, '\r'), Is(c, '\r')) : 0;
    __m512i top = Units(0xFC00), highSurrogate = Units(0xD800);
    uint64_t high = both(_mm512_cmpeq_epi16_mask(_mm512_and_si512(a, top), highSurrogate),
                         _mm512_cmpeq_epi16_mask(_mm512_and_si512(c, top), highSurrogate));
    if (high & (high << 1)) return false;
    b->inner = high << 1;
    b->carry = int(high >> 63);
    return true;
  }
};

}  // namespace sprax

#endif
#endif
