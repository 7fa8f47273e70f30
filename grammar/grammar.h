// The prolog grammar: gives every token of the prolog (XML declaration,
// comments, processing instructions, white space, the document type
// declaration with its internal subset, and the start of the document
// element) a role.
//
// The machine is table-free: a state is a function, and the only data are the
// current state and a nesting counter for content models. It stores nothing,
// and reads token text only to compare it with a keyword.
#ifndef SPRAX_GRAMMAR_GRAMMAR_H
#define SPRAX_GRAMMAR_GRAMMAR_H

#include <cstdint>

#include "tokenizer/tokenizer.h"

namespace sprax {

// What a prolog token means to the prolog stage.
enum Role : int32_t {
  RoleError = -1,  // not allowed here
  RoleNone = 0,    // allowed, but carries nothing
  RoleXmlDeclaration = 1,
  RoleRootElementStart = 2,  // the prolog is over
  RoleDoctypeName = 3,
  RoleDoctypeSystemLiteral = 4,
  RoleDoctypePublicLiteral = 5,
  RoleDoctypeEnd = 6,
  RoleGeneralEntityName = 7,
  RoleParamEntityName = 8,
  RoleEntityValue = 9,
  RoleEntitySystemLiteral = 10,
  RoleEntityPublicLiteral = 11,
  RoleEntityNdataName = 12,
  RoleNotationName = 13,
  RoleNotationSystemLiteral = 14,
  RoleNotationEndWithoutSystem = 15,  // ">" after a public literal alone
  RoleNotationPublicLiteral = 16,
  RoleAttributeName = 17,
  RoleAttTypeCdata = 18,
  RoleAttTypeId = 19,
  RoleAttTypeIdref = 20,
  RoleAttTypeIdrefs = 21,
  RoleAttTypeEntity = 22,
  RoleAttTypeEntities = 23,
  RoleAttTypeNmtoken = 24,
  RoleAttTypeNmtokens = 25,
  RoleAttEnumValue = 26,
  RoleAttNotationValue = 27,
  RoleAttlistElementName = 28,
  RoleAttDefaultImplied = 29,
  RoleAttDefaultRequired = 30,
  RoleAttDefaultValue = 31,
  RoleAttDefaultFixedValue = 32,
  RoleAttlistEnd = 33,
  RoleElementDeclName = 34,
  RoleContentAny = 35,
  RoleContentEmpty = 36,
  RoleContentPcdata = 37,
  RoleGroupOpen = 38,
  RoleGroupClose = 39,
  RoleGroupCloseStar = 40,  // also either close of a #PCDATA group
  RoleGroupCloseQuestion = 41,
  RoleGroupClosePlus = 42,
  RoleChoiceBar = 43,
  RoleSequenceComma = 44,
  RoleChildName = 45,
  RoleChildNameStar = 46,
  RoleChildNameQuestion = 47,
  RoleChildNamePlus = 48,
  RoleElementDeclEnd = 49,
  RoleSubsetParamEntityRef = 50,  // "%name;" between declarations
  // Met only in text of external entities (PrologState.external):
  RoleInnerParamEntityRef = 51,  // "%name;" inside a declaration or a section's keyword
  RoleIgnoreSectOpen = 52,       // the "[" of "<![IGNORE[": the section's text follows
};

struct PrologState;

// A state: classifies one token given its code, its bytes [start, end) and
// the encoding it was read with. It may replace state->current and change
// state->depth. Never called with a negative token code. The states belong
// to the grammar; the engine keeps the current one in its PrologState and
// reaches it only through AdvanceProlog.
using PrologStateFunction = Role(PrologState *state, int tok, const char *start, const char *end,
                                 const Encoding *enc);
using PrologStateFn = PrologStateFunction *;

struct PrologState {
  PrologStateFn current;  // the state that classifies the next token
  int32_t depth;          // "(" open in the content model being read: the
                          // group the next separator belongs to
  int32_t includeDepth;   // INCLUDE sections open in the declarations read
  int32_t external;       // 1: the text comes from an external entity, where
                          // conditional sections and references inside
                          // declarations are allowed
};

// Puts the grammar at the start of a document, in its internal text; depth
// is left alone.
// External entities start in content and never need the grammar.
void PrologStateInit(PrologState *state);

// Puts the grammar between two declarations of a subset, no section open:
// where an external subset starts, and where the text of a parameter entity
// referenced between declarations starts (external: 1 for the text of an
// external entity, or text referenced from one).
void PrologStateInitSubset(PrologState *state, int external);

// True when the grammar stands between declarations with no section open:
// where an external subset, and the text of a parameter entity referenced
// between declarations, must end.
bool AtSubsetTop(const PrologState *state);

// Gives a prolog token its role and moves the machine on: the one way the
// prolog stage advances the grammar. A token that does not fit is RoleError,
// and every token after it RoleNone. Never called with a negative token code.
Role AdvanceProlog(PrologState *state, int tok, const char *start, const char *end,
                   const Encoding *enc);

}  // namespace sprax

#endif
