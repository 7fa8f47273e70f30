// The AVX2 and AVX-512 forms of the UTF-16 converter (utf16_to_utf8.h). The
// build targets baseline x86-64, so each step here carries its own target
// attribute and the converters are entered only through the records of
// their form, which encodings.cpp takes only when the processor has it.
// Each converter is flattened: its steps are inlined into it, as the
// baseline one's are.
#include "tokenizer/encodings.h"
#include "tokenizer/utf16_to_utf8.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#define SPRAX_CONVERT_AVX2 gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")
#define SPRAX_CONVERT_AVX512 gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,lzcnt,popcnt")

namespace sprax {

namespace {

// The shuffles that close up a block of eight units each of which is one
// byte (its low byte) or two (low byte then high byte) in UTF-8: row m for
// the units whose bits m sets being of two bytes.
struct PackTable {
  alignas(16) unsigned char rows[256][16];
};

constexpr PackTable MakePackTable() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int i = 0; i < 8; ++i) {
      t.rows[m][k++] = static_cast<unsigned char>(2 * i);
      if (m >> i & 1) t.rows[m][k++] = static_cast<unsigned char>(2 * i + 1);
    }
    while (k < 16) t.rows[m][k++] = 0x80;
  }
  return t;
}

constexpr PackTable kPackTable = MakePackTable();

// Row s: bytes s to s + 7 to the front, for the last eight bytes of a
// closed-up block.
struct ShiftTable {
  alignas(16) unsigned char rows[9][16];
};

constexpr ShiftTable MakeShiftTable() {
  ShiftTable t{};
  for (int s = 0; s <= 8; ++s)
    for (int i = 0; i < 16; ++i) t.rows[s][i] = static_cast<unsigned char>(i < 8 ? s + i : 0x80);
  return t;
}

constexpr ShiftTable kShiftTable = MakeShiftTable();

// The shuffles that close up four characters of one to three bytes, each in
// a 32-bit lane of its own, first byte lowest: row m | n << 4 for the lanes
// whose bits m set being of two bytes at least and n of three, with the
// length of what it gives.
struct Pack3Table {
  alignas(16) unsigned char rows[256][16];
  unsigned char lengths[256];
};

constexpr Pack3Table MakePack3Table() {
  Pack3Table t{};
  for (int index = 0; index < 256; ++index) {
    int two = index & 15, three = index >> 4, k = 0;
    for (int i = 0; i < 4; ++i) {
      t.rows[index][k++] = static_cast<unsigned char>(4 * i);
      if ((two | three) >> i & 1) t.rows[index][k++] = static_cast<unsigned char>(4 * i + 1);
      if (three >> i & 1) t.rows[index][k++] = static_cast<unsigned char>(4 * i + 2);
    }
    t.lengths[index] = static_cast<unsigned char>(k);
    while (k < 16) t.rows[index][k++] = 0x80;
  }
  return t;
}

constexpr Pack3Table kPack3Table = MakePack3Table();

struct Avx2Steps {
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX2]] static __m256i Load(const char *p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    return kBigEndian ? _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)) : v;
  }
  // Sixteen units a block while they are ASCII, the rest as SSE2 does it.
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX2]] static size_t AsciiPrefix(const char *p, char *o, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      __m256i v = Load<kBigEndian>(p + 2 * i);
      uint32_t wide = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(
          _mm256_and_si256(v, _mm256_set1_epi16(short(0xFF80))), _mm256_setzero_si256())));
      if (wide) break;
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), _mm256_castsi256_si128(packed));
    }
    return i + utf16::Sse2Steps::AsciiPrefix<kBigEndian>(p + 2 * i, o + i, n - i);
  }
  // Row s of kShiftTable: bytes s onwards of v.
  [[SPRAX_CONVERT_AVX2]] static __m128i Shifted(__m128i v, int s) {
    return _mm_shuffle_epi8(v,
                            _mm_load_si128(reinterpret_cast<const __m128i *>(kShiftTable.rows[s])));
  }
  // The first n bytes of v at o, n from 4 to 16, and nothing after them.
  [[SPRAX_CONVERT_AVX2]] static void PutExactly(char *o, __m128i v, int n) {
    if (n >= 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), v);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + n - 8), Shifted(v, n - 8));
    } else {
      uint32_t head = uint32_t(_mm_cvtsi128_si32(v));
      uint32_t tail = uint32_t(_mm_cvtsi128_si32(Shifted(v, n - 4)));
      std::memcpy(o, &head, 4);
      std::memcpy(o + n - 4, &tail, 4);
    }
  }
  // Four units, each in a 32-bit lane, as their UTF-8 closed up at o; gives
  // its length.
  [[SPRAX_CONVERT_AVX2]] static int PutFour(char *o, __m128i u) {
    const __m128i cont = _mm_set1_epi32(0x80), low6 = _mm_set1_epi32(0x3F);
    __m128i last = _mm_or_si128(_mm_and_si128(u, low6), cont);
    __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), low6), cont);
    __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)),
                               _mm_slli_epi32(last, 8));
    __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                                  _mm_slli_epi32(middle, 8)),
                     _mm_slli_epi32(last, 16));
    __m128i atLeastTwo = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    __m128i isThree = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    __m128i lanes = _mm_blendv_epi8(_mm_blendv_epi8(u, two, atLeastTwo), three, isThree);
    unsigned index = unsigned(_mm_movemask_ps(_mm_castsi128_ps(atLeastTwo))) |
                     unsigned(_mm_movemask_ps(_mm_castsi128_ps(isThree))) << 4;
    __m128i bytes = _mm_shuffle_epi8(
        lanes, _mm_load_si128(reinterpret_cast<const __m128i *>(kPack3Table.rows[index])));
    int n = kPack3Table.lengths[index];
    PutExactly(o, bytes, n);
    return n;
  }
  // Eight units a block while each is a character of its own (no
  // surrogate). None above U+07FF: each becomes its one or two bytes in one
  // word, and a shuffle closes up the words of one byte. Otherwise four
  // units at a time, each in a lane of its own for its one to three bytes.
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX2]] static bool SmallBlocks(const char *&p, const char *inEnd, char *&o,
                                                 const char *outEnd) {
    const char *start = p;
    while (inEnd - p >= 16) {
      __m128i v = utf16::Sse2Steps::Load<kBigEndian>(p);
      if (_mm_testz_si128(v, _mm_set1_epi16(short(0xF800)))) {
        if (outEnd - o < 16) break;
        __m128i words = utf16::Sse2Steps::SmallWords(v);
        // The words of two bytes have their second byte set.
        unsigned twoByte = unsigned(
            _mm_movemask_epi8(_mm_packus_epi16(_mm_srli_epi16(words, 8), _mm_setzero_si128())));
        __m128i bytes = _mm_shuffle_epi8(
            words, _mm_load_si128(reinterpret_cast<const __m128i *>(kPackTable.rows[twoByte])));
        int n = 8 + __builtin_popcount(twoByte);
        PutExactly(o, bytes, n);
        o += n;
      } else {
        __m128i surrogate =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_sub_epi16(v, _mm_set1_epi16(short(0xD800))),
                                          _mm_set1_epi16(short(0xF800))),
                            _mm_setzero_si128());
        if (_mm_movemask_epi8(surrogate) || outEnd - o < 24) break;
        o += PutFour(o, _mm_unpacklo_epi16(v, _mm_setzero_si128()));
        o += PutFour(o, _mm_unpackhi_epi16(v, _mm_setzero_si128()));
      }
      p += 16;
    }
    return p != start;
  }
  // Sixteen units of v, ASCII, as their bytes at o.
  [[SPRAX_CONVERT_AVX2]] static void PutSixteen(char *o, __m256i v) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
  }
  // WholeShort for n from 17 to 64: blocks of sixteen units from the
  // start and one that ends at the end, tested at once, with no loop. A
  // tag's values from the first to the last, most of them, fit.
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX2]] static bool WholeLonger(const char *p, char *o, size_t n) {
    __m256i a = Load<kBigEndian>(p), last = Load<kBigEndian>(p + 2 * n - 32);
    __m256i b = n > 32 ? Load<kBigEndian>(p + 32) : a;
    __m256i c = n > 48 ? Load<kBigEndian>(p + 64) : a;
    __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, last));
    if (!_mm256_testz_si256(any, _mm256_set1_epi16(short(0xFF80)))) return false;
    PutSixteen(o, a);
    if (n > 32) PutSixteen(o + 16, b);
    if (n > 48) PutSixteen(o + 32, c);
    PutSixteen(o + n - 16, last);
    return true;
  }
  // As Sse2Steps::WholeShort, with one test for all the units of a block;
  // longer runs as WholeLonger.
  static constexpr size_t kShortUnits = 64;
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX2]] static bool WholeShort(const char *p, char *o, size_t n) {
    using S = utf16::Sse2Steps;
    if (n > 16) return WholeLonger<kBigEndian>(p, o, n);
    if (n < 4) return S::WholeShort<kBigEndian>(p, o, n);
    __m128i a, b;
    if (n >= 8) {
      a = S::Load<kBigEndian>(p);
      b = S::Load<kBigEndian>(p + 2 * n - 16);
    } else {
      a = S::Swapped<kBigEndian>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
      b = S::Swapped<kBigEndian>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * n - 8)));
    }
    if (!_mm_testz_si128(_mm_or_si128(a, b), _mm_set1_epi16(short(0xFF80)))) return false;
    if (n >= 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, a));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + n - 8), _mm_packus_epi16(b, b));
    } else {
      uint32_t head = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
      uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(b, b)));
      std::memcpy(o, &head, 4);
      std::memcpy(o + n - 4, &tail, 4);
    }
    return true;
  }
};

struct Avx512Steps {
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX512]] static __m512i Swapped(__m512i v) {
    return kBigEndian ? _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8)) : v;
  }
  // Thirty-two units a block; the last, shorter block read and written
  // under a mask, so a short run is one block.
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX512]] static size_t AsciiPrefix(const char *p, char *o, size_t n) {
    const __m512i high = _mm512_set1_epi16(short(0xFF80));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      __m512i v = Swapped<kBigEndian>(_mm512_loadu_si512(p + 2 * i));
      if (uint32_t wide = _mm512_test_epi16_mask(v, high)) {
        _mm512_mask_cvtepi16_storeu_epi8(o + i, _bzhi_u32(~0u, unsigned(__builtin_ctz(wide))), v);
        return i + size_t(__builtin_ctz(wide));
      }
      _mm512_mask_cvtepi16_storeu_epi8(o + i, ~0u, v);
    }
    if (i == n) return n;
    __mmask32 part = _bzhi_u32(~0u, unsigned(n - i));
    __m512i v = Swapped<kBigEndian>(_mm512_maskz_loadu_epi16(part, p + 2 * i));
    uint32_t wide = _mm512_mask_test_epi16_mask(part, v, high);
    size_t j = wide ? size_t(__builtin_ctz(wide)) : n - i;
    _mm512_mask_cvtepi16_storeu_epi8(o + i, _bzhi_u32(~0u, unsigned(j)), v);
    return i + j;
  }
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX512]] static bool SmallBlocks(const char *&p, const char *inEnd, char *&o,
                                                   const char *outEnd) {
    return Avx2Steps::SmallBlocks<kBigEndian>(p, inEnd, o, outEnd);
  }
  // All of n units, n at most sixty-four, when they are ASCII: one block
  // under a mask, or a whole one and one under a mask, tested at once.
  // Nothing is written otherwise.
  static constexpr size_t kShortUnits = 64;
  template <bool kBigEndian>
  [[SPRAX_CONVERT_AVX512]] static bool WholeShort(const char *p, char *o, size_t n) {
    const __m512i high = _mm512_set1_epi16(short(0xFF80));
    if (n <= 32) {
      __mmask32 part = _bzhi_u32(~0u, unsigned(n));
      __m512i v = Swapped<kBigEndian>(_mm512_maskz_loadu_epi16(part, p));
      if (_mm512_mask_test_epi16_mask(part, v, high)) return false;
      _mm512_mask_cvtepi16_storeu_epi8(o, part, v);
      return true;
    }
    __mmask32 part = _bzhi_u32(~0u, unsigned(n - 32));
    __m512i v = Swapped<kBigEndian>(_mm512_loadu_si512(p));
    __m512i w = Swapped<kBigEndian>(_mm512_maskz_loadu_epi16(part, p + 64));
    if (_mm512_test_epi16_mask(_mm512_or_si512(v, w), high)) return false;
    _mm512_mask_cvtepi16_storeu_epi8(o, ~0u, v);
    _mm512_mask_cvtepi16_storeu_epi8(o + 32, part, w);
    return true;
  }
};

// The rest of a call that AsciiWhole did not finish, out of line, with the
// converter's own arguments so that the converter passes them on as they
// are.
template <bool kBigEndian>
[[SPRAX_CONVERT_AVX2, SPRAX_CONVERT_REST, gnu::flatten]] void Avx2Rest(
    const Encoding *, const char **in, const char *inEnd, char **out, const char *outEnd) {
  utf16::ToUtf8<kBigEndian, Avx2Steps>(in, inEnd, out, outEnd);
}

template <bool kBigEndian>
[[SPRAX_CONVERT_AVX512, SPRAX_CONVERT_REST, gnu::flatten]] void Avx512Rest(
    const Encoding *, const char **in, const char *inEnd, char **out, const char *outEnd) {
  utf16::ToUtf8<kBigEndian, Avx512Steps>(in, inEnd, out, outEnd);
}

template <bool kBigEndian>
[[SPRAX_CONVERT_AVX2, SPRAX_CONVERT_REST, gnu::flatten]] char *Avx2AllRest(
    const Encoding *, const char *in, const char *inEnd, char *out, const char *outEnd) {
  return utf16::AllToUtf8<kBigEndian, Avx2Steps>(in, inEnd, out, outEnd);
}

template <bool kBigEndian>
[[SPRAX_CONVERT_AVX512, SPRAX_CONVERT_REST, gnu::flatten]] char *Avx512AllRest(
    const Encoding *, const char *in, const char *inEnd, char *out, const char *outEnd) {
  return utf16::AllToUtf8<kBigEndian, Avx512Steps>(in, inEnd, out, outEnd);
}

}  // namespace

[[SPRAX_CONVERT_AVX2, gnu::flatten]] char *ConvertAllUtf16LeToUtf8Avx2(const Encoding *enc,
                                                                       const char *in,
                                                                       const char *inEnd, char *out,
                                                                       const char *outEnd) {
  if (char *end = utf16::ShortAscii<false, Avx2Steps>(in, inEnd, out, outEnd)) return end;
  return Avx2AllRest<false>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX2, gnu::flatten]] char *ConvertAllUtf16BeToUtf8Avx2(const Encoding *enc,
                                                                       const char *in,
                                                                       const char *inEnd, char *out,
                                                                       const char *outEnd) {
  if (char *end = utf16::ShortAscii<true, Avx2Steps>(in, inEnd, out, outEnd)) return end;
  return Avx2AllRest<true>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX512, gnu::flatten]] char *ConvertAllUtf16LeToUtf8Avx512(
    const Encoding *enc, const char *in, const char *inEnd, char *out, const char *outEnd) {
  if (char *end = utf16::ShortAscii<false, Avx512Steps>(in, inEnd, out, outEnd)) return end;
  return Avx512AllRest<false>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX512, gnu::flatten]] char *ConvertAllUtf16BeToUtf8Avx512(
    const Encoding *enc, const char *in, const char *inEnd, char *out, const char *outEnd) {
  if (char *end = utf16::ShortAscii<true, Avx512Steps>(in, inEnd, out, outEnd)) return end;
  return Avx512AllRest<true>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX2, gnu::flatten]] void ConvertUtf16LeToUtf8Avx2(const Encoding *enc,
                                                                   const char **in,
                                                                   const char *inEnd, char **out,
                                                                   const char *outEnd) {
  if (!utf16::AsciiWhole<false, Avx2Steps>(in, inEnd, out, outEnd))
    Avx2Rest<false>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX2, gnu::flatten]] void ConvertUtf16BeToUtf8Avx2(const Encoding *enc,
                                                                   const char **in,
                                                                   const char *inEnd, char **out,
                                                                   const char *outEnd) {
  if (!utf16::AsciiWhole<true, Avx2Steps>(in, inEnd, out, outEnd))
    Avx2Rest<true>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX512, gnu::flatten]] void ConvertUtf16LeToUtf8Avx512(
    const Encoding *enc, const char **in, const char *inEnd, char **out, const char *outEnd) {
  if (!utf16::AsciiWhole<false, Avx512Steps>(in, inEnd, out, outEnd))
    Avx512Rest<false>(enc, in, inEnd, out, outEnd);
}

[[SPRAX_CONVERT_AVX512, gnu::flatten]] void ConvertUtf16BeToUtf8Avx512(
    const Encoding *enc, const char **in, const char *inEnd, char **out, const char *outEnd) {
  if (!utf16::AsciiWhole<true, Avx512Steps>(in, inEnd, out, outEnd))
    Avx512Rest<true>(enc, in, inEnd, out, outEnd);
}

}  // namespace sprax
#endif
