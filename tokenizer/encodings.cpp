// The built-in Encoding records and the name table.
//
// Every record is a compile-time constant: the tokenizer and helper templates
// are instantiated here once per family, and the records only point at them.
#include <cstdlib>
#include <cstring>

#include "tokenizer/block_forms.h"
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

using AdvanceSlot = void (*)(const Encoding *, const char *, const char *, TextPosition *);

// Runs is the family's plain-run policy and advance the position counter
// that goes with it: each form of the block scans has records of its own.
template <class F, class Runs = typename PlainRunsOf<F>::Type,
          AdvanceSlot advance = &Helpers<F>::AdvancePosition>
constexpr Encoding MakeRecord(const ClassTable &classes, ConvertSlot convert,
                              int textIsUtf8) {
  Encoding e{};
  e.scanProlog = &Scan<F, Runs>::Prolog;
  e.scanContent = &Scan<F, Runs>::Content;
  e.scanCdataSection = &Scan<F, Runs>::Cdata;
  e.scanAttributeValue = &Scan<F, Runs>::AttributeValue;
  e.scanEntityValue = &Scan<F, Runs>::EntityValue;
  e.resumeProlog = &Scan<F, Runs>::ResumeProlog;
  e.resumeContent = &Scan<F, Runs>::ResumeContent;
  e.namesMatch = &Helpers<F>::NamesMatch;
  e.nameEqualsAscii = &Helpers<F>::NameEqualsAscii;
  e.measureName = &Helpers<F>::MeasureName;
  e.skipWhitespace = &Helpers<F>::SkipWhitespace;
  e.extractAttributes = &Helpers<F>::ExtractAttributes;
  e.charRefValue = &Helpers<F>::CharRefValue;
  e.predefinedEntityChar = &Helpers<F>::PredefinedEntityChar;
  e.advancePosition = advance;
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
template <class Runs = Utf8PlainRuns, AdvanceSlot advance = &Helpers<Utf8Family>::AdvancePosition>
constexpr Encoding MakeUtf8Record(bool internal) {
  Encoding e =
      MakeRecord<Utf8Family, Runs, advance>(Utf8Classes(internal), &ConvertUtf8ToUtf8, 1);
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

// The records of the families that have block scans, in one form: Utf8Runs
// and Utf16Runs<big-endian> are its policies, advance8 and advance16 its
// position counters.
template <class Utf8Runs, template <bool> class Utf16Runs, AdvanceSlot advance8,
          AdvanceSlot advance16Be, AdvanceSlot advance16Le>
struct FormRecords {
  static constexpr Encoding kUtf8 = MakeUtf8Record<Utf8Runs, advance8>(false);
  static constexpr Encoding kInternalUtf8 = MakeUtf8Record<Utf8Runs, advance8>(true);
  static constexpr Encoding kUtf16Be = MakeRecord<Utf16BeFamily, Utf16Runs<true>, advance16Be>(
      Latin1Classes(), &ConvertUtf16BeToUtf8, 0);
  static constexpr Encoding kUtf16Le = MakeRecord<Utf16LeFamily, Utf16Runs<false>, advance16Le>(
      Latin1Classes(), &ConvertUtf16LeToUtf8, 0);
  static constexpr const Encoding *kTable[BuiltInEncodingCount] = {
      &kLatin1, &kUsAscii, &kUtf8, &kUtf16Be, &kUtf16Be, &kUtf16Le,
  };
};

template <bool>
using NoPlainRunsOfUtf16 = NoPlainRuns;

using ReferenceRecords =
    FormRecords<NoPlainRuns, NoPlainRunsOfUtf16, &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar>;
using PortableRecords =
    FormRecords<Utf8PlainRunsPortable, Utf16PlainRunsPortable,
                &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar>;
// What the build itself picks: SSE2 on x86-64.
using BuildRecords =
    FormRecords<Utf8PlainRuns, Utf16PlainRuns, &Helpers<Utf8Family>::AdvancePosition,
                &Helpers<Utf16BeFamily>::AdvancePosition, &Helpers<Utf16LeFamily>::AdvancePosition>;
#if defined(__x86_64__) && defined(__SSE2__)
using Avx2Records = FormRecords<Utf8PlainRunsAvx2, Utf16PlainRunsAvx2,
                                &AdvancePositionAvx2<Utf8Family, Utf8PlainRunsAvx2>,
                                &AdvancePositionAvx2<Utf16BeFamily, Utf16PlainRunsAvx2<true>>,
                                &AdvancePositionAvx2<Utf16LeFamily, Utf16PlainRunsAvx2<false>>>;
using Avx512Records =
    FormRecords<Utf8PlainRunsAvx512, Utf16PlainRunsAvx512,
                &AdvancePositionAvx512<Utf8Family, Utf8PlainRunsAvx512>,
                &AdvancePositionAvx512<Utf16BeFamily, Utf16PlainRunsAvx512<true>>,
                &AdvancePositionAvx512<Utf16LeFamily, Utf16PlainRunsAvx512<false>>>;
#endif

struct Form {
  const char *name;
  const Encoding *const *table;  // BuiltInEncodings
  const Encoding *internalUtf8;
  bool (*supported)();
};

bool Always() { return true; }
#if defined(__x86_64__) && defined(__SSE2__)
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}
bool HasAvx512() {
  return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

// Widest last: without a request the widest form the processor has is taken.
constexpr Form kForms[] = {
    {"reference", ReferenceRecords::kTable, &ReferenceRecords::kInternalUtf8, &Always},
    {"portable", PortableRecords::kTable, &PortableRecords::kInternalUtf8, &Always},
#if defined(__x86_64__) && defined(__SSE2__)
    {"sse2", BuildRecords::kTable, &BuildRecords::kInternalUtf8, &Always},
    {"avx2", Avx2Records::kTable, &Avx2Records::kInternalUtf8, &HasAvx2},
    {"avx512", Avx512Records::kTable, &Avx512Records::kInternalUtf8, &HasAvx512},
#endif
};
constexpr int kFormCount = sizeof kForms / sizeof kForms[0];

// SPRAX_ISA names a form to take instead, for the tests that hold each form
// to the reference; a form the processor lacks is never taken.
const Form *ChooseForm() {
  const char *asked = std::getenv("SPRAX_ISA");
  if (asked && *asked) {
    for (const Form &f : kForms)
      if (std::strcmp(f.name, asked) == 0 && f.supported()) return &f;
  }
  for (int i = kFormCount - 1; i > 0; --i)
    if (kForms[i].supported()) return &kForms[i];
  return &kForms[0];
}

// Chosen on first use and fixed for the process: a function-local static,
// whose initialisation the language makes thread-safe.
const Form &ChosenForm() {
  static const Form *const form = ChooseForm();
  return *form;
}

}  // namespace

const Encoding *BuiltInEncodingTable::operator[](int index) const {
  return ChosenForm().table[index];
}

const char *BlockFormName() { return ChosenForm().name; }

bool BlockFormSupported(const char *name) {
  for (const Form &f : kForms)
    if (std::strcmp(f.name, name) == 0) return f.supported();
  return false;
}

const char *const EncodingNames[BuiltInEncodingCount] = {
    "ISO-8859-1", "US-ASCII", "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE",
};

const Encoding *GetInternalEncoding() { return ChosenForm().internalUtf8; }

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
