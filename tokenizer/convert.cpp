// Conversion of the built-in encodings to UTF-8. Each converter writes whole
// characters only: when the next one does not fit, it stops with the input
// left at that character so that the caller can make room and go on.
#include <cstdint>
#include <cstring>

#include "tokenizer/encodings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sprax {

namespace {

inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

inline void Put(char *&o, unsigned v) { *o++ = static_cast<char>(v); }

// Valid UTF-8 in, so only a cut inside a character needs care.
void CopyUtf8(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *from = *in;
  const char *stop = inEnd;
  if (outEnd - *out < inEnd - from) {
    stop = from + (outEnd - *out);
    while (stop > from && (Byte(stop) & 0xC0) == 0x80) --stop;
  }
  size_t n = static_cast<size_t>(stop - from);
  if (n) std::memcpy(*out, from, n);
  *out += n;
  *in = stop;
}

template <bool kBigEndian>
unsigned UnitAt(const char *q) {
  unsigned a = Byte(q), b = Byte(q + 1);
  return kBigEndian ? (a << 8 | b) : (b << 8 | a);
}

// One character from p to o; false, with nothing moved, when it does not fit.
template <bool kBigEndian>
inline __attribute__((always_inline)) bool Utf16CharToUtf8(const char *&p, const char *inEnd,
                                                           char *&o, const char *outEnd) {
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

template <bool kBigEndian>
void Utf16ToUtf8Units(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  while (p != inEnd && Utf16CharToUtf8<kBigEndian>(p, inEnd, o, outEnd)) {
  }
  *in = p;
  *out = o;
}

template <bool kBigEndian>
void Utf16ToUtf8(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  while (p != inEnd) {
#if defined(__SSE2__)
    // Eight units at once while they are ASCII and there is room for them;
    // then the ASCII ones before the first other character. Nothing is
    // written past the last character converted.
    if (inEnd - p >= 16 && outEnd - o >= 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      unsigned ascii = unsigned(_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128())));
      if (ascii == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
        p += 16;
        o += 8;
        continue;
      }
      for (int n = __builtin_ctz(~ascii) / 2; n > 0; --n, p += 2) *o++ = p[kBigEndian ? 1 : 0];
    } else
#endif
    {
      // Short runs and the ends of long ones: four ASCII units in a word,
      // then one by one.
      while (inEnd - p >= 8 && outEnd - o >= 4) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // The bytes of each unit as a little-endian word sees them: the
        // high byte second in UTF-16LE, first in UTF-16BE.
        if (kBigEndian) w = (w >> 8 & 0x00FF00FF00FF00FFu) | (w << 8 & 0xFF00FF00FF00FF00u);
        if (w & 0xFF80FF80FF80FF80u) break;
        uint32_t bytes = uint32_t((w & 0xFF) | (w >> 8 & 0xFF00) | (w >> 16 & 0xFF0000) |
                                  (w >> 24 & 0xFF000000));
        std::memcpy(o, &bytes, 4);
        p += 8;
        o += 4;
      }
      while (inEnd - p >= 2 && o != outEnd) {
        unsigned c = UnitAt<kBigEndian>(p);
        if (c >= 0x80) break;
        *o++ = static_cast<char>(c);
        p += 2;
      }
      if (p == inEnd) break;
    }
    if (!Utf16CharToUtf8<kBigEndian>(p, inEnd, o, outEnd)) break;
  }
  *in = p;
  *out = o;
}

}  // namespace

void ConvertUtf8ToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                       const char *outEnd) {
  CopyUtf8(in, inEnd, out, outEnd);
}

void ConvertAsciiToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                        const char *outEnd) {
  long n = inEnd - *in;
  if (outEnd - *out < n) n = outEnd - *out;
  if (n <= 0) return;
  std::memcpy(*out, *in, static_cast<size_t>(n));
  *in += n;
  *out += n;
}

void ConvertLatin1ToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                         const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  for (; p != inEnd; ++p) {
    unsigned b = Byte(p);
    if (b < 0x80) {
      if (o == outEnd) break;
      Put(o, b);
    } else {
      if (outEnd - o < 2) break;
      Put(o, 0xC0 | b >> 6);
      Put(o, 0x80 | (b & 0x3F));
    }
  }
  *in = p;
  *out = o;
}

void ConvertUtf16LeToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                          const char *outEnd) {
  Utf16ToUtf8<false>(in, inEnd, out, outEnd);
}

void ConvertUtf16BeToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                          const char *outEnd) {
  Utf16ToUtf8<true>(in, inEnd, out, outEnd);
}

void ConvertUtf16ToUtf8Units(bool bigEndian, const char **in, const char *inEnd, char **out,
                             const char *outEnd) {
  if (bigEndian) Utf16ToUtf8Units<true>(in, inEnd, out, outEnd);
  else Utf16ToUtf8Units<false>(in, inEnd, out, outEnd);
}

}  // namespace sprax
