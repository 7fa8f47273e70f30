// The fifth edition's records of the AVX-512 form.
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

constexpr FormTable kAvx512FifthForm = Avx512Records<FifthEdition>::kForm;

}  // namespace sprax
#endif
