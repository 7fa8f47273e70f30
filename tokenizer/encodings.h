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

// The convertAllToUtf8 slot of every record whose converter has no form of
// its own for whole texts: convertToUtf8, and whether it took everything.
char *ConvertAllBySlot(const Encoding *enc, const char *in, const char *inEnd, char *out,
                       const char *outEnd);

using Utf16ConvertFn = void (*)(const Encoding *, const char **, const char *, char **,
                                const char *);
using Utf16ConvertAllFn = char *(*)(const Encoding *, const char *, const char *, char *,
                                    const char *);

// The UTF-16 converters of one form: each gives what the others give, byte
// for byte, and what the unit-at-a-time reference gives.
struct Utf16Converters {
  Utf16ConvertFn le, be;
  Utf16ConvertAllFn allLe, allBe;
};

char *ConvertAllUtf16LeToUtf8(const Encoding *enc, const char *in, const char *inEnd, char *out,
                              const char *outEnd);
char *ConvertAllUtf16BeToUtf8(const Encoding *enc, const char *in, const char *inEnd, char *out,
                              const char *outEnd);
// The build's own (ConvertUtf16LeToUtf8, ...: SSE2 on x86-64).
inline constexpr Utf16Converters kBuildUtf16Converters = {
    &ConvertUtf16LeToUtf8, &ConvertUtf16BeToUtf8, &ConvertAllUtf16LeToUtf8,
    &ConvertAllUtf16BeToUtf8};

// The reference form's: one character at a time.
void ConvertUtf16LeToUtf8Units(const Encoding *enc, const char **in, const char *inEnd, char **out,
                               const char *outEnd);
void ConvertUtf16BeToUtf8Units(const Encoding *enc, const char **in, const char *inEnd, char **out,
                               const char *outEnd);
inline constexpr Utf16Converters kUnitUtf16Converters = {
    &ConvertUtf16LeToUtf8Units, &ConvertUtf16BeToUtf8Units, &ConvertAllBySlot, &ConvertAllBySlot};

// The portable form's: four units a word.
void ConvertUtf16LeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd);
void ConvertUtf16BeToUtf8Portable(const Encoding *enc, const char **in, const char *inEnd,
                                  char **out, const char *outEnd);
char *ConvertAllUtf16LeToUtf8Portable(const Encoding *enc, const char *in, const char *inEnd,
                                      char *out, const char *outEnd);
char *ConvertAllUtf16BeToUtf8Portable(const Encoding *enc, const char *in, const char *inEnd,
                                      char *out, const char *outEnd);
inline constexpr Utf16Converters kPortableUtf16Converters = {
    &ConvertUtf16LeToUtf8Portable, &ConvertUtf16BeToUtf8Portable, &ConvertAllUtf16LeToUtf8Portable,
    &ConvertAllUtf16BeToUtf8Portable};

#if defined(__x86_64__) && defined(__SSE2__)
// The AVX2 and AVX-512 forms' (convert_wide.cpp), which only the records of
// those forms call.
void ConvertUtf16LeToUtf8Avx2(const Encoding *enc, const char **in, const char *inEnd, char **out,
                              const char *outEnd);
void ConvertUtf16BeToUtf8Avx2(const Encoding *enc, const char **in, const char *inEnd, char **out,
                              const char *outEnd);
char *ConvertAllUtf16LeToUtf8Avx2(const Encoding *enc, const char *in, const char *inEnd, char *out,
                                  const char *outEnd);
char *ConvertAllUtf16BeToUtf8Avx2(const Encoding *enc, const char *in, const char *inEnd, char *out,
                                  const char *outEnd);
inline constexpr Utf16Converters kAvx2Utf16Converters = {
    &ConvertUtf16LeToUtf8Avx2, &ConvertUtf16BeToUtf8Avx2, &ConvertAllUtf16LeToUtf8Avx2,
    &ConvertAllUtf16BeToUtf8Avx2};

void ConvertUtf16LeToUtf8Avx512(const Encoding *enc, const char **in, const char *inEnd, char **out,
                                const char *outEnd);
void ConvertUtf16BeToUtf8Avx512(const Encoding *enc, const char **in, const char *inEnd, char **out,
                                const char *outEnd);
char *ConvertAllUtf16LeToUtf8Avx512(const Encoding *enc, const char *in, const char *inEnd,
                                    char *out, const char *outEnd);
char *ConvertAllUtf16BeToUtf8Avx512(const Encoding *enc, const char *in, const char *inEnd,
                                    char *out, const char *outEnd);
inline constexpr Utf16Converters kAvx512Utf16Converters = {
    &ConvertUtf16LeToUtf8Avx512, &ConvertUtf16BeToUtf8Avx512, &ConvertAllUtf16LeToUtf8Avx512,
    &ConvertAllUtf16BeToUtf8Avx512};
#endif

// The multi-byte tests of the ISO-8859-1 and US-ASCII records, which a
// user-mapped record inherits when the application gives no decoder. Those
// tables never yield a multi-byte class, so the tests are never reached
// through them; should they be, they refuse the character instead of
// calling through an empty slot.
int NoMultiByteInvalid(const Encoding *enc, const char *p);
int NoMultiByteName(const Encoding *enc, const char *p);

}  // namespace sprax

#endif
