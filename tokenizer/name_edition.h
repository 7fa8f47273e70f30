// Which name rules of XML 1.0 a parser reads names by. Kept apart from the
// rest of the tokenizer's face so that the engine's public header can name
// the choice without taking in the tokenizer.
#ifndef SPRAX_TOKENIZER_NAME_EDITION_H
#define SPRAX_TOKENIZER_NAME_EDITION_H

namespace sprax {

enum NameEdition : int {
  // The character classes of the fourth edition (Unicode 2.0 letters and
  // digits, nothing above U+FFFF): the default, and what stored documents
  // were read by.
  FourthEdition = 4,
  // The fifth edition's plain ranges, which admit every later script and the
  // planes above U+FFFF up to U+EFFFF.
  FifthEdition = 5,
};

}  // namespace sprax

#endif
