// The fifth edition's records of the AVX2 form.
#include "tokenizer/records.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

constexpr FormTable kAvx2FifthForm = Avx2Records<FifthEdition>::kForm;

}  // namespace sprax
#endif
