// What the tokenizer's own files share beyond tokenizer.h.
#ifndef SPRAX_TOKENIZER_ENCODINGS_H
#define SPRAX_TOKENIZER_ENCODINGS_H

#include "tokenizer/tokenizer.h"

namespace sprax {

// Converters of the built-in records (convertToUtf8 slots).
void ConvertUtf8ToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                       const char *outEnd);
void ConvertLatin1ToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                         const char *outEnd);
void ConvertAsciiToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                        const char *outEnd);
void ConvertUtf16LeToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                          const char *outEnd);
void ConvertUtf16BeToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                          const char *outEnd);

// The UTF-16 converters of the other forms, which give what the build's own
// do (ConvertUtf16LeToUtf8, ...: SSE2 on x86-64) byte for byte: one
// character at a time (the reference form's), four units a word (the
// portable form's), and the AVX2 and AVX-512 forms' (convert_wide.cpp),
// which only the records of those forms call.
void ConvertUtf16LeToUtf8Units(const Encoding *enc, const char **in, const char *inEnd, char **out,
                               const char *outEnd);
void ConvertUtf16BeToUtf8Units(const Encoding *enc, const char **in, const char *inEnd, char **out,
                               const char *outEnd);
void ConvertUtf16LeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd);
void ConvertUtf16BeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd);
#if defined(__x86_64__) && defined(__SSE2__)
void ConvertUtf16LeToUtf8Avx2(const Encoding *enc, const char **in, const char *inEnd, char **out,
                              const char *outEnd);
void ConvertUtf16BeToUtf8Avx2(const Encoding *enc, const char **in, const char *inEnd, char **out,
                              const char *outEnd);
void ConvertUtf16LeToUtf8Avx512(const Encoding *enc, const char **in, const char *inEnd, char **out,
                                const char *outEnd);
void ConvertUtf16BeToUtf8Avx512(const Encoding *enc, const char **in, const char *inEnd, char **out,
                                const char *outEnd);
#endif

// The multi-byte tests of the ISO-8859-1 and US-ASCII records, which a
// user-mapped record inherits when the application gives no decoder. Those
// tables never yield a multi-byte class, so the tests are never reached
// through them; should they be, they refuse the character instead of
// calling through an empty slot.
int NoMultiByteInvalid(const Encoding *enc, const char *p);
int NoMultiByteName(const Encoding *enc, const char *p);

// The fifth edition's records with tokenizers of their own (encodings_fifth.cpp).
extern const Encoding Utf8Fifth;
extern const Encoding InternalUtf8Fifth;
extern const Encoding Utf16BeFifth;
extern const Encoding Utf16LeFifth;

}  // namespace sprax

#endif
