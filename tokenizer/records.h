// How the built-in Encoding records are made: one set per form of the block
// scans (block_forms.h). The records are compile-time constants pointing at
// the tokenizer and helper templates instantiated for their family and
// policy. The forms other than the build's own are instantiated in files of
// their own, so that each translation unit stays the size the compiler's
// inlining limits were tuned on.
#ifndef SPRAX_TOKENIZER_RECORDS_H
#define SPRAX_TOKENIZER_RECORDS_H

#include <type_traits>

#include "tokenizer/block_forms.h"
#include "tokenizer/classes.h"
#include "tokenizer/encodings.h"
#include "tokenizer/helpers.h"
#include "tokenizer/scan.h"
#include "tokenizer/unit_families.h"

namespace sprax {

int NoMultiByteInvalid(const Encoding *, const char *);
int NoMultiByteName(const Encoding *, const char *);

// The records of the one-byte families, which have no block scans and are
// the same in every form: each edition's.
extern const Encoding kLatin1Record;
extern const Encoding kUsAsciiRecord;
extern const Encoding kLatin1FifthRecord;
extern const Encoding kUsAsciiFifthRecord;

// The records of one form, for one edition's name rules.
struct FormTable {
  const Encoding *const *table;  // indexed as BuiltInEncodings
  const Encoding *internalUtf8;
};
// Each form's tables of the fourth edition and of the fifth. Every pair is
// instantiated in files of its own (encodings_*.cpp).
extern const FormTable kBuildForm, kBuildFifthForm;          // the build's own: SSE2 on x86-64
extern const FormTable kReferenceForm, kReferenceFifthForm;  // the unit-by-unit loops
extern const FormTable kPortableForm, kPortableFifthForm;    // tables, no blocks
#if defined(__x86_64__) && defined(__SSE2__)
extern const FormTable kAvx2Form, kAvx2FifthForm;
extern const FormTable kAvx512Form, kAvx512FifthForm;
#endif

using ConvertSlot = void (*)(const Encoding *, const char **, const char *, char **, const char *);
using ConvertAllSlot = char *(*)(const Encoding *, const char *, const char *, char *,
                                 const char *);

using AdvanceSlot = void (*)(const Encoding *, const char *, const char *, TextPosition *);

// Runs is the family's plain-run policy and advance the position counter
// that goes with it: each form of the block scans has records of its own.
template <class F, class Runs = typename PlainRunsOf<F>::Type,
          AdvanceSlot advance = &Helpers<F>::AdvancePosition>
constexpr Encoding MakeRecord(const ClassTable &classes, ConvertSlot convert, int textIsUtf8,
                              NameEdition edition = FourthEdition) {
  Encoding e{};
  e.nameEdition = edition;
  e.scanProlog = &Scan<F, Runs>::Prolog;
  e.scanContent = &Scan<F, Runs>::Content;
  e.scanCdataSection = &Scan<F, Runs>::Cdata;
  e.scanAttributeValue = &Scan<F, Runs>::AttributeValue;
  e.scanEntityValue = &Scan<F, Runs>::EntityValue;
  e.resumeProlog = &Scan<F, Runs>::ResumeProlog;
  e.resumeContent = &Scan<F, Runs>::ResumeContent;
  e.continueContent = &Scan<F, Runs>::ContinueContent;
  e.scanStartTag = &Scan<F, Runs>::StartTag;
  // The wide UTF-8 policies pass a run of text to its end in one call of
  // their own, which the loops reach with no hop between.
  if constexpr (requires { &Runs::ContentText; }) e.textRun = &Runs::ContentText;
  else e.textRun = &Scan<F, Runs>::TextRun;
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
  e.convertAllToUtf8 = &ConvertAllBySlot;
  e.unitSize = F::kUnit;
  e.textIsUtf8 = textIsUtf8;
  if constexpr (F::kUnit == 2) e.utf16Order = F::kBigEndian ? kUtf16Be : kUtf16Le;
  for (int i = 0; i < 256; ++i) e.byteClasses[i] = classes.v[i];
  e.isNameChar2 = e.isNameChar3 = e.isNameChar4 = &NoMultiByteName;
  e.isNameStart2 = e.isNameStart3 = e.isNameStart4 = &NoMultiByteName;
  e.isInvalid2 = e.isInvalid3 = e.isInvalid4 = &NoMultiByteInvalid;
  return e;
}

// The families of one edition's name rules: the positions a family counts
// do not depend on its names, so every edition's records share the fourth
// edition's position counters.
template <NameEdition kEdition>
struct EditionFamilies {
  using Names = std::conditional_t<kEdition == FifthEdition, FifthEditionNames, FourthEditionNames>;
  using Utf8 = OneByteFamily<Utf8TestsOf<Names>>;
  template <bool kBig>
  using Utf16 = Utf16Family<kBig, Names>;
};

// The fifth edition's UTF-8 slots, from the tests its family inlines.
template <class F, int kClass>
int FamilyNameStart(const Encoding *enc, const char *p) {
  return F::MultiNameStart(enc, p, kClass);
}
template <class F, int kClass>
int FamilyNameChar(const Encoding *enc, const char *p) {
  return F::MultiNameChar(enc, p, kClass);
}

// The UTF-8 records answer the same through their slots as the inlined tests
// of their family do.
template <class Runs = Utf8PlainRuns, AdvanceSlot advance = &Helpers<Utf8Family>::AdvancePosition,
          NameEdition kEdition = FourthEdition>
constexpr Encoding MakeUtf8Record(bool internal) {
  using F = typename EditionFamilies<kEdition>::Utf8;
  Encoding e = MakeRecord<F, Runs, advance>(Utf8Classes(internal), &ConvertUtf8ToUtf8, 1, kEdition);
  if constexpr (kEdition == FifthEdition) {
    e.isNameChar2 = &FamilyNameChar<F, BtMultiByte2>;
    e.isNameChar3 = &FamilyNameChar<F, BtMultiByte3>;
    e.isNameChar4 = &FamilyNameChar<F, BtMultiByte4>;
    e.isNameStart2 = &FamilyNameStart<F, BtMultiByte2>;
    e.isNameStart3 = &FamilyNameStart<F, BtMultiByte3>;
    e.isNameStart4 = &FamilyNameStart<F, BtMultiByte4>;
  } else {
    e.isNameChar2 = &Utf8IsNameChar2;
    e.isNameChar3 = &Utf8IsNameChar3;
    e.isNameChar4 = &Utf8IsNameChar4;
    e.isNameStart2 = &Utf8IsNameStart2;
    e.isNameStart3 = &Utf8IsNameStart3;
    e.isNameStart4 = &Utf8IsNameStart4;
  }
  e.isInvalid2 = &Utf8IsInvalid2;
  e.isInvalid3 = &Utf8IsInvalid3;
  e.isInvalid4 = &Utf8IsInvalid4;
  return e;
}

// A record whose converter has a form of its own for whole texts.
constexpr Encoding WithConvertAll(Encoding e, ConvertAllSlot all) {
  e.convertAllToUtf8 = all;
  return e;
}

// The records of the families that have block scans, in one form and for
// one edition: Utf8Runs and Utf16Runs<big-endian> are its policies,
// advance8 and advance16 its position counters, convert16 its UTF-16
// converters.
template <class Utf8Runs, template <bool> class Utf16Runs, AdvanceSlot advance8,
          AdvanceSlot advance16Be, AdvanceSlot advance16Le,
          const Utf16Converters &convert16 = kBuildUtf16Converters,
          NameEdition kEdition = FourthEdition>
struct FormRecords {
  using Families = EditionFamilies<kEdition>;
  static constexpr Encoding kUtf8 = MakeUtf8Record<Utf8Runs, advance8, kEdition>(false);
  static constexpr Encoding kInternalUtf8 = MakeUtf8Record<Utf8Runs, advance8, kEdition>(true);
  static constexpr Encoding kUtf16Be = WithConvertAll(
      MakeRecord<typename Families::template Utf16<true>, Utf16Runs<true>, advance16Be>(
          Latin1Classes(), convert16.be, 0, kEdition),
      convert16.allBe);
  static constexpr Encoding kUtf16Le = WithConvertAll(
      MakeRecord<typename Families::template Utf16<false>, Utf16Runs<false>, advance16Le>(
          Latin1Classes(), convert16.le, 0, kEdition),
      convert16.allLe);
  static constexpr const Encoding *kLatin1 =
      kEdition == FifthEdition ? &kLatin1FifthRecord : &kLatin1Record;
  static constexpr const Encoding *kUsAscii =
      kEdition == FifthEdition ? &kUsAsciiFifthRecord : &kUsAsciiRecord;
  static constexpr const Encoding *kTable[BuiltInEncodingCount] = {
      kLatin1, kUsAscii, &kUtf8, &kUtf16Be, &kUtf16Be, &kUtf16Le,
  };
  static constexpr FormTable kForm = {kTable, &kInternalUtf8};
};

// The arguments of each form, for both editions' records.
template <NameEdition kEdition>
using BuildRecords =
    FormRecords<Utf8PlainRuns, Utf16PlainRuns, &Helpers<Utf8Family>::AdvancePosition,
                &Helpers<Utf16BeFamily>::AdvancePosition, &Helpers<Utf16LeFamily>::AdvancePosition,
                kBuildUtf16Converters, kEdition>;

template <bool>
using NoPlainRunsOfUtf16 = NoPlainRuns;

template <NameEdition kEdition>
using ReferenceRecords =
    FormRecords<NoPlainRuns, NoPlainRunsOfUtf16, &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar, kUnitUtf16Converters, kEdition>;

template <NameEdition kEdition>
using PortableRecords =
    FormRecords<Utf8PlainRunsPortable, Utf16PlainRunsPortable,
                &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar, kPortableUtf16Converters, kEdition>;

#if defined(__x86_64__) && defined(__SSE2__)
template <NameEdition kEdition>
using Avx2Records = FormRecords<
    Utf8PlainRunsAvx2, Utf16PlainRunsAvx2, &AdvancePositionAvx2<Utf8Family, Utf8PlainRunsAvx2>,
    &AdvancePositionAvx2<Utf16BeFamily, Utf16PlainRunsAvx2<true>>,
    &AdvancePositionAvx2<Utf16LeFamily, Utf16PlainRunsAvx2<false>>, kAvx2Utf16Converters, kEdition>;

template <NameEdition kEdition>
using Avx512Records =
    FormRecords<Utf8PlainRunsAvx512, Utf16PlainRunsAvx512,
                &AdvancePositionAvx512<Utf8Family, Utf8PlainRunsAvx512>,
                &AdvancePositionAvx512<Utf16BeFamily, Utf16PlainRunsAvx512<true>>,
                &AdvancePositionAvx512<Utf16LeFamily, Utf16PlainRunsAvx512<false>>,
                kAvx512Utf16Converters, kEdition>;
#endif

}  // namespace sprax

#endif
