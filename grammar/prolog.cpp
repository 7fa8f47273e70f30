// The prolog grammar's states.
//
// Every state is a switch on the token code. A state returns the token's role
// and, when the token moves the machine on, names the next state through
// Go(). A token without a case, or a keyword that does not match, falls out of
// the switch into RejectToken. White space is allowed between any two tokens
// but the very first, so every state apart from PrologStart answers it with
// RoleNone and stays.

#include <cstdint>

#include "grammar/grammar.h"

namespace sprax {

namespace {

// Moves the machine to `next` and answers `role`.
inline Role Go(PrologState *state, PrologStateFn next, Role role) {
  state->current = next;
  return role;
}

// Does the token, after its first `skip` characters ("<!" or "#"), hold
// exactly `keyword`? Offsets are in units, so UTF-16 skips twice the bytes.
inline bool IsKeyword(const Encoding *enc, const char *start, const char *end,
                      int skip, const char *keyword) {
  const long offset = long(skip) * enc->unitSize;
  if (end - start < offset)
    return false;
  return enc->nameEqualsAscii(enc, start + offset, end, keyword) != 0;
}

}  // namespace

// Every state has the same parameters; most read only the token code.
#define STATE(name)                                                 \
  Role name(PrologState *state, int tok, [[maybe_unused]] const char *start, \
            [[maybe_unused]] const char *end,                       \
            [[maybe_unused]] const Encoding *enc)

void PrologStateInit(PrologState *state) { state->current = PrologStart; }

Role AdvanceProlog(PrologState *state, int tok, const char *start,
                   const char *end, const Encoding *enc) {
  return state->current(state, tok, start, end, enc);
}

Role RejectToken(PrologState *state) {
  return Go(state, PrologDead, RoleError);
}

// After the first error, and once the document element has begun, nothing
// the prolog stage might still pass in means anything.
STATE(PrologDead) {
  (void)state;
  (void)tok;
  return RoleNone;
}

// Before and around the document type declaration:
//
//   [BOM] [<?xml ...?>] Misc* [<!DOCTYPE ...> Misc*] <root
//   PrologStart -> PrologMisc -> (doctype) -> PrologAfterDoctype
//
// The XML declaration counts only as the very first token (a byte order mark
// is not a token of the text), so white space at the start already leaves
// PrologStart.
STATE(PrologStart) {
  switch (tok) {
  case TokBom:
    return RoleNone;
  case TokXmlDecl:
    return Go(state, PrologMisc, RoleXmlDeclaration);
  case TokPi:
  case TokComment:
  case TokPrologSpace:
    return Go(state, PrologMisc, RoleNone);
  case TokDeclOpen:
    if (IsKeyword(enc, start, end, 2, "DOCTYPE"))
      return Go(state, DoctypeExpectName, RoleNone);
    break;
  case TokRootStart:
    return Go(state, PrologDead, RoleRootElementStart);
  }
  return RejectToken(state);
}

STATE(PrologMisc) {
  switch (tok) {
  case TokPrologSpace:
  case TokPi:
  case TokComment:
  case TokBom:
    return RoleNone;
  case TokDeclOpen:
    if (IsKeyword(enc, start, end, 2, "DOCTYPE"))
      return Go(state, DoctypeExpectName, RoleNone);
    break;
  case TokRootStart:
    return Go(state, PrologDead, RoleRootElementStart);
  }
  return RejectToken(state);
}

STATE(PrologAfterDoctype) {
  switch (tok) {
  case TokPrologSpace:
  case TokPi:
  case TokComment:
    return RoleNone;
  case TokRootStart:
    return Go(state, PrologDead, RoleRootElementStart);
  }
  return RejectToken(state);
}

// The document type declaration:
//
//   <!DOCTYPE name                            >
//             |    SYSTEM sys                 |
//             |    PUBLIC pub sys             |
//             |               [ subset ]      |
//   DoctypeExpectName                         |
//        DoctypeAfterName                     |
//                  DoctypeExpect{Public,System}Literal
//                         DoctypeAfterExternalId
//                                    DoctypeAfterSubset
//
// Unlike a notation, the declaration needs a system literal after a public
// one.
STATE(DoctypeExpectName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, DoctypeAfterName, RoleDoctypeName);
  }
  return RejectToken(state);
}

STATE(DoctypeAfterName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
  case TokName:
    if (IsKeyword(enc, start, end, 0, "SYSTEM"))
      return Go(state, DoctypeExpectSystemLiteral, RoleNone);
    if (IsKeyword(enc, start, end, 0, "PUBLIC"))
      return Go(state, DoctypeExpectPublicLiteral, RoleNone);
    break;
  case TokOpenBracket:
    return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

STATE(DoctypeExpectPublicLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, DoctypeExpectSystemLiteral, RoleDoctypePublicLiteral);
  }
  return RejectToken(state);
}

STATE(DoctypeExpectSystemLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, DoctypeAfterExternalId, RoleDoctypeSystemLiteral);
  }
  return RejectToken(state);
}

STATE(DoctypeAfterExternalId) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
  case TokOpenBracket:
    return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

STATE(DoctypeAfterSubset) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
  }
  return RejectToken(state);
}

// The internal subset, between declarations:
//
//   [ (<!ENTITY | <!ATTLIST | <!ELEMENT | <!NOTATION | <?pi?> | <!--c--> | %pe;)* ]
//
// No conditional sections: they belong to external subsets, which are never
// read. A parameter-entity reference is allowed here only; inside a
// declaration it is an error.
STATE(SubsetBody) {
  switch (tok) {
  case TokPrologSpace:
  case TokPi:
  case TokComment:
    return RoleNone;
  case TokDeclOpen:
    if (IsKeyword(enc, start, end, 2, "ENTITY"))
      return Go(state, EntityDeclStart, RoleNone);
    if (IsKeyword(enc, start, end, 2, "ATTLIST"))
      return Go(state, AttlistDeclStart, RoleNone);
    if (IsKeyword(enc, start, end, 2, "ELEMENT"))
      return Go(state, ElementDeclStart, RoleNone);
    if (IsKeyword(enc, start, end, 2, "NOTATION"))
      return Go(state, NotationDeclStart, RoleNone);
    break;
  case TokCloseBracket:
    return Go(state, DoctypeAfterSubset, RoleNone);
  case TokParamEntityRef:
    return RoleSubsetParamEntityRef;
  }
  return RejectToken(state);
}

// Entity declarations:
//
//   <!ENTITY name 'value'                            >
//   <!ENTITY name SYSTEM sys              [NDATA n]  >
//   <!ENTITY name PUBLIC pub sys          [NDATA n]  >
//   <!ENTITY % name 'value' | SYSTEM sys | PUBLIC pub sys >
//
// Only a general entity with an external id may name a notation.
STATE(EntityDeclStart) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, GeneralEntityAfterName, RoleGeneralEntityName);
  case TokPercent:
    return Go(state, ParamEntityExpectName, RoleNone);
  }
  return RejectToken(state);
}

STATE(GeneralEntityAfterName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    if (IsKeyword(enc, start, end, 0, "SYSTEM"))
      return Go(state, GeneralEntityExpectSystemLiteral, RoleNone);
    if (IsKeyword(enc, start, end, 0, "PUBLIC"))
      return Go(state, GeneralEntityExpectPublicLiteral, RoleNone);
    break;
  case TokLiteral:
    return Go(state, DeclExpectClose, RoleEntityValue);
  }
  return RejectToken(state);
}

STATE(GeneralEntityExpectPublicLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, GeneralEntityExpectSystemLiteral, RoleEntityPublicLiteral);
  }
  return RejectToken(state);
}

STATE(GeneralEntityExpectSystemLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, GeneralEntityAfterSystemLiteral, RoleEntitySystemLiteral);
  }
  return RejectToken(state);
}

STATE(GeneralEntityAfterSystemLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, SubsetBody, RoleNone);
  case TokName:
    if (IsKeyword(enc, start, end, 0, "NDATA"))
      return Go(state, GeneralEntityExpectNdataName, RoleNone);
    break;
  }
  return RejectToken(state);
}

STATE(GeneralEntityExpectNdataName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, DeclExpectClose, RoleEntityNdataName);
  }
  return RejectToken(state);
}

STATE(ParamEntityExpectName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, ParamEntityAfterName, RoleParamEntityName);
  }
  return RejectToken(state);
}

STATE(ParamEntityAfterName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    if (IsKeyword(enc, start, end, 0, "SYSTEM"))
      return Go(state, ParamEntityExpectSystemLiteral, RoleNone);
    if (IsKeyword(enc, start, end, 0, "PUBLIC"))
      return Go(state, ParamEntityExpectPublicLiteral, RoleNone);
    break;
  case TokLiteral:
    return Go(state, DeclExpectClose, RoleEntityValue);
  }
  return RejectToken(state);
}

STATE(ParamEntityExpectPublicLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, ParamEntityExpectSystemLiteral, RoleEntityPublicLiteral);
  }
  return RejectToken(state);
}

STATE(ParamEntityExpectSystemLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, DeclExpectClose, RoleEntitySystemLiteral);
  }
  return RejectToken(state);
}

// Notation declarations; the system literal is optional after a public one:
//
//   <!NOTATION name SYSTEM sys >
//   <!NOTATION name PUBLIC pub [sys] >
//                              ^ NotationAfterPublicLiteral
STATE(NotationDeclStart) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, NotationAfterName, RoleNotationName);
  }
  return RejectToken(state);
}

STATE(NotationAfterName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    if (IsKeyword(enc, start, end, 0, "SYSTEM"))
      return Go(state, NotationExpectSystemLiteral, RoleNone);
    if (IsKeyword(enc, start, end, 0, "PUBLIC"))
      return Go(state, NotationExpectPublicLiteral, RoleNone);
    break;
  }
  return RejectToken(state);
}

STATE(NotationExpectPublicLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, NotationAfterPublicLiteral, RoleNotationPublicLiteral);
  }
  return RejectToken(state);
}

STATE(NotationExpectSystemLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, DeclExpectClose, RoleNotationSystemLiteral);
  }
  return RejectToken(state);
}

STATE(NotationAfterPublicLiteral) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, SubsetBody, RoleNotationEndWithoutSystem);
  case TokLiteral:
    return Go(state, DeclExpectClose, RoleNotationSystemLiteral);
  }
  return RejectToken(state);
}

// Attribute-list declarations, any number of definitions:
//
//   <!ATTLIST elem (attr type default)* >
//     type:    CDATA | ID | IDREF | IDREFS | ENTITY | ENTITIES | NMTOKEN
//              | NMTOKENS | (v|v...) | NOTATION (n|n...)
//     default: #IMPLIED | #REQUIRED | 'value' | #FIXED 'value'
//
// Enumerated values may be name tokens; notation values must be names.
STATE(AttlistDeclStart) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, AttlistExpectAttribute, RoleAttlistElementName);
  }
  return RejectToken(state);
}

STATE(AttlistExpectAttribute) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, SubsetBody, RoleAttlistEnd);
  case TokName:
    return Go(state, AttlistExpectType, RoleAttributeName);
  }
  return RejectToken(state);
}

STATE(AttlistExpectType) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    if (IsKeyword(enc, start, end, 0, "CDATA"))
      return Go(state, AttlistExpectDefault, RoleAttTypeCdata);
    if (IsKeyword(enc, start, end, 0, "ID"))
      return Go(state, AttlistExpectDefault, RoleAttTypeId);
    if (IsKeyword(enc, start, end, 0, "IDREF"))
      return Go(state, AttlistExpectDefault, RoleAttTypeIdref);
    if (IsKeyword(enc, start, end, 0, "IDREFS"))
      return Go(state, AttlistExpectDefault, RoleAttTypeIdrefs);
    if (IsKeyword(enc, start, end, 0, "ENTITY"))
      return Go(state, AttlistExpectDefault, RoleAttTypeEntity);
    if (IsKeyword(enc, start, end, 0, "ENTITIES"))
      return Go(state, AttlistExpectDefault, RoleAttTypeEntities);
    if (IsKeyword(enc, start, end, 0, "NMTOKEN"))
      return Go(state, AttlistExpectDefault, RoleAttTypeNmtoken);
    if (IsKeyword(enc, start, end, 0, "NMTOKENS"))
      return Go(state, AttlistExpectDefault, RoleAttTypeNmtokens);
    if (IsKeyword(enc, start, end, 0, "NOTATION"))
      return Go(state, AttlistExpectNotationGroup, RoleNone);
    break;
  case TokOpenParen:
    return Go(state, AttlistExpectEnumValue, RoleNone);
  }
  return RejectToken(state);
}

STATE(AttlistExpectEnumValue) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
  case TokNmtoken:
    return Go(state, AttlistAfterEnumValue, RoleAttEnumValue);
  }
  return RejectToken(state);
}

STATE(AttlistAfterEnumValue) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokBar:
    return Go(state, AttlistExpectEnumValue, RoleNone);
  case TokCloseParen:
    return Go(state, AttlistExpectDefault, RoleNone);
  }
  return RejectToken(state);
}

STATE(AttlistExpectNotationGroup) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokOpenParen:
    return Go(state, AttlistExpectNotationValue, RoleNone);
  }
  return RejectToken(state);
}

STATE(AttlistExpectNotationValue) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, AttlistAfterNotationValue, RoleAttNotationValue);
  }
  return RejectToken(state);
}

STATE(AttlistAfterNotationValue) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokBar:
    return Go(state, AttlistExpectNotationValue, RoleNone);
  case TokCloseParen:
    return Go(state, AttlistExpectDefault, RoleNone);
  }
  return RejectToken(state);
}

STATE(AttlistExpectDefault) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokHashName:
    if (IsKeyword(enc, start, end, 1, "IMPLIED"))
      return Go(state, AttlistExpectAttribute, RoleAttDefaultImplied);
    if (IsKeyword(enc, start, end, 1, "REQUIRED"))
      return Go(state, AttlistExpectAttribute, RoleAttDefaultRequired);
    if (IsKeyword(enc, start, end, 1, "FIXED"))
      return Go(state, AttlistExpectFixedValue, RoleNone);
    break;
  case TokLiteral:
    return Go(state, AttlistExpectAttribute, RoleAttDefaultValue);
  }
  return RejectToken(state);
}

STATE(AttlistExpectFixedValue) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokLiteral:
    return Go(state, AttlistExpectAttribute, RoleAttDefaultFixedValue);
  }
  return RejectToken(state);
}

// Element declarations:
//
//   <!ELEMENT name EMPTY | ANY                          >
//   <!ELEMENT name (#PCDATA) | (#PCDATA)* | (#PCDATA|a|b)*   >  mixed
//   <!ELEMENT name (cp (,cp)*)[?*+] | (cp (|cp)*)[?*+]      >  children
//     cp: name[?*+] | (...)[?*+]
//
// depth counts the open groups of a children model, so that the outermost
// ")" finds its way to ElementDeclExpectClose; the prolog stage indexes the
// separator of each open group by it. A mixed group is never nested and
// leaves depth at 1. Whether "," and "|" are mixed in one group is checked by
// the prolog stage, which sees each group's separators.
STATE(ElementDeclStart) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, ElementExpectContentSpec, RoleElementDeclName);
  }
  return RejectToken(state);
}

STATE(ElementExpectContentSpec) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    if (IsKeyword(enc, start, end, 0, "EMPTY"))
      return Go(state, ElementDeclExpectClose, RoleContentEmpty);
    if (IsKeyword(enc, start, end, 0, "ANY"))
      return Go(state, ElementDeclExpectClose, RoleContentAny);
    break;
  case TokOpenParen:
    state->depth = 1;
    return Go(state, ContentGroupStart, RoleGroupOpen);
  }
  return RejectToken(state);
}

// Just inside the first "(": the one place #PCDATA may stand.
STATE(ContentGroupStart) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, ContentAfterParticle, RoleChildName);
  case TokHashName:
    if (IsKeyword(enc, start, end, 1, "PCDATA"))
      return Go(state, MixedAfterPcdata, RoleContentPcdata);
    break;
  case TokOpenParen:
    state->depth = 2;
    return Go(state, ContentExpectParticle, RoleGroupOpen);
  case TokNameQuestion:
    return Go(state, ContentAfterParticle, RoleChildNameQuestion);
  case TokNameStar:
    return Go(state, ContentAfterParticle, RoleChildNameStar);
  case TokNamePlus:
    return Go(state, ContentAfterParticle, RoleChildNamePlus);
  }
  return RejectToken(state);
}

// (#PCDATA  )       (#PCDATA  )*       (#PCDATA  | a  | b  )*
//          ^ MixedAfterPcdata                  ^ MixedExpectName
//                                                 ^ MixedAfterName
// Both closes of a bare (#PCDATA) mean the same, so both report ")*"; once
// names are listed only ")*" may close.
STATE(MixedAfterPcdata) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokBar:
    return Go(state, MixedExpectName, RoleNone);
  case TokCloseParen:
  case TokCloseParenStar:
    return Go(state, ElementDeclExpectClose, RoleGroupCloseStar);
  }
  return RejectToken(state);
}

STATE(MixedExpectName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, MixedAfterName, RoleChildName);
  }
  return RejectToken(state);
}

STATE(MixedAfterName) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokBar:
    return Go(state, MixedExpectName, RoleNone);
  case TokCloseParenStar:
    return Go(state, ElementDeclExpectClose, RoleGroupCloseStar);
  }
  return RejectToken(state);
}

// Inside a children group, after "(" or a separator.
STATE(ContentExpectParticle) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokName:
    return Go(state, ContentAfterParticle, RoleChildName);
  case TokOpenParen:
    // A counter that wrapped would send the closes astray; no real model
    // nests this deep.
    if (state->depth == INT32_MAX)
      break;
    state->depth++;
    return RoleGroupOpen;
  case TokNameQuestion:
    return Go(state, ContentAfterParticle, RoleChildNameQuestion);
  case TokNameStar:
    return Go(state, ContentAfterParticle, RoleChildNameStar);
  case TokNamePlus:
    return Go(state, ContentAfterParticle, RoleChildNamePlus);
  }
  return RejectToken(state);
}

// After a name or a closed inner group: a separator, or the end of the group.
STATE(ContentAfterParticle) {
  Role close;
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokBar:
    return Go(state, ContentExpectParticle, RoleChoiceBar);
  case TokComma:
    return Go(state, ContentExpectParticle, RoleSequenceComma);
  case TokCloseParen:
    close = RoleGroupClose;
    break;
  case TokCloseParenQuestion:
    close = RoleGroupCloseQuestion;
    break;
  case TokCloseParenStar:
    close = RoleGroupCloseStar;
    break;
  case TokCloseParenPlus:
    close = RoleGroupClosePlus;
    break;
  default:
    return RejectToken(state);
  }
  // A closed inner group is itself a particle of the group around it.
  if (--state->depth == 0)
    state->current = ElementDeclExpectClose;
  return close;
}

STATE(DeclExpectClose) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

STATE(ElementDeclExpectClose) {
  switch (tok) {
  case TokPrologSpace:
    return RoleNone;
  case TokDeclClose:
    return Go(state, SubsetBody, RoleElementDeclEnd);
  }
  return RejectToken(state);
}

#undef STATE

}  // namespace sprax
