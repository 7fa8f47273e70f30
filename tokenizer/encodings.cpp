// The built-in Encoding records of the build's own form, the one-byte
// records, and the choice of a form for the process (block_forms.h). The
// other forms, and the fifth edition's records of every form, are in
// encodings_*.cpp.
#include <cstdlib>
#include <cstring>

#include "tokenizer/records.h"

namespace sprax {

int NoMultiByteInvalid(const Encoding *, const char *) { return 1; }
int NoMultiByteName(const Encoding *, const char *) { return 0; }

// Every byte of these tables is one character, so their positions are
// counted over blocks of breaks alone.
constexpr Encoding kLatin1Record =
    MakeRecord<MappedFamily, PlainRunsOf<MappedFamily>::Type,
               &AdvanceSingleUnitPosition<MappedFamily>>(Latin1Classes(), &ConvertLatin1ToUtf8, 0);
constexpr Encoding kUsAsciiRecord =
    MakeRecord<MappedFamily, PlainRunsOf<MappedFamily>::Type,
               &AdvanceSingleUnitPosition<MappedFamily>>(UsAsciiClasses(), &ConvertAsciiToUtf8, 1);

namespace {

// A record of the other edition with the same tokenizers: those of the
// one-byte tables, which hold no character beyond U+00FF and so no name
// that the editions read apart.
constexpr Encoding OfEdition(Encoding e, NameEdition edition) {
  e.nameEdition = edition;
  return e;
}

}  // namespace

constexpr Encoding kLatin1FifthRecord = OfEdition(kLatin1Record, FifthEdition);
constexpr Encoding kUsAsciiFifthRecord = OfEdition(kUsAsciiRecord, FifthEdition);

// What the build itself picks: SSE2 on x86-64. Its fifth-edition records
// are in encodings_fifth.cpp.
constexpr FormTable kBuildForm = BuildRecords<FourthEdition>::kForm;

namespace {

// A form: its records of each edition.
struct Form {
  const char *name;
  const FormTable *records;
  const FormTable *fifth;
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
    {"reference", &kReferenceForm, &kReferenceFifthForm, &Always},
    {"portable", &kPortableForm, &kPortableFifthForm, &Always},
#if defined(__x86_64__) && defined(__SSE2__)
    {"sse2", &kBuildForm, &kBuildFifthForm, &Always},
    {"avx2", &kAvx2Form, &kAvx2FifthForm, &HasAvx2},
    {"avx512", &kAvx512Form, &kAvx512FifthForm, &HasAvx512},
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
  return ChosenForm().records->table[index];
}

const char *BlockFormName() { return ChosenForm().name; }

bool BlockFormSupported(const char *name) {
  for (const Form &f : kForms)
    if (std::strcmp(f.name, name) == 0) return f.supported();
  return false;
}

const Encoding *const *BuiltInEncodingsFor(NameEdition edition) {
  return (edition == FifthEdition ? ChosenForm().fifth : ChosenForm().records)->table;
}

const char *const EncodingNames[BuiltInEncodingCount] = {
    "ISO-8859-1", "US-ASCII", "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE",
};

const Encoding *GetInternalEncoding(NameEdition edition) {
  return (edition == FifthEdition ? ChosenForm().fifth : ChosenForm().records)->internalUtf8;
}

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
