// The records of the AVX2 form (plain_runs_avx2.h).
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

constexpr FormTable kAvx2Form = Avx2Records<FourthEdition>::kForm;

}  // namespace sprax
#endif
