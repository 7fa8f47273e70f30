// The records of the reference and portable forms, which the tests and
// SPRAX_ISA ask for.
#include "tokenizer/records.h"

namespace sprax {

constexpr FormTable kReferenceForm = ReferenceRecords<FourthEdition>::kForm;
constexpr FormTable kPortableForm = PortableRecords<FourthEdition>::kForm;

}  // namespace sprax
