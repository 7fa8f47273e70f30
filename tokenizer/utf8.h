// Checks on UTF-8 sequences whose lead byte the class table has already
// sorted by length. Every byte of the sequence must be present.
//
// Only the shortest form of a code point is accepted: a longer form of "<",
// "&" or NUL would otherwise slip past every check made on the ASCII bytes.
#ifndef SPRAX_TOKENIZER_UTF8_H
#define SPRAX_TOKENIZER_UTF8_H

#include "tokenizer/tokenizer.h"

namespace sprax {

inline bool Utf8IsTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether a byte may begin a character of more than k bytes (k from 1 to
// 3): the leads from C0, E0 and F0 up, which is how far a reader that
// skips a character by its lead would step over the bytes after it.
constexpr bool Utf8MayTake(unsigned byte, int k) {
  return byte >= (k == 1 ? 0xC0u : k == 2 ? 0xE0u : 0xF0u);
}

// Lead C0..DF.
inline bool Utf8BadSequence2(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  return p[0] < 0xC2 || p[0] > 0xDF || !Utf8IsTrail(p[1]);
}

// Lead E0..EF. Surrogates (ED A0..BF) and U+FFFE/U+FFFF are not characters.
inline bool Utf8BadSequence3(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  if ((p[0] & 0xF0) != 0xE0 || !Utf8IsTrail(p[1]) || !Utf8IsTrail(p[2])) return true;
  switch (p[0]) {
    case 0xE0: return p[1] < 0xA0;
    case 0xED: return p[1] >= 0xA0;
    case 0xEF: return p[1] == 0xBF && p[2] >= 0xBE;
    default: return false;
  }
}

// Lead F0..F4; nothing above U+10FFFF.
inline bool Utf8BadSequence4(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  if (p[0] < 0xF0 || p[0] > 0xF4 || !Utf8IsTrail(p[1]) || !Utf8IsTrail(p[2]) || !Utf8IsTrail(p[3]))
    return true;
  if (p[0] == 0xF0) return p[1] < 0x90;
  if (p[0] == 0xF4) return p[1] >= 0x90;
  return false;
}

inline uint32_t Utf8Decode2(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
}

inline uint32_t Utf8Decode3(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

// The name sets hold nothing above U+FFFF, so four-byte characters are never
// name characters; a malformed sequence is never one either.
inline bool Utf8NameStart2(const char *p) {
  return !Utf8BadSequence2(p) && IsNameStartCodePoint(Utf8Decode2(p));
}
inline bool Utf8NameStart3(const char *p) {
  return !Utf8BadSequence3(p) && IsNameStartCodePoint(Utf8Decode3(p));
}
inline bool Utf8NameChar2(const char *p) {
  return !Utf8BadSequence2(p) && IsNameCharCodePoint(Utf8Decode2(p));
}
inline bool Utf8NameChar3(const char *p) {
  return !Utf8BadSequence3(p) && IsNameCharCodePoint(Utf8Decode3(p));
}

// The same tests in the shape of the Encoding record's slots.
int Utf8IsNameChar2(const Encoding *enc, const char *p);
int Utf8IsNameChar3(const Encoding *enc, const char *p);
int Utf8IsNameChar4(const Encoding *enc, const char *p);
int Utf8IsNameStart2(const Encoding *enc, const char *p);
int Utf8IsNameStart3(const Encoding *enc, const char *p);
int Utf8IsNameStart4(const Encoding *enc, const char *p);
int Utf8IsInvalid2(const Encoding *enc, const char *p);
int Utf8IsInvalid3(const Encoding *enc, const char *p);
int Utf8IsInvalid4(const Encoding *enc, const char *p);

}  // namespace sprax

#endif
