// The plain-run policies of AVX2: thirty-two bytes a block, for UTF-8 and
// for UTF-16 (sixteen units). The build targets baseline x86-64, so every
// function here that uses the wider registers carries its own target
// attribute and is entered only when the processor has them (the choice is
// encodings.cpp's). Those functions cannot be inlined into the baseline
// bodies that call them: each long run costs one direct call, while the
// short runs (FirstBlockStop) and the element names of tags stay with SSE2,
// whose sixteen-unit blocks they are shaped for and which inline. A start
// tag's attribute window (TagBlocks) is one call (ReadTagWindow), which
// classifies its blocks two at a time. Answers are exactly those of the
// SSE2 policies and the reference (plain_runs.h).
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_AVX2_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_AVX2_H

#include <cstdint>

#include "tokenizer/helpers.h"
#include "tokenizer/plain_runs_sse2.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#define SPRAX_AVX2 gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")

namespace sprax {

// The bytes the tag classification compares with, thirty-two of each in
// memory: the compares take them from there, where GCC would otherwise
// broadcast each from a register at every call.
struct alignas(32) ByteRow {
  char b[32];
};
constexpr ByteRow TagRowOf(int c) {
  ByteRow r{};
  for (char &x : r.b) x = char(c);
  return r;
}
enum TagRowIndex {
  kRow20,
  kRowLess,
  kRowAmp,
  kRowQuote,
  kRowGreater,
  kRowSlash,
  kRowUnder,
  kRowLetterBias,
  kRowLetterTop,
  kRowPunctBias,
  kRowPunctTop,
  kRows
};
inline constexpr ByteRow kTagRows[kRows] = {
    TagRowOf(0x20),
    TagRowOf('<'),
    TagRowOf('&'),
    TagRowOf('"'),
    TagRowOf('>'),
    TagRowOf('/'),
    TagRowOf('_'),
    TagRowOf(0x80 - 'a'),
    TagRowOf(26 - 128),
    TagRowOf(0x80 - '-'),
    TagRowOf(':' - '-' + 1 - 128),
};

// Compares over thirty-two bytes. No lambdas: GCC gives a lambda the
// baseline target whatever its enclosing function has.
struct Avx2Bytes {
  [[SPRAX_AVX2]] static uint32_t Mask(__m256i m) { return uint32_t(_mm256_movemask_epi8(m)); }
  [[SPRAX_AVX2]] static __m256i Bytes(int b) { return _mm256_set1_epi8(char(b)); }
  [[SPRAX_AVX2]] static __m256i Units(int u) { return _mm256_set1_epi16(short(u)); }
  [[SPRAX_AVX2]] static __m256i Load(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  // Bytes of v at least b, for b from 0x80 up: signed, so no ASCII byte is.
  [[SPRAX_AVX2]] static uint32_t AtLeast(__m256i v, int b) {
    return Mask(_mm256_cmpgt_epi8(v, Bytes(b - 1)));
  }
  [[SPRAX_AVX2]] static uint32_t Below(__m256i v, int b) {
    return Mask(_mm256_cmpgt_epi8(Bytes(b), v));
  }
  [[SPRAX_AVX2]] static uint32_t Equal(__m256i v, int b) {
    return Mask(_mm256_cmpeq_epi8(v, Bytes(b)));
  }
  // The ASCII name characters, as Sse2Bytes::NameLanes has them.
  [[SPRAX_AVX2]] static __m256i NameLanes(__m256i v) {
    __m256i letter = _mm256_cmpgt_epi8(
        Bytes(26 - 128), _mm256_add_epi8(_mm256_or_si256(v, Bytes(0x20)), Bytes(0x80 - 'a')));
    __m256i punct = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(v, Bytes('/')),
        _mm256_cmpgt_epi8(Bytes(':' - '-' + 1 - 128), _mm256_add_epi8(v, Bytes(0x80 - '-'))));
    return _mm256_or_si256(_mm256_or_si256(letter, punct), _mm256_cmpeq_epi8(v, Bytes('_')));
  }
  [[SPRAX_AVX2]] static __m256i Swapped(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
  }

  // The masks of up to four sixteen-unit blocks of a start tag, as
  // TagBlocks::FillWindow gathers them from ReadTagBlock: one call for the
  // whole window, whose blocks are classified two at a time, in place of
  // four inlined SSE2 classifications. Block gives the 32 units at a block
  // pair as bytes, Half the sixteen of a single block.
  // The rows where GCC cannot see their values, so that it reads them.
  static const ByteRow *TagRows() {
    const ByteRow *rows = kTagRows;
    asm("" : "+r"(rows));
    return rows;
  }
  [[SPRAX_AVX2]] static __m256i Row32(const ByteRow *rows, int i) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(rows[i].b));
  }
  [[SPRAX_AVX2]] static __m128i Row16(const ByteRow *rows, int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(rows[i].b));
  }
  // NameLanes and the dq stops (Sse2Bytes::TagBlockBits) over 32 bytes and
  // over 16, from the rows.
  [[SPRAX_AVX2]] static __m256i TagNameLanes(__m256i v, const ByteRow *rows) {
    __m256i letter = _mm256_cmpgt_epi8(
        Row32(rows, kRowLetterTop),
        _mm256_add_epi8(_mm256_or_si256(v, Row32(rows, kRow20)), Row32(rows, kRowLetterBias)));
    __m256i punct =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(v, Row32(rows, kRowSlash)),
                            _mm256_cmpgt_epi8(Row32(rows, kRowPunctTop),
                                              _mm256_add_epi8(v, Row32(rows, kRowPunctBias))));
    return _mm256_or_si256(_mm256_or_si256(letter, punct),
                           _mm256_cmpeq_epi8(v, Row32(rows, kRowUnder)));
  }
  [[SPRAX_AVX2]] static __m256i TagStops(__m256i v, const ByteRow *rows) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(Row32(rows, kRow20), v),
                                           _mm256_cmpeq_epi8(v, Row32(rows, kRowLess))),
                           _mm256_or_si256(_mm256_cmpeq_epi8(v, Row32(rows, kRowAmp)),
                                           _mm256_cmpeq_epi8(v, Row32(rows, kRowQuote))));
  }
  [[SPRAX_AVX2]] static __m128i TagNameLanes16(__m128i v, const ByteRow *rows) {
    __m128i letter = _mm_cmpgt_epi8(
        Row16(rows, kRowLetterTop),
        _mm_add_epi8(_mm_or_si128(v, Row16(rows, kRow20)), Row16(rows, kRowLetterBias)));
    __m128i punct = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, Row16(rows, kRowSlash)),
        _mm_cmpgt_epi8(Row16(rows, kRowPunctTop), _mm_add_epi8(v, Row16(rows, kRowPunctBias))));
    return _mm_or_si128(_mm_or_si128(letter, punct), _mm_cmpeq_epi8(v, Row16(rows, kRowUnder)));
  }
  [[SPRAX_AVX2]] static __m128i TagStops16(__m128i v, const ByteRow *rows) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(Row16(rows, kRow20), v),
                                     _mm_cmpeq_epi8(v, Row16(rows, kRowLess))),
                        _mm_or_si128(_mm_cmpeq_epi8(v, Row16(rows, kRowAmp)),
                                     _mm_cmpeq_epi8(v, Row16(rows, kRowQuote))));
  }

  template <class Block, class Half>
  [[SPRAX_AVX2]] static TagWindowMasks TagWindowOf(const char *p, long blocks, bool toGreater,
                                                   int unit, Block block, Half half) {
    const ByteRow *rows = TagRows();
    if (blocks < 2) {
      __m128i v = half(p);
      return {uint64_t(_mm_movemask_epi8(TagNameLanes16(v, rows))),
              uint64_t(_mm_movemask_epi8(TagStops16(v, rows))), 1};
    }
    __m256i v = block(p);
    uint64_t name = Mask(TagNameLanes(v, rows)), dq = Mask(TagStops(v, rows));
    uint32_t greater = toGreater ? Mask(_mm256_cmpeq_epi8(v, Row32(rows, kRowGreater))) : 0;
    // A block with a ">" ends the window.
    if (greater & 0xFFFF) return {name & 0xFFFF, dq & 0xFFFF, 1};
    if (greater || blocks == 2) return {name, dq, 2};
    if (blocks == 3) {
      rows = TagRows();
      __m128i w = half(p + 32 * unit);
      return {name | uint64_t(_mm_movemask_epi8(TagNameLanes16(w, rows))) << 32,
              dq | uint64_t(_mm_movemask_epi8(TagStops16(w, rows))) << 32, 3};
    }
    // Read the rows again rather than keep them in registers for a block
    // pair that most tags never reach.
    rows = TagRows();
    v = block(p + 32 * unit);
    uint64_t name2 = Mask(TagNameLanes(v, rows)), dq2 = Mask(TagStops(v, rows));
    greater = toGreater ? Mask(_mm256_cmpeq_epi8(v, Row32(rows, kRowGreater))) : 0;
    if (greater & 0xFFFF) return {name | (name2 & 0xFFFF) << 32, dq | (dq2 & 0xFFFF) << 32, 3};
    return {name | name2 << 32, dq | dq2 << 32, 4};
  }
};

// UTF-8, thirty-two bytes at a time, with the test of Utf8PlainRunsSse2 on
// masks twice as wide.
struct Utf8PlainRunsAvx2 : Utf8PlainRunsSse2, Avx2Bytes {
  using Avx2Bytes::Bytes;
  using Avx2Bytes::Mask;
  using Avx2Bytes::NameLanes;
  using Utf8PlainRunsSse2::ApostropheBits;
  using Utf8PlainRunsSse2::FirstBlockStop;
  using Utf8PlainRunsSse2::NameBits;
  using Utf8PlainRunsSse2::ReadTagBlock;

  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX2, gnu::noinline]] static void ReadTagWindow(const char *p, long blocks,
                                                          bool toGreater, TagWindowBits *w) {
    TagWindowMasks m = TagWindowOf(p, blocks, toGreater, 1, Loaded, LoadedHalf);
    *w = {~m.name, m.dq, m.blocks * 16};
  }
  [[SPRAX_AVX2]] static __m256i Loaded(const char *p) { return Load(p); }
  [[SPRAX_AVX2]] static __m128i LoadedHalf(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX2]] static __m256i Doubt(__m256i v) {
    constexpr bool kTabStops = A == '\t' || B == '\t' || C == '\t' || D == '\t' || E == '\t';
    __m256i doubt = _mm256_cmpgt_epi8(Bytes(0x20), v);
    if (!kTabStops) doubt = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, Bytes('\t')), doubt);
    if (A != '\t') doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi8(v, Bytes(A)));
    if (B != A && B != '\t') doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi8(v, Bytes(B)));
    if (C != A && C != '\t') doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi8(v, Bytes(C)));
    if (D != A && D != '\t') doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi8(v, Bytes(D)));
    if (E != A && E != '\t') doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi8(v, Bytes(E)));
    return doubt;
  }

  // How many of the 32 bytes at v are proven plain, where some are from
  // 0x80 up; as Utf8PlainRunsSse2::ProvenCharacters.
  [[SPRAX_AVX2]] static int ProvenCharacters(__m256i v, uint64_t ascii, uint64_t high) {
    uint64_t lead = AtLeast(v, 0xC0) & high;
    uint64_t trail = high & ~lead;
    uint64_t fromC2 = AtLeast(v, 0xC2) & high, fromE0 = AtLeast(v, 0xE0) & high;
    uint64_t fromF0 = fromE0 ? AtLeast(v, 0xF0) & high : 0;
    uint64_t fromF5 = fromF0 ? AtLeast(v, 0xF5) & high : 0;
    uint64_t lead2 = fromC2 & ~fromE0;
    uint64_t lead3 = fromE0 & ~fromF0;
    uint64_t lead4 = fromF0 & ~fromF5;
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
    constexpr uint64_t kLast = uint64_t(1) << 31;
    uint64_t cut = (lead2 & kLast) | (lead3 & (3 * kLast / 2)) | (lead4 & (7 * kLast / 4));
    uint64_t problem = ((trail ^ wanted) | bad | ascii | cut) & 0xFFFFFFFFu;
    if (!problem) return 32;
    int first = __builtin_ctzll(problem);
    uint64_t boundaries = ~trail & ~wanted & ((uint64_t(2) << first) - 1);
    return boundaries ? 63 - __builtin_clzll(boundaries) : 0;
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX2]] static const char *Skip(const char *p, const char *end) {
    while (end - p >= 32) {
      __m256i v = Load(p);
      uint32_t m = Mask(Doubt<A, B, C, D, E>(v));
      if (!m) {
        p += 32;
        continue;
      }
      uint32_t high = Mask(v);
      if (!high) return p + __builtin_ctz(m);
      int n = ProvenCharacters(v, m & ~high, high);
      p += n;
      if (n < 32) return p;
    }
    return Utf8PlainRunsSse2::Skip<A, B, C, D, E>(p, end);
  }

  [[gnu::noinline, SPRAX_AVX2]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 32) {
      uint32_t other = ~Mask(NameLanes(Load(p)));
      if (other) return p + __builtin_ctz(other);
      p += 32;
    }
    return Utf8PlainRunsSse2::SkipLongName(p, end);
  }

  // The UnitBlock of the 64 bytes at p, as Helpers::ReadUnitBlock gives it;
  // false where only the sequential count is right.
  [[SPRAX_AVX2]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    __m256i v0 = Load(p), v1 = Load(p + 32);
    auto both = [](uint32_t lo, uint32_t hi) { return uint64_t(lo) | uint64_t(hi) << 32; };
    b->lf = both(Equal(v0, '\n'), Equal(v1, '\n'));
    b->cr = crBreaks ? both(Equal(v0, '\r'), Equal(v1, '\r')) : 0;
    b->inner = 0;
    b->carry = 0;
    uint64_t high = both(Mask(v0), Mask(v1));
    if (!high) return true;
    uint64_t lead = both(AtLeast(v0, 0xC0), AtLeast(v1, 0xC0)) & high;
    if (!lead) return true;
    uint64_t lead34 = both(AtLeast(v0, 0xE0), AtLeast(v1, 0xE0)) & high, lead4 = 0;
    if (lead34) {
      lead4 = both(AtLeast(v0, 0xF0), AtLeast(v1, 0xF0)) & high;
      if (lead4) {
        uint64_t fromF5 = both(AtLeast(v0, 0xF5), AtLeast(v1, 0xF5)) & high;
        lead &= ~fromF5;
        lead34 &= ~fromF5;
        lead4 &= ~fromF5;
      }
    }
    return TakeUtf8Leads(lead, lead34, lead4, b);
  }
};

// UTF-16, sixteen units at a time, as Utf16PlainRunsSse2.
template <bool kBigEndian>
struct Utf16PlainRunsAvx2 : Utf16PlainRunsSse2<kBigEndian>, Avx2Bytes {
  using Sse2 = Utf16PlainRunsSse2<kBigEndian>;
  using Avx2Bytes::Mask;
  using Avx2Bytes::Units;
  using Sse2::ApostropheBits;
  using Sse2::FirstBlockStop;
  using Sse2::NameBits;
  using Sse2::ReadTagBlock;

  [[SPRAX_AVX2]] static __m256i LoadUnits(const char *p) {
    __m256i v = Load(p);
    return kBigEndian ? Swapped(v) : v;
  }

  // Thirty-two units as bytes, as Sse2::Narrowed makes sixteen.
  [[SPRAX_AVX2]] static __m256i NarrowedPair(const char *p) {
    __m256i packed = _mm256_packus_epi16(LoadUnits(p), LoadUnits(p + 32));
    return _mm256_permute4x64_epi64(packed, 0xD8);
  }
  [[SPRAX_AVX2]] static __m128i NarrowedHalf(const char *p) { return Sse2::Narrowed(p); }

  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX2, gnu::noinline]] static TagWindowMasks ReadTagWindow(const char *p, long blocks,
                                                                    bool toGreater) {
    return TagWindowOf(p, blocks, toGreater, 2, NarrowedPair, NarrowedHalf);
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX2]] static const char *Skip(const char *p, const char *end) {
    while (end - p >= 32) {
      __m256i v = LoadUnits(p);
      __m256i narrow =
          _mm256_cmpeq_epi16(_mm256_and_si256(v, Units(0xFF00)), _mm256_setzero_si256());
      __m256i control =
          _mm256_and_si256(narrow, _mm256_andnot_si256(_mm256_cmpeq_epi16(v, Units('\t')),
                                                       _mm256_cmpgt_epi16(Units(0x20), v)));
      __m256i doubt = _mm256_or_si256(control, _mm256_cmpeq_epi16(v, Units(A)));
      if (B != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(B)));
      if (C != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(C)));
      if (D != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(D)));
      if (E != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(E)));
      __m256i surrogate = _mm256_cmpeq_epi16(_mm256_and_si256(v, Units(0xF800)), Units(0xD800));
      __m256i nonChar = _mm256_cmpeq_epi16(_mm256_or_si256(v, Units(1)), Units(0xFFFF));
      doubt = _mm256_or_si256(doubt, _mm256_or_si256(surrogate, nonChar));
      uint32_t m = Mask(doubt);
      if (!m) {
        p += 32;
        continue;
      }
      return p + __builtin_ctz(m);
    }
    return Sse2::template Skip<A, B, C, D, E>(p, end);
  }

  // The ASCII name units, as Sse2Bytes::AsciiNameLanes<2>.
  [[SPRAX_AVX2]] static __m256i NameUnits(__m256i v) {
    __m256i lower = _mm256_or_si256(v, Units(0x20));
    __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi16(lower, Units('a' - 1)),
                                      _mm256_cmpgt_epi16(Units('z' + 1), lower));
    __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi16(v, Units('0' - 1)),
                                     _mm256_cmpgt_epi16(Units('9' + 1), v));
    __m256i punct = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(v, Units('-')), _mm256_cmpeq_epi16(v, Units('.'))),
        _mm256_or_si256(_mm256_cmpeq_epi16(v, Units('_')), _mm256_cmpeq_epi16(v, Units(':'))));
    return _mm256_or_si256(_mm256_or_si256(letter, digit), punct);
  }

  [[gnu::noinline, SPRAX_AVX2]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 32) {
      uint32_t other = ~Mask(NameUnits(LoadUnits(p)));
      if (other) return p + __builtin_ctz(other);
      p += 32;
    }
    return Sse2::SkipLongName(p, end);
  }

  // Two vectors of sixteen 16-bit answers as one mask of 32 units: the
  // in-lane pack leaves the quarters in the order 0, 2, 1, 3.
  [[SPRAX_AVX2]] static uint32_t UnitMask(__m256i a, __m256i c) {
    return Mask(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, c), 0xD8));
  }

  // The UnitBlock of the 64 units at p, as Helpers::ReadUnitBlock.
  [[SPRAX_AVX2]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    uint64_t lf = 0, cr = 0, high = 0;
    for (int i = 0; i < 2; ++i) {
      __m256i a = LoadUnits(p + 64 * i), c = LoadUnits(p + 64 * i + 32);
      lf |=
          uint64_t(UnitMask(_mm256_cmpeq_epi16(a, Units('\n')), _mm256_cmpeq_epi16(c, Units('\n'))))
          << 32 * i;
      cr |=
          uint64_t(UnitMask(_mm256_cmpeq_epi16(a, Units('\r')), _mm256_cmpeq_epi16(c, Units('\r'))))
          << 32 * i;
      __m256i top = Units(0xFC00), highSurrogate = Units(0xD800);
      high |= uint64_t(UnitMask(_mm256_cmpeq_epi16(_mm256_and_si256(a, top), highSurrogate),
                                _mm256_cmpeq_epi16(_mm256_and_si256(c, top), highSurrogate)))
              << 32 * i;
    }
    b->lf = lf;
    b->cr = crBreaks ? cr : 0;
    if (high & (high << 1)) return false;
    b->inner = high << 1;
    b->carry = int(high >> 63);
    return true;
  }
};

}  // namespace sprax

#endif
#endif
