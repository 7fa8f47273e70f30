// The fifth edition's records of the reference and portable forms.
#include "tokenizer/records.h"

namespace sprax {

constexpr FormTable kReferenceFifthForm = ReferenceRecords<FifthEdition>::kForm;
constexpr FormTable kPortableFifthForm = PortableRecords<FifthEdition>::kForm;

}  // namespace sprax
