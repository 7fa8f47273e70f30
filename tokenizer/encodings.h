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
