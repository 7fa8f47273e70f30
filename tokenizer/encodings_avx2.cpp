// The records of the AVX2 form (plain_runs_avx2.h).
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

namespace {

using Avx2Records = FormRecords<
    Utf8PlainRunsAvx2, Utf16PlainRunsAvx2, &AdvancePositionAvx2<Utf8Family, Utf8PlainRunsAvx2>,
    &AdvancePositionAvx2<Utf16BeFamily, Utf16PlainRunsAvx2<true>>,
    &AdvancePositionAvx2<Utf16LeFamily, Utf16PlainRunsAvx2<false>>, kAvx2Utf16Converters>;

}  // namespace

constexpr FormTable kAvx2Form = Avx2Records::kForm;

}  // namespace sprax
#endif
