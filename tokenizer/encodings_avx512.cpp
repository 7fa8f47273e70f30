// The records of the AVX-512 form (plain_runs_avx512.h).
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

constexpr FormTable kAvx512Form = Avx512Records<FourthEdition>::kForm;

}  // namespace sprax
#endif
