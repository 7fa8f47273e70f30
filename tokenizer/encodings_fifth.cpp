// The fifth edition's UTF-8 and UTF-16 records, whose tokenizers have that
// edition's name sets compiled in. The one-byte tables need no tokenizers of
// their own: those records are in encodings.cpp. They are of one form, the
// build's own (SSE2 on x86-64), whichever form the fourth edition's records
// take (block_forms.h): every form gives the same results.
#include "tokenizer/records.h"

namespace sprax {

namespace {

// The fifth edition's UTF-8 slots, from the tests its family inlines.
template <class F, int kClass>
int FamilyNameStart(const Encoding *enc, const char *p) {
  return F::MultiNameStart(enc, p, kClass);
}
template <class F, int kClass>
int FamilyNameChar(const Encoding *enc, const char *p) {
  return F::MultiNameChar(enc, p, kClass);
}

constexpr Encoding MakeUtf8Record5(bool internal) {
  using F = Utf8Family5;
  Encoding e = MakeRecord<F>(Utf8Classes(internal), &ConvertUtf8ToUtf8, 1, FifthEdition);
  e.isNameChar2 = &FamilyNameChar<F, BtMultiByte2>;
  e.isNameChar3 = &FamilyNameChar<F, BtMultiByte3>;
  e.isNameChar4 = &FamilyNameChar<F, BtMultiByte4>;
  e.isNameStart2 = &FamilyNameStart<F, BtMultiByte2>;
  e.isNameStart3 = &FamilyNameStart<F, BtMultiByte3>;
  e.isNameStart4 = &FamilyNameStart<F, BtMultiByte4>;
  e.isInvalid2 = &Utf8IsInvalid2;
  e.isInvalid3 = &Utf8IsInvalid3;
  e.isInvalid4 = &Utf8IsInvalid4;
  return e;
}

}  // namespace

constinit const Encoding Utf8Fifth = MakeUtf8Record5(false);
constinit const Encoding InternalUtf8Fifth = MakeUtf8Record5(true);
constinit const Encoding Utf16BeFifth = WithConvertAll(
    MakeRecord<Utf16BeFamily5>(Latin1Classes(), &ConvertUtf16BeToUtf8, 0, FifthEdition),
    &ConvertAllUtf16BeToUtf8);
constinit const Encoding Utf16LeFifth = WithConvertAll(
    MakeRecord<Utf16LeFamily5>(Latin1Classes(), &ConvertUtf16LeToUtf8, 0, FifthEdition),
    &ConvertAllUtf16LeToUtf8);

}  // namespace sprax
