// Parameter entities and the external subset (dtd_entities.cpp): what the
// prolog stage, the values and the parser's making and freeing call when
// parameter entities are read.
#ifndef SPRAX_ENGINE_DTD_ENTITIES_H
#define SPRAX_ENGINE_DTD_ENTITIES_H

#include "engine/internal.h"

namespace sprax {

// True when the document's parameter entities and external subset are read:
// the mode asks for it always, or unless the document is standalone.
inline bool ParamEntitiesRead(const Parser *parser) {
  int mode = parser->declarations.paramEntityMode;
  return mode == 2 || (mode == 1 && !parser->dtd.isStandalone);
}

// The name [start, end) of a parameter entity being declared.
ErrorCode DeclareParamEntity(Parser *parser, const Encoding *enc, const char *start,
                             const char *end);

// The reference [start, end), in text `reader` reads with the grammar in
// *state: between declarations (the entity's text must hold whole
// declarations) or inside one (its text goes on with the grammar where it is).
ErrorCode ReferParamEntity(Parser *reader, PrologState *state, const Encoding *enc,
                           const char *start, const char *end, bool between);

// Asks the external-entity handler for the external subset after the
// internal subset; the store is left incomplete when it is not read.
ErrorCode ReadExternalSubset(Parser *parser);

// A reference [start, end) inside an entity value of external text: the
// entity's text is added to the value being built in the store.
ErrorCode AppendParamEntityValue(Parser *parser, const Encoding *enc, const char *start,
                                 const char *end);

// The parser of an external entity of the DTD, made while the handler runs
// for it; null when `parent` asks for none now, or memory runs out.
Parser *NewDtdEntityParser(Parser *parent);
// Lets go of the request a parser made by NewDtdEntityParser reads for.
void ReleaseDtdEntityParser(Parser *parser);

// The stage of such a parser after the text declaration.
ErrorCode StageExternalDeclarations(Parser *parser, const char *start, const char *end,
                                    const char **endOut);

// From prolog.cpp: acting on a role, and asking the application whether
// the document may go on with declarations missing.
ErrorCode ActOnPrologRole(Parser *parser, const Encoding **encSlot, int role, int tok,
                          const char *start, const char *end);
bool MayGoOnWithoutDeclarations(Parser *parser);

}  // namespace sprax

#endif
