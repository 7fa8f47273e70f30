// The forms of the block scans that a process can run on. The build targets
// baseline x86-64, so SSE2 is what plain_runs.h picks at compile time; the
// wider forms are built beside it with function-level target attributes,
// and encodings.cpp builds the UTF-8 and UTF-16 records once per form and
// hands out those of one form, chosen once per process from the
// processor's features. Since the tokenizers are entered through a record
// anyway, the choice costs the hot loops nothing.
#ifndef SPRAX_TOKENIZER_BLOCK_FORMS_H
#define SPRAX_TOKENIZER_BLOCK_FORMS_H

#include "tokenizer/helpers.h"
#include "tokenizer/plain_runs.h"
#include "tokenizer/plain_runs_avx512.h"

namespace sprax {

#if defined(__x86_64__) && defined(__SSE2__)
// The line breaks of 64 units for the wide forms, as Helpers<F> reads them
// with SSE2 (ReadBreakBlock, BreakBits); the columns of the last line are
// the policies' ReadUnitBlock.
template <class F, int kUnit = F::kUnit>
struct Avx2Breaks;

template <class F>
struct Avx2Breaks<F, 1> : Avx2Bytes {
  [[SPRAX_AVX2]] static uint64_t Both(uint32_t lo, uint32_t hi) {
    return uint64_t(lo) | uint64_t(hi) << 32;
  }
  [[SPRAX_AVX2]] static void ReadBreakBlock(bool crBreaks, const char *p, BreakBlock *b) {
    __m256i v0 = Load(p), v1 = Load(p + 32);
    b->lf = Both(Equal(v0, '\n'), Equal(v1, '\n'));
    b->lead = Both(Mask(v0), Mask(v1));
    // Without a test for blocks with no CR: it would cost more than it saves.
    b->cr = crBreaks ? Both(Equal(v0, '\r'), Equal(v1, '\r')) : 0;
  }
  [[SPRAX_AVX2]] static uint64_t BreakBits(bool crBreaks, const char *p) {
    __m256i v0 = Load(p), v1 = Load(p + 32);
    __m256i m0 = _mm256_cmpeq_epi8(v0, Bytes('\n')), m1 = _mm256_cmpeq_epi8(v1, Bytes('\n'));
    if (crBreaks) {
      m0 = _mm256_or_si256(m0, _mm256_cmpeq_epi8(v0, Bytes('\r')));
      m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(v1, Bytes('\r')));
    }
    return Both(Mask(m0), Mask(m1));
  }
  [[SPRAX_AVX2]] static int CountBits(uint64_t x) { return int(_mm_popcnt_u64(x)); }

  // The LFs of the `blocks` blocks from q, counted in the registers, or
  // false where the blocks hold a CR that breaks lines or a LF that a lead
  // up to three bytes before it may take into its character (the leads that
  // MayHide looks for): those the block-by-block count tells apart. The
  // three bytes before q are in the range.
  //
  // A lead one, two or three bytes before a LF may take it from C0, E0 or
  // F0 up: raised by 0x30, 0x10 and nothing (saturating), each of those is
  // at least F0, so the largest of the three bytes so raised tells for each
  // LF at once. Every block is tested so, with no test first for bytes from
  // 0x80 up (on text nearly every block has them, and markup gains nothing
  // by the branch). The doubts are gathered over a stretch of blocks and
  // looked at once at its end: a stretch with one counts for nothing, so
  // reading on to its end costs only time.
  [[SPRAX_AVX2]] static bool CountLines(bool crBreaks, const char *q, long blocks,
                                        uint64_t *lines) {
    __m256i total = _mm256_setzero_si256();
    while (blocks > 0) {
      // Each lane counts at most two LFs a block, so 127 blocks fit a byte;
      // four blocks a step, after the one to three left over.
      long chunk = blocks < 124 ? blocks : 124;
      blocks -= chunk;
      __m256i count = _mm256_setzero_si256(), doubt = _mm256_setzero_si256();
      for (; chunk & 3; --chunk, q += 64) {
        CountHalf(crBreaks, q, &count, &doubt);
        CountHalf(crBreaks, q + 32, &count, &doubt);
      }
      for (const char *end = q + chunk * 64; q != end; q += 256) {
        for (int h = 0; h < 256; h += 32) CountHalf(crBreaks, q + h, &count, &doubt);
      }
      if (!_mm256_testz_si256(_mm256_subs_epu8(doubt, Bytes(0xEF)), Bytes(-1))) return false;
      total = _mm256_add_epi64(total, _mm256_sad_epu8(count, _mm256_setzero_si256()));
    }
    __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    *lines = uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_extract_epi64(sum, 1));
    return true;
  }
  // The LFs of the 32 bytes at `at` into count (each as minus one), and
  // into doubt, where it is at least F0, each LF a lead may take and each
  // CR that breaks lines.
  [[gnu::always_inline, SPRAX_AVX2]] static void CountHalf(bool crBreaks, const char *at,
                                                          __m256i *count, __m256i *doubt) {
    const __m256i lf = Bytes('\n'), cr = Bytes('\r');
    __m256i l = _mm256_cmpeq_epi8(Load(at), lf);
    *count = _mm256_sub_epi8(*count, l);
    __m256i before = _mm256_max_epu8(_mm256_max_epu8(_mm256_adds_epu8(Load(at - 1), Bytes(0x30)),
                                                     _mm256_adds_epu8(Load(at - 2), Bytes(0x10))),
                                     Load(at - 3));
    *doubt = _mm256_max_epu8(*doubt, _mm256_and_si256(before, l));
    if (crBreaks) *doubt = _mm256_or_si256(*doubt, _mm256_cmpeq_epi8(Load(at), cr));
  }
};

// UTF-16: the units compared as they lie in memory, against constants in
// the same byte order, so that big-endian text needs no swapping.
template <class F>
struct Avx2Breaks<F, 2> : Avx2Bytes {
  static constexpr unsigned kLf = Helpers<F>::Unit16(0x000A), kCr = Helpers<F>::Unit16(0x000D);
  static constexpr unsigned kTop = Helpers<F>::Unit16(0xFC00);
  static constexpr unsigned kHighSurrogate = Helpers<F>::Unit16(0xD800);
  // Two vectors of sixteen 16-bit answers as one mask of 32 units: the
  // in-lane pack leaves the quarters in the order 0, 2, 1, 3.
  [[SPRAX_AVX2]] static uint64_t UnitMask(__m256i a, __m256i c) {
    return Mask(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, c), 0xD8));
  }
  [[SPRAX_AVX2]] static __m256i Is(__m256i v, unsigned u) {
    return _mm256_cmpeq_epi16(v, Units(int(u)));
  }
  [[SPRAX_AVX2]] static __m256i IsLead(__m256i v) {
    return Is(_mm256_and_si256(v, Units(int(kTop))), kHighSurrogate);
  }
  [[SPRAX_AVX2]] static void ReadBreakBlock(bool crBreaks, const char *p, BreakBlock *b) {
    __m256i v0 = Load(p), v1 = Load(p + 32), v2 = Load(p + 64), v3 = Load(p + 96);
    b->lf = UnitMask(Is(v0, kLf), Is(v1, kLf)) | UnitMask(Is(v2, kLf), Is(v3, kLf)) << 32;
    __m256i l0 = IsLead(v0), l1 = IsLead(v1), l2 = IsLead(v2), l3 = IsLead(v3);
    __m256i leads = _mm256_or_si256(_mm256_or_si256(l0, l1), _mm256_or_si256(l2, l3));
    // Surrogates are rare in most UTF-16 text: one test shows there are none.
    b->lead = _mm256_testz_si256(leads, leads) ? 0 : UnitMask(l0, l1) | UnitMask(l2, l3) << 32;
    b->cr = crBreaks ? UnitMask(Is(v0, kCr), Is(v1, kCr)) | UnitMask(Is(v2, kCr), Is(v3, kCr)) << 32
                     : 0;
  }
  [[SPRAX_AVX2]] static uint64_t BreakBits(bool crBreaks, const char *p) {
    uint64_t breaks = 0;
    for (int i = 0; i < 2; ++i) {
      __m256i a = Load(p + 64 * i), c = Load(p + 64 * i + 32);
      __m256i ma = Is(a, kLf), mc = Is(c, kLf);
      if (crBreaks) {
        ma = _mm256_or_si256(ma, Is(a, kCr));
        mc = _mm256_or_si256(mc, Is(c, kCr));
      }
      breaks |= UnitMask(ma, mc) << 32 * i;
    }
    return breaks;
  }
  [[SPRAX_AVX2]] static int CountBits(uint64_t x) { return int(_mm_popcnt_u64(x)); }
};

// AVX-512: compares that give their masks directly.
template <class F, int kUnit = F::kUnit>
struct Avx512Breaks;

template <class F>
struct Avx512Breaks<F, 1> : Avx512Bytes {
  [[SPRAX_AVX512]] static void ReadBreakBlock(bool crBreaks, const char *p, BreakBlock *b) {
    __m512i v = Load(p);
    b->lf = Equal(v, '\n');
    b->cr = crBreaks ? Equal(v, '\r') : 0;
    b->lead = _mm512_movepi8_mask(v);
  }
  [[SPRAX_AVX512]] static uint64_t BreakBits(bool crBreaks, const char *p) {
    __m512i v = Load(p);
    return Equal(v, '\n') | (crBreaks ? Equal(v, '\r') : 0);
  }
  [[SPRAX_AVX512]] static int CountBits(uint64_t x) { return int(_mm_popcnt_u64(x)); }

  // As Avx2Breaks::CountLines, by masks: each LF narrowed to those that no
  // lead one, two or three bytes before it may take, and both counted, each
  // lane of a counter by one at most for each block; a CR that breaks lines
  // counts among the LFs and never among the sure ones, so any doubt leaves
  // the two counters apart.
  [[gnu::always_inline, SPRAX_AVX512]] static void CountBlock(bool crBreaks, const char *q,
                                                             __m512i *all, __m512i *sure) {
    const __m512i lf = Bytes('\n'), cr = Bytes('\r'), minus = Bytes(-1);
    __mmask64 breaks = _mm512_cmpeq_epi8_mask(lf, Load(q));
    __mmask64 clear = _mm512_mask_cmpgt_epu8_mask(breaks, Bytes(0xC0), Load(q - 1));
    clear = _mm512_mask_cmpgt_epu8_mask(clear, Bytes(0xE0), Load(q - 2));
    clear = _mm512_mask_cmpgt_epu8_mask(clear, Bytes(0xF0), Load(q - 3));
    if (crBreaks) breaks |= _mm512_cmpeq_epi8_mask(cr, Load(q));
    *all = _mm512_mask_sub_epi8(*all, breaks, *all, minus);
    *sure = _mm512_mask_sub_epi8(*sure, clear, *sure, minus);
  }
  [[SPRAX_AVX512]] static bool CountLines(bool crBreaks, const char *q, long blocks,
                                          uint64_t *lines) {
    __m512i total = _mm512_setzero_si512();
    while (blocks > 0) {
      // At most one a block in each lane of each counter: 254 blocks fit a
      // byte, two a step after an odd one.
      long chunk = blocks < 254 ? blocks : 254;
      blocks -= chunk;
      __m512i all = _mm512_setzero_si512(), sure = _mm512_setzero_si512();
      if (chunk & 1) {
        CountBlock(crBreaks, q, &all, &sure);
        q += 64;
      }
      for (const char *end = q + (chunk & ~1L) * 64; q != end; q += 128) {
        CountBlock(crBreaks, q, &all, &sure);
        CountBlock(crBreaks, q + 64, &all, &sure);
        // Keeps each counter in one register: without it GCC copies both
        // back and forth around each masked subtraction.
        asm("" : "+v"(all), "+v"(sure));
      }
      if (_mm512_cmpneq_epi8_mask(all, sure)) return false;
      total = _mm512_add_epi64(total, _mm512_sad_epu8(all, _mm512_setzero_si512()));
    }
    alignas(64) uint64_t parts[8];
    _mm512_store_si512(parts, total);
    *lines = parts[0] + parts[1] + parts[2] + parts[3] + parts[4] + parts[5] + parts[6] + parts[7];
    return true;
  }
};

template <class F>
struct Avx512Breaks<F, 2> : Avx512Bytes {
  static constexpr unsigned kLf = Helpers<F>::Unit16(0x000A), kCr = Helpers<F>::Unit16(0x000D);
  static constexpr unsigned kTop = Helpers<F>::Unit16(0xFC00);
  static constexpr unsigned kHighSurrogate = Helpers<F>::Unit16(0xD800);
  [[SPRAX_AVX512]] static uint64_t Is(__m512i a, __m512i c, unsigned u) {
    return uint64_t(_mm512_cmpeq_epi16_mask(a, Units(int(u)))) |
           uint64_t(_mm512_cmpeq_epi16_mask(c, Units(int(u)))) << 32;
  }
  [[SPRAX_AVX512]] static void ReadBreakBlock(bool crBreaks, const char *p, BreakBlock *b) {
    __m512i a = Load(p), c = Load(p + 64);
    b->lf = Is(a, c, kLf);
    b->cr = crBreaks ? Is(a, c, kCr) : 0;
    __m512i top = Units(int(kTop));
    b->lead = Is(_mm512_and_si512(a, top), _mm512_and_si512(c, top), kHighSurrogate);
  }
  [[SPRAX_AVX512]] static uint64_t BreakBits(bool crBreaks, const char *p) {
    __m512i a = Load(p), c = Load(p + 64);
    return Is(a, c, kLf) | (crBreaks ? Is(a, c, kCr) : 0);
  }
  [[SPRAX_AVX512]] static int CountBits(uint64_t x) { return int(_mm_popcnt_u64(x)); }
};

// Positions over blocks: breaks read by the form's own registers, the
// columns of the last line by the policy Runs.
template <class F, class Runs>
[[SPRAX_AVX2]] void AdvancePositionAvx2(const Encoding *enc, const char *p, const char *end,
                                        TextPosition *pos) {
  BlockPositions<F>::template Advance<Avx2Breaks<F>, Runs>(enc, p, end, pos);
}
template <class F, class Runs>
[[SPRAX_AVX512]] void AdvancePositionAvx512(const Encoding *enc, const char *p, const char *end,
                                            TextPosition *pos) {
  BlockPositions<F>::template Advance<Avx512Breaks<F>, Runs>(enc, p, end, pos);
}

// The wide policies of the families that have them, for the tests that
// hold each to the reference, in either edition's families.
template <class F>
struct WideForms;
template <class Names>
struct WideForms<OneByteFamily<Utf8TestsOf<Names>>> {
  using Avx2 = Utf8PlainRunsAvx2;
  using Avx512 = Utf8PlainRunsAvx512;
};
template <bool kBigEndian, class Names>
struct WideForms<Utf16Family<kBigEndian, Names>> {
  using Avx2 = Utf16PlainRunsAvx2<kBigEndian>;
  using Avx512 = Utf16PlainRunsAvx512<kBigEndian>;
};
#endif

}  // namespace sprax

#endif
