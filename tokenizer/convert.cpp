// Conversion of the built-in encodings to UTF-8. Each converter writes whole
// characters only: when the next one does not fit, it stops with the input
// left at that character so that the caller can make room and go on.
#include <cstring>

#include "tokenizer/encodings.h"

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
void Utf16ToUtf8(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  auto unitAt = [](const char *q) -> unsigned {
    unsigned a = Byte(q), b = Byte(q + 1);
    return kBigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  while (p != inEnd) {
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
      c = unitAt(p);
      used = 2;
      if (c >= 0xD800 && c <= 0xDFFF) {
        unsigned low = (c < 0xDC00 && inEnd - p >= 4) ? unitAt(p + 2) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c & 0x3FF) << 10) + (low & 0x3FF);
          used = 4;
        } else {
          c = 0xFFFD;
        }
      }
    }
    if (c < 0x80) {
      if (room < 1) break;
      Put(o, c);
    } else if (c < 0x800) {
      if (room < 2) break;
      Put(o, 0xC0 | c >> 6);
      Put(o, 0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (room < 3) break;
      Put(o, 0xE0 | c >> 12);
      Put(o, 0x80 | ((c >> 6) & 0x3F));
      Put(o, 0x80 | (c & 0x3F));
    } else {
      if (room < 4) break;
      Put(o, 0xF0 | c >> 18);
      Put(o, 0x80 | ((c >> 12) & 0x3F));
      Put(o, 0x80 | ((c >> 6) & 0x3F));
      Put(o, 0x80 | (c & 0x3F));
    }
    p += used;
  }
  *in = p;
  *out = o;
}

}  // namespace

void ConvertUtf8ToUtf8(const Encoding *, const char **in, const char *inEnd,
                       char **out, const char *outEnd) {
  CopyUtf8(in, inEnd, out, outEnd);
}

void ConvertAsciiToUtf8(const Encoding *, const char **in, const char *inEnd,
                        char **out, const char *outEnd) {
  long n = inEnd - *in;
  if (outEnd - *out < n) n = outEnd - *out;
  if (n <= 0) return;
  std::memcpy(*out, *in, static_cast<size_t>(n));
  *in += n;
  *out += n;
}

void ConvertLatin1ToUtf8(const Encoding *, const char **in, const char *inEnd,
                         char **out, const char *outEnd) {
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

void ConvertUtf16LeToUtf8(const Encoding *, const char **in, const char *inEnd,
                          char **out, const char *outEnd) {
  Utf16ToUtf8<false>(in, inEnd, out, outEnd);
}

void ConvertUtf16BeToUtf8(const Encoding *, const char **in, const char *inEnd,
                          char **out, const char *outEnd) {
  Utf16ToUtf8<true>(in, inEnd, out, outEnd);
}

}  // namespace sprax
