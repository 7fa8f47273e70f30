// Conversion of the built-in encodings to UTF-8. Each converter writes whole
// characters only: when the next one does not fit, it stops with the input
// left at that character so that the caller can make room and go on.
#include <cstdint>
#include <cstring>

#include "tokenizer/encodings.h"
#include "tokenizer/utf16_to_utf8.h"

namespace sprax {

namespace {

// Converts UTF-8, ASCII, Latin-1 and UTF-16 input to UTF-8 in two styles. The resumable converters
// move *in and *out past what they finished, so a caller can supply more room and call again with
// the same pointers. The ConvertAll functions take the pointers by value and return the end of the
// output, or null when the slot form leaves input over. For UTF-16, both styles try a short ASCII
// path first and hand what it does not finish to an out-of-line general routine, with byte order
// and step set fixed as template arguments.
inline unsigned char Byte(const char *p) { return static_cast<unsigned char>(*p); }

inline void Put(char *&o, unsigned v) { *o++ = static_cast<char>(v); }

// Valid UTF-8 in, so only a cut inside a character needs care.
void CopyUtf8(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *from = *in;
  const char *stop = inEnd;
  // With too little room, stop marks the first byte not copied. If that is a continuation byte,
  // the cut lies inside a character, and stop moves back to its lead. For "ab" E2 82 AC and room
  // for four bytes, stop goes from offset 4 to offset 2, and only "ab" is copied. Reading at stop
  // is within the input, since here it lies before inEnd.
  if (outEnd - *out < inEnd - from) {
    stop = from + (outEnd - *out);
    while (stop > from && (Byte(stop) & 0xC0) == 0x80) --stop;
  }
  size_t n = static_cast<size_t>(stop - from);
  // n is 0 for empty input or when the first character does not fit; memcpy must not be given null
  // pointers even for no bytes.
  if (n) std::memcpy(*out, from, n);
  *out += n;
  *in = stop;
}

// The reference: one character at a time.
template <bool kBigEndian>
void Utf16ToUtf8Units(const char **in, const char *inEnd, char **out, const char *outEnd) {
  const char *p = *in;
  char *o = *out;
  // The body is empty because CharToUtf8 itself advances p and o; a false result ends the loop
  // with both at the last character boundary.
  while (p != inEnd && utf16::CharToUtf8<kBigEndian>(p, inEnd, o, outEnd)) {
  }
  *in = p;
  *out = o;
}

// The build's own form: SSE2 on x86-64.
#if defined(__SSE2__)
using BuildSteps = utf16::Sse2Steps;
#else
using BuildSteps = utf16::PortableSteps;
#endif

}  // namespace

void ConvertUtf8ToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                       const char *outEnd) {
  CopyUtf8(in, inEnd, out, outEnd);
}

void ConvertAsciiToUtf8(const Encoding *, const char **in, const char *inEnd, char **out,
                        const char *outEnd) {
  long n = inEnd - *in;
  // Each input byte makes exactly one output byte, so the smaller of input and room is the count.
  if (outEnd - *out < n) n = outEnd - *out;
  // A negative count would become a huge size_t in the memcpy below.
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
      // Both bytes or neither: with one byte of room left, p stays on this character for the next
      // call.
      if (outEnd - o < 2) break;
      // The shift binds tighter than the OR. For E9, the lead is C0 | 3 = C3 and the second byte
      // is 80 | 29 = A9, all in hex.
      Put(o, 0xC0 | b >> 6);
      Put(o, 0x80 | (b & 0x3F));
    }
  }
  *in = p;
  *out = o;
}

namespace {

// The rest of a call that AsciiWhole did not finish, out of line, with the
// converter's own arguments so that the converter passes them on as they
// are.
template <bool kBigEndian, class Steps>
[[SPRAX_CONVERT_REST]] void Utf16ToUtf8Rest(const Encoding *, const char **in, const char *inEnd,
                                            char **out, const char *outEnd) {
  utf16::ToUtf8<kBigEndian, Steps>(in, inEnd, out, outEnd);
}

template <bool kBigEndian, class Steps>
inline void Utf16ToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                        const char *outEnd) {
  // The rest gets the same in and out pointers, so it starts from wherever they stand after the
  // ASCII attempt.
  if (!utf16::AsciiWhole<kBigEndian, Steps>(in, inEnd, out, outEnd))
    Utf16ToUtf8Rest<kBigEndian, Steps>(enc, in, inEnd, out, outEnd);
}

template <bool kBigEndian, class Steps>
[[SPRAX_CONVERT_REST]] char *Utf16AllRest(const Encoding *, const char *in, const char *inEnd,
                                          char *out, const char *outEnd) {
  return utf16::AllToUtf8<kBigEndian, Steps>(in, inEnd, out, outEnd);
}

template <bool kBigEndian, class Steps>
inline char *Utf16AllToUtf8(const Encoding *enc, const char *in, const char *inEnd, char *out,
                            const char *outEnd) {
  // A null result means the short path did not take the input, so the general routine has to
  // produce the answer.
  if (char *end = utf16::ShortAscii<kBigEndian, Steps>(in, inEnd, out, outEnd)) return end;
  return Utf16AllRest<kBigEndian, Steps>(enc, in, inEnd, out, outEnd);
}

}  // namespace

// Runs the encoding's resumable converter once, on local copies of in and out. Anything but full
// consumption gives null, though bytes may already have been written to the output by then.
char *ConvertAllBySlot(const Encoding *enc, const char *in, const char *inEnd, char *out,
                       const char *outEnd) {
  enc->convertToUtf8(enc, &in, inEnd, &out, outEnd);
  return in == inEnd ? out : nullptr;
}

char *ConvertAllUtf16LeToUtf8(const Encoding *enc, const char *in, const char *inEnd, char *out,
                              const char *outEnd) {
  return Utf16AllToUtf8<false, BuildSteps>(enc, in, inEnd, out, outEnd);
}

char *ConvertAllUtf16BeToUtf8(const Encoding *enc, const char *in, const char *inEnd, char *out,
                              const char *outEnd) {
  return Utf16AllToUtf8<true, BuildSteps>(enc, in, inEnd, out, outEnd);
}

char *ConvertAllUtf16LeToUtf8Portable(const Encoding *enc, const char *in, const char *inEnd,
                                      char *out, const char *outEnd) {
  // Names the portable steps outright, so this form can be run even in a build whose BuildSteps is
  // SSE2. Without SSE2 the two are the same.
  return Utf16AllToUtf8<false, utf16::PortableSteps>(enc, in, inEnd, out, outEnd);
}

char *ConvertAllUtf16BeToUtf8Portable(const Encoding *enc, const char *in, const char *inEnd,
                                      char *out, const char *outEnd) {
  return Utf16AllToUtf8<true, utf16::PortableSteps>(enc, in, inEnd, out, outEnd);
}

void ConvertUtf16LeToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                          const char *outEnd) {
  Utf16ToUtf8<false, BuildSteps>(enc, in, inEnd, out, outEnd);
}

void ConvertUtf16BeToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                          const char *outEnd) {
  Utf16ToUtf8<true, BuildSteps>(enc, in, inEnd, out, outEnd);
}

void ConvertUtf16LeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd) {
  Utf16ToUtf8<false, utf16::PortableSteps>(enc, in, inEnd, out, outEnd);
}

void ConvertUtf16BeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd) {
  Utf16ToUtf8<true, utf16::PortableSteps>(enc, in, inEnd, out, outEnd);
}

// Takes neither the ASCII path nor the block steps, so its results can serve to check the faster
// forms.
void ConvertUtf16LeToUtf8Units(const Encoding *, const char **in, const char *inEnd, char **out,
                               const char *outEnd) {
  Utf16ToUtf8Units<false>(in, inEnd, out, outEnd);
}

void ConvertUtf16BeToUtf8Units(const Encoding *, const char **in, const char *inEnd, char **out,
                               const char *outEnd) {
  Utf16ToUtf8Units<true>(in, inEnd, out, outEnd);
}

}  // namespace sprax
