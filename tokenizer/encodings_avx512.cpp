// The records of the AVX-512 form (plain_runs_avx512.h).
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

namespace {

using Avx512Records =
    FormRecords<Utf8PlainRunsAvx512, Utf16PlainRunsAvx512,
                &AdvancePositionAvx512<Utf8Family, Utf8PlainRunsAvx512>,
                &AdvancePositionAvx512<Utf16BeFamily, Utf16PlainRunsAvx512<true>>,
                &AdvancePositionAvx512<Utf16LeFamily, Utf16PlainRunsAvx512<false>>,
                kAvx512Utf16Converters>;

}  // namespace

constexpr FormTable kAvx512Form = Avx512Records::kForm;

}  // namespace sprax
#endif
