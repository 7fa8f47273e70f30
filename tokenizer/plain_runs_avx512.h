// The plain-run policies of AVX-512 (BW): sixty-four bytes a block, with
// compares that give their masks directly. As in plain_runs_avx2.h, each
// function that uses the registers carries its target attribute, the long
// runs cost one direct call each, and the short runs and element names
// stay with SSE2; a start tag's attribute window is one call
// (ReadTagWindow) that classifies it in one register. Answers are exactly
// those of the other policies.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_AVX512_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_AVX512_H

#include <cstdint>

#include "tokenizer/plain_runs_avx2.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#define SPRAX_AVX512 gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,lzcnt,popcnt")

namespace sprax {

// The nibble tables of tag_nibbles (plain_runs_avx2.h), sixty-four bytes
// each, and the low nibble's mask.
template <class Fn>
constexpr ByteRow TagTableRow64(Fn byNibble) {
  ByteRow r{};
  for (int i = 0; i < 64; ++i) r.v[i] = uint8_t(byNibble(i % 16));
  return r;
}
enum TagRow64Index { kRow64HighBits, kRow64NameLow, kRow64StopLow, kRow64Nibble, kRows64 };
inline constexpr ByteRow kTagRows64[kRows64] = {
    TagTableRow64([](int h) { return int(tag_nibbles::HighBits(h)); }),
    TagTableRow64([](int l) { return int(tag_nibbles::NameLow(l)); }),
    TagTableRow64([](int l) { return int(tag_nibbles::StopLow(l)); }),
    TagTableRow64([](int) { return 0x0F; }),
};

struct Avx512Bytes {
  [[SPRAX_AVX512]] static __m512i Bytes(int b) { return _mm512_set1_epi8(char(b)); }
  [[SPRAX_AVX512]] static __m512i Units(int u) { return _mm512_set1_epi16(short(u)); }
  [[SPRAX_AVX512]] static __m512i Load(const char *p) { return _mm512_loadu_si512(p); }
  [[SPRAX_AVX512]] static uint64_t AtLeast(__m512i v, int b) {
    return _mm512_cmpge_epi8_mask(v, Bytes(b));
  }
  [[SPRAX_AVX512]] static uint64_t Equal(__m512i v, int b) {
    return _mm512_cmpeq_epi8_mask(v, Bytes(b));
  }
  [[SPRAX_AVX512]] static __m512i Swapped(__m512i v) {
    return _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8));
  }

  // A start tag's window (TagBlocks::FillWindow) from the 64 bytes of one
  // register, by the nibble tables of the AVX2 form (tag_nibbles): each
  // class is one test of its two lookups, among the bytes of `in` only
  // (the bytes past them are read as zeros). A ">" does not cut the window
  // short: the blocks after it cost nothing more here.
  struct TagClasses {
    uint64_t name, stop;
  };
  [[SPRAX_AVX512]] static TagClasses TagClassesOf(__m512i v, uint64_t in) {
    const ByteRow *rows = TagRows64();
    __m512i nibble = Load(reinterpret_cast<const char *>(rows[kRow64Nibble].v));
    __m512i high = _mm512_shuffle_epi8(Load(reinterpret_cast<const char *>(rows[kRow64HighBits].v)),
                                       _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
    __m512i name =
        _mm512_shuffle_epi8(Load(reinterpret_cast<const char *>(rows[kRow64NameLow].v)), v);
    __m512i stop = _mm512_shuffle_epi8(Load(reinterpret_cast<const char *>(rows[kRow64StopLow].v)),
                                       _mm512_and_si512(v, nibble));
    return {_mm512_mask_test_epi8_mask(in, name, high), _mm512_mask_test_epi8_mask(in, stop, high)};
  }
  // The rows of TagClassesOf where GCC cannot see their values, as
  // Avx2Bytes::TagRows.
  static const ByteRow *TagRows64() {
    const ByteRow *rows = kTagRows64;
    asm("" : "+r"(rows));
    return rows;
  }
  // The units of the first `blocks` blocks of sixteen, one bit a unit.
  [[SPRAX_AVX512]] static uint64_t WindowUnits(long blocks) {
    return _bzhi_u64(~uint64_t(0), unsigned(16 * blocks));
  }
};

// UTF-8, sixty-four bytes at a time, as Utf8PlainRunsAvx2: plain ASCII by
// one test of nibbles, the rest by the check of Utf8Nibbles. The last bytes
// are read with the others masked to zero, which stop every run.
struct Utf8PlainRunsAvx512 : Utf8PlainRunsSse2, Avx512Bytes {
  using Avx512Bytes::Bytes;
  using Utf8PlainRunsSse2::ApostropheBits;
  using Utf8PlainRunsSse2::FirstBlockStop;
  using Utf8PlainRunsSse2::NameBits;
  using Utf8PlainRunsSse2::ReadTagBlock;
  using N = Utf8Nibbles;

  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX512, gnu::noinline]] static void ReadTagWindow(const char *p, long blocks,
                                                            bool toGreater, TagWindowBits *w) {
    ReadTagWindowHere(p, blocks, toGreater, w);
  }
  [[SPRAX_AVX512]] static inline void ReadTagWindowHere(const char *p, long blocks, bool,
                                                        TagWindowBits *w) {
    uint64_t in = WindowUnits(blocks);
    TagClasses t = TagClassesOf(_mm512_maskz_loadu_epi8(in, p), in);
    *w = {~t.name, t.stop, 16 * blocks};
  }
  // As in Utf8PlainRunsAvx2, in this target.
  [[SPRAX_AVX512]] static inline unsigned NameBitsHere(const char *p) {
    return Utf8PlainRunsAvx2::NameBitsHere(p);
  }
  static constexpr bool kTargetedTagReader = true;
  template <class S, class P>
  [[SPRAX_AVX512, gnu::noinline]] static int StartTag(const Encoding *enc, P p, P end, P *out,
                                                      ScanResume *resume, AttributeSink *sink) {
    return S::template StartTagHere<true>(enc, p, end, out, resume, sink);
  }
  template <class S, class P, class Rec>
  [[SPRAX_AVX512, gnu::noinline]] static int StartTagAfterName(const Encoding *enc, P p, P q, P end,
                                                               P *out, const Rec &rec) {
    return S::template StartTagAfterNameHere<true>(enc, p, q, end, out, rec);
  }

  [[SPRAX_AVX512]] static __m512i Row(const ByteRow &r) { return _mm512_load_si512(r.v); }
  [[SPRAX_AVX512]] static __m512i HighNibbles(__m512i v) {
    return _mm512_and_si512(_mm512_srli_epi16(v, 4), Row(kUtf8Splats.nibble));
  }
  [[SPRAX_AVX512]] static __m512i LowNibbles(__m512i v) {
    return _mm512_and_si512(v, Row(kUtf8Splats.nibble));
  }
  [[SPRAX_AVX512]] static __m512i Lookup(__m512i table, __m512i index) {
    return _mm512_shuffle_epi8(table, index);
  }
  // As Utf8PlainRunsAvx2::Before.
  [[SPRAX_AVX512]] static __m512i Before(const char *p, const char *q) {
    return q - p >= 64 ? Load(q - 64) : _mm512_setzero_si512();
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX512]] static const char *Skip(const char *p, const char *end) {
    constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
    const char *q = p;
    if (q != end && static_cast<signed char>(*q) >= 0) {
      __m512i low = Row(kStops.low), high = Row(kStops.highOrUtf8);
      for (; end - q >= 64; q += 64) {
        __m512i v = Load(q);
        uint64_t m =
            _mm512_test_epi8_mask(Lookup(low, LowNibbles(v)), Lookup(high, HighNibbles(v)));
        if (!m) continue;
        if (!_mm512_movepi8_mask(v)) return q + __builtin_ctzll(m);
        break;
      }
    }
    return Utf8Run<A, B, C, D, E>(p, q, end);
  }

  // The record's textRun, as Utf8PlainRunsAvx2::ContentText, but with no
  // test of ASCII blocks first: a block of 64 bytes of text nearly always
  // holds a byte from 0x80 up, and timed, that test cost lines of text more
  // than it saved the short runs between tags. Those runs, which end at an
  // ASCII stop within sixteen bytes and before any byte from 0x80 up, end
  // here instead: lines of text seldom hold a stop so early, so the branch
  // goes the same way for both, where one on the first flagged byte would
  // not (PERFORMANCE.md).
  [[SPRAX_AVX512]] static const char *ContentText(const Encoding *, const char *p,
                                                  const char *end) {
    if (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned high = unsigned(_mm_movemask_epi8(v));
      unsigned stop = unsigned(_mm_movemask_epi8(Doubt<'<', '&', ']', '<', '<'>(v))) & ~high;
      if (stop && !(high & ((stop & -stop) - 1))) return p + __builtin_ctz(stop);
    }
    return Utf8Run<'<', '&', ']', '<', '<'>(p, p, end);
  }

  // As Utf8PlainRunsAvx2::Checked, as masks.
  struct Checked {
    uint64_t wrong, ef;
    __m512i prev1, utf8;
  };
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX512]] static inline Checked Check(__m512i prev1, __m512i prev2,
                                                                   __m512i prev3, __m512i v) {
    constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
    __m512i high = HighNibbles(v);
    // 0x80: a & b & c; 0x78: a ^ (b & c); 0xF8: a | (b & c).
    __m512i pair = _mm512_ternarylogic_epi32(Lookup(Row(N::kPrevHigh), HighNibbles(prev1)),
                                             Lookup(Row(N::kPrevLow), LowNibbles(prev1)),
                                             Lookup(Row(N::kHigh), high), 0x80);
    __m512i within = _mm512_or_si512(_mm512_subs_epu8(prev2, Row(kUtf8Splats.third)),
                                     _mm512_subs_epu8(prev3, Row(kUtf8Splats.fourth)));
    __m512i utf8 = _mm512_ternarylogic_epi32(pair, within, Row(kUtf8Splats.top), 0x78);
    __m512i wrong = _mm512_ternarylogic_epi32(utf8, Lookup(Row(kStops.low), v),
                                              Lookup(Row(kStops.high), high), 0xF8);
    return {_mm512_test_epi8_mask(wrong, wrong), _mm512_cmpeq_epi8_mask(prev2, Row(kUtf8Splats.ef)),
            prev1, utf8};
  }
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX512]] static inline Checked CheckAfter(__m512i prev, __m512i v) {
    // Each 128-bit lane of `across` is the one before that lane of v. The
    // zero-masked form, as the plain one leaves GCC warning of an undefined
    // source where it does not optimize.
    __m512i across = _mm512_maskz_alignr_epi64(__mmask8(~0u), v, prev, 6);
    return Check<A, B, C, D, E>(_mm512_alignr_epi8(v, across, 15),
                                _mm512_alignr_epi8(v, across, 14),
                                _mm512_alignr_epi8(v, across, 13), v);
  }
  [[gnu::always_inline, SPRAX_AVX512]] static inline uint64_t Exact(const Checked &c, __m512i v) {
    if (!c.ef) return c.wrong;
    return c.wrong |
           (c.ef & _mm512_cmpeq_epi8_mask(
                       _mm512_and_si512(c.prev1, _mm512_or_si512(v, Row(kUtf8Splats.one))),
                       Row(kUtf8Splats.bf)));
  }
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX512]] static inline const char *DoubtfulEnd(
      const char *p, const char *q, const char *end, const Checked &c, __m512i v) {
    if (uint64_t m = Exact(c, v)) {
      int at = __builtin_ctzll(m);
      // As there, a byte flagged for its stop alone ends the run where it
      // lies.
      if ((c.wrong & ~_mm512_test_epi8_mask(c.utf8, c.utf8)) >> at & 1) return q + at;
      return N::RunEnd(p, q + at);
    }
    return Utf8RunOn<A, B, C, D, E>(p, q + 64, end);
  }

  // As Utf8PlainRunsAvx2::Utf8Run; the last bytes are read with the rest
  // of their block masked to zeros.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline, SPRAX_AVX512]] static const char *Utf8Run(const char *p, const char *q,
                                                             const char *end) {
    // As there, each block is checked after the one before it, kept in its
    // register.
    if (end - q >= 64) {
      // Below `limit` a whole block is left.
      const char *const limit = end - 63;
      __m512i prev = Before(p, q);
      for (;;) {
        __m512i v = Load(q);
        Checked c = CheckAfter<A, B, C, D, E>(prev, v);
        if (c.wrong | c.ef) return DoubtfulEnd<A, B, C, D, E>(p, q, end, c, v);
        q += 64;
        if (q >= limit) break;
        prev = v;
      }
    }
    if (q == end && q == p) return q;
    __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), unsigned(end - q)), q);
    // A short run of ASCII needs only its stops, the zeros after it among them.
    if (q == p && !_mm512_movepi8_mask(v)) {
      constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
      return q + __builtin_ctzll(_mm512_test_epi8_mask(Lookup(Row(kStops.low), v),
                                                       Lookup(Row(kStops.high), HighNibbles(v))));
    }
    return N::RunEnd(p, q + __builtin_ctzll(Exact(CheckAfter<A, B, C, D, E>(Before(p, q), v), v)));
  }
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline, SPRAX_AVX512]] static const char *Utf8RunOn(const char *p, const char *q,
                                                               const char *end) {
    return Utf8Run<A, B, C, D, E>(p, q, end);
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

  // The window of up to 64 units, narrowed to bytes as Sse2::Narrowed
  // narrows them (the in-lane pack leaves the quarters of each source in
  // the order 0, 2, 4, 6 of the result, the second's in 1, 3, 5, 7).
  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX512, gnu::noinline]] static TagWindowMasks ReadTagWindow(const char *p, long blocks,
                                                                      bool) {
    uint64_t in = WindowUnits(blocks);
    __m512i a = _mm512_maskz_loadu_epi16(__mmask32(in), p);
    __m512i c = _mm512_maskz_loadu_epi16(__mmask32(in >> 32), p + 64);
    if (kBigEndian) {
      a = Swapped(a);
      c = Swapped(c);
    }
    // Zero-masked, as in Utf8PlainRunsAvx512::CheckAfter.
    __m512i v = _mm512_maskz_permutexvar_epi64(
        __mmask8(~0u), _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), _mm512_packus_epi16(a, c));
    TagClasses t = TagClassesOf(v, in);
    return {t.name, t.stop, blocks};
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
