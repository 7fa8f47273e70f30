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

  // Not zero at the bytes from `at` on that a lead one, two or three
  // bytes before them may take: a lead from C0, from E0 or from F0.
  [[gnu::always_inline, SPRAX_AVX2]] static __m256i Taken(const char *at) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu8(Load(at - 1), Bytes(0xBF)),
                                           _mm256_subs_epu8(Load(at - 2), Bytes(0xDF))),
                           _mm256_subs_epu8(Load(at - 3), Bytes(0xEF)));
  }
  // The LFs of the `blocks` blocks from q, counted in the registers, or
  // false where the blocks hold a CR that breaks lines or a break that a
  // lead up to three bytes before it may take into its character (the
  // leads that MayHide looks for): those the block-by-block count tells
  // apart. The three bytes before q are in the range. Blocks with no byte
  // from 0x80 up from three before them on, or with no LF, look for no
  // leads.
  [[SPRAX_AVX2]] static bool CountLines(bool crBreaks, const char *q, long blocks,
                                        uint64_t *lines) {
    const __m256i lf = Bytes('\n'), cr = Bytes('\r'), top = Bytes(0x80);
    __m256i total = _mm256_setzero_si256();
    while (blocks > 0) {
      // Each lane counts at most two LFs a block, so 127 blocks fit a byte.
      long chunk = blocks < 127 ? blocks : 127;
      blocks -= chunk;
      __m256i count = _mm256_setzero_si256();
      for (; chunk > 0; --chunk, q += 64) {
        __m256i a = Load(q), b = Load(q + 32), before = Load(q - 3);
        __m256i la = _mm256_cmpeq_epi8(a, lf), lb = _mm256_cmpeq_epi8(b, lf);
        count = _mm256_sub_epi8(_mm256_sub_epi8(count, la), lb);
        __m256i doubt = crBreaks
                            ? _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr))
                            : _mm256_setzero_si256();
        __m256i breaks = _mm256_or_si256(la, lb);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), before), top) &&
            !_mm256_testz_si256(breaks, breaks)) {
          doubt = _mm256_or_si256(doubt, _mm256_or_si256(_mm256_and_si256(Taken(q), la),
                                                         _mm256_and_si256(Taken(q + 32), lb)));
        }
        if (!_mm256_testz_si256(doubt, doubt)) return false;
      }
      total = _mm256_add_epi64(total, _mm256_sad_epu8(count, _mm256_setzero_si256()));
    }
    __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    *lines = uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_extract_epi64(sum, 1));
    return true;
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

  // As Avx2Breaks::CountLines, by masks.
  [[SPRAX_AVX512]] static bool CountLines(bool crBreaks, const char *q, long blocks,
                                          uint64_t *lines) {
    const __m512i lf = Bytes('\n'), cr = Bytes('\r'), top = Bytes(0x80);
    const __m512i two = Bytes(0xBF), three = Bytes(0xDF), four = Bytes(0xEF);
    uint64_t n = 0;
    for (; blocks > 0; --blocks, q += 64) {
      __m512i v = Load(q);
      uint64_t breaks = _mm512_cmpeq_epi8_mask(v, lf);
      uint64_t doubt = crBreaks ? _mm512_cmpeq_epi8_mask(v, cr) : 0;
      if (_mm512_test_epi8_mask(_mm512_or_si512(v, Load(q - 3)), top) && breaks) {
        __m512i taken = _mm512_ternarylogic_epi32(_mm512_subs_epu8(Load(q - 1), two),
                                                  _mm512_subs_epu8(Load(q - 2), three),
                                                  _mm512_subs_epu8(Load(q - 3), four), 0xFE);
        doubt |= _mm512_test_epi8_mask(taken, taken) & breaks;
      }
      if (doubt) return false;
      n += uint64_t(_mm_popcnt_u64(breaks));
    }
    *lines = n;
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
