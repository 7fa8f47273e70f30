// The fifth edition's records of the build's own form (SSE2 on x86-64),
// whose tokenizers have that edition's name sets compiled in. The one-byte
// tables need no tokenizers of their own: those records are in
// encodings.cpp.
#include "tokenizer/records.h"

namespace sprax {

constexpr FormTable kBuildFifthForm = BuildRecords<FifthEdition>::kForm;

}  // namespace sprax
