// The built-in Encoding records and the name table.
//
// Every record is a compile-time constant: the tokenizer and helper templates
// are instantiated here once per family, and the records only point at them.
#include "tokenizer/classes.h"
#include "tokenizer/encodings.h"
#include "tokenizer/helpers.h"
#include "tokenizer/scan.h"
#include "tokenizer/unit_families.h"

namespace sprax {

int NoMultiByteInvalid(const Encoding *, const char *) { return 1; }
int NoMultiByteName(const Encoding *, const char *) { return 0; }

namespace {

using ConvertSlot = void (*)(const Encoding *, const char **, const char *,
                             char **, const char *);

template <class F>
constexpr Encoding MakeRecord(const ClassTable &classes, ConvertSlot convert,
                              int textIsUtf8) {
  Encoding e{};
  e.scanProlog = &Scan<F>::Prolog;
  e.scanContent = &Scan<F>::Content;
  e.scanCdataSection = &Scan<F>::Cdata;
  e.scanAttributeValue = &Scan<F>::AttributeValue;
  e.scanEntityValue = &Scan<F>::EntityValue;
  e.resumeProlog = &Scan<F>::ResumeProlog;
  e.resumeContent = &Scan<F>::ResumeContent;
  e.namesMatch = &Helpers<F>::NamesMatch;
  e.nameEqualsAscii = &Helpers<F>::NameEqualsAscii;
  e.measureName = &Helpers<F>::MeasureName;
  e.skipWhitespace = &Helpers<F>::SkipWhitespace;
  e.extractAttributes = &Helpers<F>::ExtractAttributes;
  e.charRefValue = &Helpers<F>::CharRefValue;
  e.predefinedEntityChar = &Helpers<F>::PredefinedEntityChar;
  e.advancePosition = &Helpers<F>::AdvancePosition;
  e.checkPublicId = &Helpers<F>::CheckPublicId;
  e.convertToUtf8 = convert;
  e.unitSize = F::kUnit;
  e.textIsUtf8 = textIsUtf8;
  for (int i = 0; i < 256; ++i) e.byteClasses[i] = classes.v[i];
  e.isNameChar2 = e.isNameChar3 = e.isNameChar4 = &NoMultiByteName;
  e.isNameStart2 = e.isNameStart3 = e.isNameStart4 = &NoMultiByteName;
  e.isInvalid2 = e.isInvalid3 = e.isInvalid4 = &NoMultiByteInvalid;
  return e;
}

// The UTF-8 records answer the same through their slots as the inlined tests
// of their family do.
constexpr Encoding MakeUtf8Record(bool internal) {
  Encoding e = MakeRecord<Utf8Family>(Utf8Classes(internal), &ConvertUtf8ToUtf8, 1);
  e.isNameChar2 = &Utf8IsNameChar2;
  e.isNameChar3 = &Utf8IsNameChar3;
  e.isNameChar4 = &Utf8IsNameChar4;
  e.isNameStart2 = &Utf8IsNameStart2;
  e.isNameStart3 = &Utf8IsNameStart3;
  e.isNameStart4 = &Utf8IsNameStart4;
  e.isInvalid2 = &Utf8IsInvalid2;
  e.isInvalid3 = &Utf8IsInvalid3;
  e.isInvalid4 = &Utf8IsInvalid4;
  return e;
}

constexpr Encoding kLatin1 =
    MakeRecord<MappedFamily>(Latin1Classes(), &ConvertLatin1ToUtf8, 0);
constexpr Encoding kUsAscii =
    MakeRecord<MappedFamily>(UsAsciiClasses(), &ConvertAsciiToUtf8, 1);
constexpr Encoding kUtf8 = MakeUtf8Record(false);
constexpr Encoding kInternalUtf8 = MakeUtf8Record(true);
constexpr Encoding kUtf16Be =
    MakeRecord<Utf16BeFamily>(Latin1Classes(), &ConvertUtf16BeToUtf8, 0);
constexpr Encoding kUtf16Le =
    MakeRecord<Utf16LeFamily>(Latin1Classes(), &ConvertUtf16LeToUtf8, 0);

}  // namespace

const Encoding *const BuiltInEncodings[BuiltInEncodingCount] = {
    &kLatin1, &kUsAscii, &kUtf8, &kUtf16Be, &kUtf16Be, &kUtf16Le,
};

const char *const EncodingNames[BuiltInEncodingCount] = {
    "ISO-8859-1", "US-ASCII", "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE",
};

const Encoding *GetInternalEncoding() { return &kInternalUtf8; }

bool AsciiCaseEqual(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
    if (x == 0) return true;
  }
}

int LookUpEncodingName(const char *name) {
  for (int i = 0; i < BuiltInEncodingCount; ++i)
    if (AsciiCaseEqual(name, EncodingNames[i])) return i;
  return -1;
}

}  // namespace sprax
