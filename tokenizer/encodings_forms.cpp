// The records of the reference and portable forms, which the tests and
// SPRAX_ISA ask for.
#include "tokenizer/records.h"

namespace sprax {

namespace {

template <bool>
using NoPlainRunsOfUtf16 = NoPlainRuns;

using ReferenceRecords =
    FormRecords<NoPlainRuns, NoPlainRunsOfUtf16, &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar, kUnitUtf16Converters>;
using PortableRecords =
    FormRecords<Utf8PlainRunsPortable, Utf16PlainRunsPortable,
                &Helpers<Utf8Family>::AdvancePositionScalar,
                &Helpers<Utf16BeFamily>::AdvancePositionScalar,
                &Helpers<Utf16LeFamily>::AdvancePositionScalar, kPortableUtf16Converters>;

}  // namespace

constexpr FormTable kReferenceForm = ReferenceRecords::kForm;
constexpr FormTable kPortableForm = PortableRecords::kForm;

}  // namespace sprax
