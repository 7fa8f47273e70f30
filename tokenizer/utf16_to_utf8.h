// UTF-16 to UTF-8, shared by the forms of the converter (convert.cpp,
// convert_wide.cpp): the one-character step that every form falls back to,
// and the loop that runs a form's block steps between such characters.
//
// Every form writes whole characters only and nothing past the last one it
// converted, and stops at the first character that does not fit, exactly
// as the unit-at-a-time loop does: callers make room and call again, and
// the tests compare every form with that loop byte for byte.
#ifndef SPRAX_TOKENIZER_UTF16_TO_UTF8_H
#define SPRAX_TOKENIZER_UTF16_TO_UTF8_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The rest of a converter call, out of line: also out of reach of the
// optimisations that would drop an argument the rest does not use, which
// would make the converter move its arguments before handing them on.
#if defined(__clang__)
#define SPRAX_CONVERT_REST gnu::noinline
#else
#define SPRAX_CONVERT_REST gnu::noipa
#endif

namespace sprax::utf16 {

inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

inline void Put(char *&o, unsigned v) { *o++ = static_cast<char>(v); }

template <bool kBigEndian>
inline unsigned UnitAt(const char *q) {
  unsigned a = Byte(q), b = Byte(q + 1);
  return kBigEndian ? (a << 8 | b) : (b << 8 | a);
}

// One character from p to o; false, with nothing moved, when it does not fit.
template <bool kBigEndian>
inline __attribute__((always_inline)) bool CharToUtf8(const char *&p, const char *inEnd, char *&o,
                                                      const char *outEnd) {
  long room = outEnd - o;
  // Text from the tokenizer is whole, paired units; anything else (a lone
  // surrogate, a last odd byte) becomes U+FFFD so that no surrogate or
  // stray byte reaches the UTF-8 side and the input still moves on.
  unsigned c;
  long used;
  if (inEnd - p < 2) {
    c = 0xFFFD;
    used = inEnd - p;
  } else {
    c = UnitAt<kBigEndian>(p);
    used = 2;
    if (c >= 0xD800 && c <= 0xDFFF) {
      unsigned low = (c < 0xDC00 && inEnd - p >= 4) ? UnitAt<kBigEndian>(p + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c & 0x3FF) << 10) + (low & 0x3FF);
        used = 4;
      } else {
        c = 0xFFFD;
      }
    }
  }
  if (c < 0x80) {
    if (room < 1) return false;
    Put(o, c);
  } else if (c < 0x800) {
    if (room < 2) return false;
    Put(o, 0xC0 | c >> 6);
    Put(o, 0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (room < 3) return false;
    Put(o, 0xE0 | c >> 12);
    Put(o, 0x80 | ((c >> 6) & 0x3F));
    Put(o, 0x80 | (c & 0x3F));
  } else {
    if (room < 4) return false;
    Put(o, 0xF0 | c >> 18);
    Put(o, 0x80 | ((c >> 12) & 0x3F));
    Put(o, 0x80 | ((c >> 6) & 0x3F));
    Put(o, 0x80 | (c & 0x3F));
  }
  p += used;
  return true;
}

// The n bytes of w, n below 8, lowest first, at o: no byte after them is
// written.
inline __attribute__((always_inline)) void PutLowBytes(char *o, uint64_t w, size_t n) {
  if (n >= 4) {
    uint32_t head = uint32_t(w), tail = uint32_t(w >> (8 * (n - 4)));
    std::memcpy(o, &head, 4);
    std::memcpy(o + n - 4, &tail, 4);
  } else if (n) {
    o[0] = char(w);
    if (n > 1) o[1] = char(w >> 8);
    if (n > 2) o[2] = char(w >> 16);
  }
}

// The ASCII units among the first n at p, one at a time, up to the first
// other one.
template <bool kBigEndian>
inline size_t AsciiUnits(const char *p, char *o, size_t n) {
  size_t i = 0;
  for (; i < n; ++i) {
    unsigned c = UnitAt<kBigEndian>(p + 2 * i);
    if (c >= 0x80) break;
    o[i] = char(c);
  }
  return i;
}

// The steps of a form: AsciiPrefix converts the longest run of ASCII units
// among the n at p (n no more than the room) and gives its length;
// SmallBlocks converts blocks of characters that are one unit each from p,
// a unit that is not ASCII, as far as the form has blocks for them (SSE2:
// one and two bytes in UTF-8; AVX2 and AVX-512 up to three), and gives
// false when it converted none.
//
// Without SIMD: four units a word.
struct PortableSteps {
  template <bool kBigEndian>
  static size_t AsciiPrefix(const char *p, char *o, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint64_t w;
      std::memcpy(&w, p + 2 * i, 8);
      // The bytes of each unit as a little-endian word sees them: the high
      // byte second in UTF-16LE, first in UTF-16BE.
      if (kBigEndian) w = (w >> 8 & 0x00FF00FF00FF00FFu) | (w << 8 & 0xFF00FF00FF00FF00u);
      if (w & 0xFF80FF80FF80FF80u) break;
      uint32_t bytes =
          uint32_t((w & 0xFF) | (w >> 8 & 0xFF00) | (w >> 16 & 0xFF0000) | (w >> 24 & 0xFF000000));
      std::memcpy(o + i, &bytes, 4);
    }
    return i + AsciiUnits<kBigEndian>(p + 2 * i, o + i, n - i);
  }
  template <bool kBigEndian>
  static bool SmallBlocks(const char *&, const char *, char *&, const char *) {
    return false;
  }
  static constexpr size_t kShortUnits = 0;
  template <bool kBigEndian>
  static bool WholeShort(const char *, char *, size_t) {
    return false;
  }
};

#if defined(__SSE2__)
// SSE2, the build's own: eight units a block, packed to bytes. Short runs,
// which names and values mostly are, take two overlapping blocks instead of
// a loop, each read and written within the run.
struct Sse2Steps {
  template <bool kBigEndian>
  static __m128i Swapped(__m128i v) {
    return kBigEndian ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
  }
  template <bool kBigEndian>
  static __m128i Load(const char *p) {
    return Swapped<kBigEndian>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  // Two bits for each unit that is not ASCII.
  static unsigned Wide(__m128i v) {
    return 0xFFFFu ^ unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(
                         _mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128())));
  }
  static uint64_t Packed(__m128i v) { return uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(v, v))); }
  template <bool kBigEndian>
  static inline __attribute__((always_inline)) size_t AsciiPrefix(const char *p, char *o,
                                                                  size_t n) {
    if (n >= 8) {
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        __m128i v = Load<kBigEndian>(p + 2 * i);
        if (unsigned wide = Wide(v)) {
          size_t j = size_t(__builtin_ctz(wide)) / 2;
          PutLowBytes(o + i, Packed(v), j);
          return i + j;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(v, v));
      }
      if (i == n) return n;
      // The last units, from the block that ends with them.
      size_t back = n - 8, skip = i - back;
      __m128i v = Load<kBigEndian>(p + 2 * back);
      uint64_t bytes = Packed(v);
      if (unsigned wide = Wide(v) >> (2 * skip)) {
        size_t j = size_t(__builtin_ctz(wide)) / 2;
        PutLowBytes(o + i, bytes >> (8 * skip), j);
        return i + j;
      }
      std::memcpy(o + back, &bytes, 8);
      return n;
    }
    if (n >= 4) {
      // The first four units and the last four in one register.
      __m128i v = Swapped<kBigEndian>(
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * n - 8))));
      if (!Wide(v)) {
        uint64_t bytes = Packed(v);
        uint32_t head = uint32_t(bytes), tail = uint32_t(bytes >> 32);
        std::memcpy(o, &head, 4);
        std::memcpy(o + n - 4, &tail, 4);
        return n;
      }
    }
    return AsciiUnits<kBigEndian>(p, o, n);
  }
  // Each unit of v, none above U+07FF, as the word of its one or two bytes
  // in UTF-8, low byte first: the unit itself for ASCII.
  static __m128i SmallWords(__m128i v) {
    __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
    __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    __m128i trail = _mm_slli_epi16(
        _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
    return _mm_or_si128(_mm_and_si128(ascii, v),
                        _mm_andnot_si128(ascii, _mm_or_si128(lead, trail)));
  }
  static bool AllSmall(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))),
                                             _mm_setzero_si128())) == 0xFFFF;
  }
  // Eight units a block while none is above U+07FF, their words written one
  // after another: each word's two bytes, the next word's start over the
  // second byte of a one-byte word, and the last word exactly.
  template <bool kBigEndian>
  static bool SmallBlocks(const char *&p, const char *inEnd, char *&o, const char *outEnd) {
    const char *start = p;
    while (inEnd - p >= 16 && outEnd - o >= 16) {
      __m128i v = Load<kBigEndian>(p);
      if (!AllSmall(v)) break;
      __m128i words = SmallWords(v);
      uint64_t low = uint64_t(_mm_cvtsi128_si64(words));
      uint64_t high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(words, words)));
      for (int i = 0; i < 8; ++i) {
        uint16_t w = uint16_t((i < 4 ? low : high) >> (16 * (i & 3)));
        if (i < 7) {
          std::memcpy(o, &w, 2);
        } else {
          o[0] = char(w);
          if (w > 0xFF) o[1] = char(w >> 8);
        }
        o += w > 0xFF ? 2 : 1;
      }
      p += 16;
    }
    return p != start;
  }
  // All of n units, n at most sixteen, when they are ASCII: two blocks, which
  // overlap where n is not their width, each read and written within the
  // run. Nothing is written otherwise.
  static constexpr size_t kShortUnits = 16;
  template <bool kBigEndian>
  static inline __attribute__((always_inline)) bool WholeShort(const char *p, char *o, size_t n) {
    if (n >= 8) {
      __m128i a = Load<kBigEndian>(p), b = Load<kBigEndian>(p + 2 * n - 16);
      if (Wide(_mm_or_si128(a, b))) return false;
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, a));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o + n - 8), _mm_packus_epi16(b, b));
      return true;
    }
    if (n >= 4) {
      __m128i v = Swapped<kBigEndian>(
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * n - 8))));
      if (Wide(v)) return false;
      uint64_t bytes = Packed(v);
      uint32_t head = uint32_t(bytes), tail = uint32_t(bytes >> 32);
      std::memcpy(o, &head, 4);
      std::memcpy(o + n - 4, &tail, 4);
      return true;
    }
    if (n >= 2) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + 2 * n - 4, 4);
      constexpr uint32_t kHigh = kBigEndian ? 0x80FF80FFu : 0xFF80FF80u;
      if ((a | b) & kHigh) return false;
      constexpr int kLow = kBigEndian ? 8 : 0;
      o[0] = char(a >> kLow);
      o[1] = char(a >> (kLow + 16));
      o[n - 2] = char(b >> kLow);
      o[n - 1] = char(b >> (kLow + 16));
      return true;
    }
    if (n == 1) {
      unsigned c = UnitAt<kBigEndian>(p);
      if (c >= 0x80) return false;
      o[0] = char(c);
    }
    return true;
  }
};
#endif

// The converter of a form: its ASCII runs and blocks, and between them the
// characters that they leave, one at a time.
template <bool kBigEndian, class Steps>
inline void ToUtf8(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  for (;;) {
    size_t units = size_t(inEnd - p) / 2, room = size_t(outEnd - o);
    size_t k = Steps::template AsciiPrefix<kBigEndian>(p, o, units < room ? units : room);
    p += 2 * k;
    o += k;
    if (p == inEnd) break;
    // At a unit that is not ASCII, a full output or an odd last byte.
    if (Steps::template SmallBlocks<kBigEndian>(p, inEnd, o, outEnd)) continue;
    // Then one character at a time while they are of three bytes or more,
    // which no block takes (text in most Asian scripts).
    do {
      if (!CharToUtf8<kBigEndian>(p, inEnd, o, outEnd)) goto done;
    } while (inEnd - p >= 2 && UnitAt<kBigEndian>(p) >= 0x800);
  }
done:
  *in = p;
  *out = o;
}

// The first step of a converter, the whole call for the most common one: a
// short name, value or text that is ASCII and fits, which the form's
// WholeShort converts with no loop. Gives where its UTF-8 ends, or null
// with nothing written. The rest (ToUtf8) is out of line, so that this path
// keeps nothing in registers for it.
template <bool kBigEndian, class Steps>
inline __attribute__((always_inline)) char *ShortAscii(const char *p, const char *inEnd, char *o,
                                                       const char *outEnd) {
  size_t bytes = size_t(inEnd - p), units = bytes / 2;
  if ((bytes & 1) || units > Steps::kShortUnits || units > size_t(outEnd - o)) return nullptr;
  if (!Steps::template WholeShort<kBigEndian>(p, o, units)) return nullptr;
  return o + units;
}

// ShortAscii for a converter's arguments: true when it was all.
template <bool kBigEndian, class Steps>
inline __attribute__((always_inline)) bool AsciiWhole(const char **in, const char *inEnd,
                                                      char **out, const char *outEnd) {
  char *end = ShortAscii<kBigEndian, Steps>(*in, inEnd, *out, outEnd);
  if (!end) return false;
  *in = inEnd;
  *out = end;
  return true;
}

// ToUtf8 for a whole text: where its UTF-8 ends, or null when it stopped
// short.
template <bool kBigEndian, class Steps>
inline char *AllToUtf8(const char *in, const char *inEnd, char *out, const char *outEnd) {
  ToUtf8<kBigEndian, Steps>(&in, inEnd, &out, outEnd);
  return in == inEnd ? out : nullptr;
}

}  // namespace sprax::utf16

#endif
