// The prolog grammar's states.
//
// Every state is a switch on the token code. A state returns the token's role
// and, when the token moves the machine on, names the next state through
// Go(). A token without a case, or a keyword that does not match, falls out of
// the switch into RejectToken. White space is allowed between any two tokens
// but the very first; AdvanceProlog answers it for every state apart from
// PrologStart, so the other states never see it.

#include <cstdint>

#include "grammar/grammar.h"

namespace sprax {

namespace {

// The states, in the order a document meets them.
PrologStateFunction PrologStart;
PrologStateFunction PrologMisc;
PrologStateFunction PrologAfterDoctype;
PrologStateFunction PrologDead;
PrologStateFunction DoctypeExpectName;
PrologStateFunction DoctypeAfterName;
PrologStateFunction DoctypeExpectPublicLiteral;
PrologStateFunction DoctypeExpectSystemLiteral;
PrologStateFunction DoctypeAfterExternalId;
PrologStateFunction DoctypeAfterSubset;
PrologStateFunction SubsetBody;
PrologStateFunction EntityDeclStart;
PrologStateFunction GeneralEntityAfterName;
PrologStateFunction GeneralEntityExpectPublicLiteral;
PrologStateFunction GeneralEntityExpectSystemLiteral;
PrologStateFunction GeneralEntityAfterSystemLiteral;
PrologStateFunction GeneralEntityExpectNdataName;
PrologStateFunction ParamEntityExpectName;
PrologStateFunction ParamEntityAfterName;
PrologStateFunction ParamEntityExpectPublicLiteral;
PrologStateFunction ParamEntityExpectSystemLiteral;
PrologStateFunction NotationDeclStart;
PrologStateFunction NotationAfterName;
PrologStateFunction NotationExpectPublicLiteral;
PrologStateFunction NotationExpectSystemLiteral;
PrologStateFunction NotationAfterPublicLiteral;
PrologStateFunction AttlistDeclStart;
PrologStateFunction AttlistExpectAttribute;
PrologStateFunction AttlistExpectType;
PrologStateFunction AttlistExpectEnumValue;
PrologStateFunction AttlistAfterEnumValue;
PrologStateFunction AttlistExpectNotationGroup;
PrologStateFunction AttlistExpectNotationValue;
PrologStateFunction AttlistAfterNotationValue;
PrologStateFunction AttlistExpectDefault;
PrologStateFunction AttlistExpectFixedValue;
PrologStateFunction ElementDeclStart;
PrologStateFunction ElementExpectContentSpec;
PrologStateFunction ContentGroupStart;
PrologStateFunction MixedAfterPcdata;
PrologStateFunction MixedExpectName;
PrologStateFunction MixedAfterName;
PrologStateFunction ContentExpectParticle;
PrologStateFunction ContentAfterParticle;
PrologStateFunction DeclExpectClose;
PrologStateFunction ElementDeclExpectClose;
PrologStateFunction CondSectExpectKeyword;
PrologStateFunction IncludeSectExpectOpen;
PrologStateFunction IgnoreSectExpectOpen;

// Moves the machine to `next` and answers `role`.
inline Role Go(PrologState *state, PrologStateFn next, Role role) {
  state->current = next;
  return role;
}

// Does the token, after its first `skip` characters ("<!" or "#"), hold
// exactly `keyword`? Offsets are in units, so UTF-16 skips twice the bytes.
inline bool IsKeyword(const Encoding *enc, const char *start, const char *end, int skip,
                      const char *keyword) {
  const long offset = long(skip) * enc->unitSize;
  if (end - start < offset) return false;
  return enc->nameEqualsAscii(enc, start + offset, end, keyword) != 0;
}

// Answers a token that does not fit: RoleError, and RoleNone for every token
// after it.
Role RejectToken(PrologState *state) { return Go(state, PrologDead, RoleError); }

}  // namespace

void PrologStateInit(PrologState *state) {
  state->current = PrologStart;
  state->includeDepth = 0;
  state->external = 0;
}

void PrologStateInitSubset(PrologState *state, int external) {
  state->current = SubsetBody;
  state->depth = 0;
  state->includeDepth = 0;
  state->external = external;
}

bool AtSubsetTop(const PrologState *state) {
  return state->current == SubsetBody && state->includeDepth == 0;
}

Role AdvanceProlog(PrologState *state, int tok, const char *start, const char *end,
                   const Encoding *enc) {
  // White space may stand between any two tokens and carries nothing. As the
  // very first token it moves the machine on, since an XML declaration may no
  // longer follow; PrologStart sees to that itself.
  if (tok == TokPrologSpace && state->current != PrologStart) return RoleNone;
  // In an external entity's text a reference may stand for part of a
  // declaration: the engine reads the entity's text with the machine where
  // it is now. Between declarations SubsetBody answers it.
  if (tok == TokParamEntityRef && state->external && state->current != SubsetBody &&
      state->current != PrologDead)
    return RoleInnerParamEntityRef;
  return state->current(state, tok, start, end, enc);
}

namespace {

// After the first error, and once the document element has begun, nothing
// the prolog stage might still pass in means anything.
Role PrologDead(PrologState *, int, const char *, const char *, const Encoding *) {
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
Role PrologStart(PrologState *state, int tok, const char *start, const char *end,
                 const Encoding *enc) {
  switch (tok) {
    case TokBom: return RoleNone;
    case TokXmlDecl: return Go(state, PrologMisc, RoleXmlDeclaration);
    case TokPi:
    case TokComment:
    case TokPrologSpace: return Go(state, PrologMisc, RoleNone);
    case TokDeclOpen:
      if (IsKeyword(enc, start, end, 2, "DOCTYPE")) return Go(state, DoctypeExpectName, RoleNone);
      break;
    case TokRootStart: return Go(state, PrologDead, RoleRootElementStart);
  }
  return RejectToken(state);
}

Role PrologMisc(PrologState *state, int tok, const char *start, const char *end,
                const Encoding *enc) {
  switch (tok) {
    case TokPi:
    case TokComment:
    case TokBom: return RoleNone;
    case TokDeclOpen:
      if (IsKeyword(enc, start, end, 2, "DOCTYPE")) return Go(state, DoctypeExpectName, RoleNone);
      break;
    case TokRootStart: return Go(state, PrologDead, RoleRootElementStart);
  }
  return RejectToken(state);
}

Role PrologAfterDoctype(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokPi:
    case TokComment: return RoleNone;
    case TokRootStart: return Go(state, PrologDead, RoleRootElementStart);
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
Role DoctypeExpectName(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, DoctypeAfterName, RoleDoctypeName);
  }
  return RejectToken(state);
}

Role DoctypeAfterName(PrologState *state, int tok, const char *start, const char *end,
                      const Encoding *enc) {
  switch (tok) {
    case TokDeclClose: return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
    case TokName:
      if (IsKeyword(enc, start, end, 0, "SYSTEM"))
        return Go(state, DoctypeExpectSystemLiteral, RoleNone);
      if (IsKeyword(enc, start, end, 0, "PUBLIC"))
        return Go(state, DoctypeExpectPublicLiteral, RoleNone);
      break;
    case TokOpenBracket: return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

Role DoctypeExpectPublicLiteral(PrologState *state, int tok, const char *, const char *,
                                const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, DoctypeExpectSystemLiteral, RoleDoctypePublicLiteral);
  }
  return RejectToken(state);
}

Role DoctypeExpectSystemLiteral(PrologState *state, int tok, const char *, const char *,
                                const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, DoctypeAfterExternalId, RoleDoctypeSystemLiteral);
  }
  return RejectToken(state);
}

Role DoctypeAfterExternalId(PrologState *state, int tok, const char *, const char *,
                            const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
    case TokOpenBracket: return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

Role DoctypeAfterSubset(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, PrologAfterDoctype, RoleDoctypeEnd);
  }
  return RejectToken(state);
}

// The internal subset, between declarations:
//
//   [ (<!ENTITY | <!ATTLIST | <!ELEMENT | <!NOTATION | <?pi?> | <!--c--> | %pe;)* ]
//
// In the internal subset a parameter-entity reference is allowed here only;
// inside a declaration it is an error. The text of external entities may
// hold conditional sections as well, and closes no subset:
//
//   <![ INCLUDE [ declarations ]]>     <![ IGNORE [ anything ]]>
//
// The engine skips an IGNORE section's text itself; the machine counts the
// INCLUDE sections open.
Role SubsetBody(PrologState *state, int tok, const char *start, const char *end,
                const Encoding *enc) {
  if (state->external) {
    switch (tok) {
      case TokCondSectOpen: return Go(state, CondSectExpectKeyword, RoleNone);
      case TokCondSectClose:
        if (state->includeDepth == 0) return RejectToken(state);
        state->includeDepth--;
        return RoleNone;
      case TokCloseBracket: return RejectToken(state);
    }
  }
  switch (tok) {
    case TokPi:
    case TokComment: return RoleNone;
    case TokDeclOpen:
      if (IsKeyword(enc, start, end, 2, "ENTITY")) return Go(state, EntityDeclStart, RoleNone);
      if (IsKeyword(enc, start, end, 2, "ATTLIST")) return Go(state, AttlistDeclStart, RoleNone);
      if (IsKeyword(enc, start, end, 2, "ELEMENT")) return Go(state, ElementDeclStart, RoleNone);
      if (IsKeyword(enc, start, end, 2, "NOTATION")) return Go(state, NotationDeclStart, RoleNone);
      break;
    case TokCloseBracket: return Go(state, DoctypeAfterSubset, RoleNone);
    case TokParamEntityRef: return RoleSubsetParamEntityRef;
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
Role EntityDeclStart(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, GeneralEntityAfterName, RoleGeneralEntityName);
    case TokPercent: return Go(state, ParamEntityExpectName, RoleNone);
  }
  return RejectToken(state);
}

Role GeneralEntityAfterName(PrologState *state, int tok, const char *start, const char *end,
                            const Encoding *enc) {
  switch (tok) {
    case TokName:
      if (IsKeyword(enc, start, end, 0, "SYSTEM"))
        return Go(state, GeneralEntityExpectSystemLiteral, RoleNone);
      if (IsKeyword(enc, start, end, 0, "PUBLIC"))
        return Go(state, GeneralEntityExpectPublicLiteral, RoleNone);
      break;
    case TokLiteral: return Go(state, DeclExpectClose, RoleEntityValue);
  }
  return RejectToken(state);
}

Role GeneralEntityExpectPublicLiteral(PrologState *state, int tok, const char *, const char *,
                                      const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, GeneralEntityExpectSystemLiteral, RoleEntityPublicLiteral);
  }
  return RejectToken(state);
}

Role GeneralEntityExpectSystemLiteral(PrologState *state, int tok, const char *, const char *,
                                      const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, GeneralEntityAfterSystemLiteral, RoleEntitySystemLiteral);
  }
  return RejectToken(state);
}

Role GeneralEntityAfterSystemLiteral(PrologState *state, int tok, const char *start,
                                     const char *end, const Encoding *enc) {
  switch (tok) {
    case TokDeclClose: return Go(state, SubsetBody, RoleNone);
    case TokName:
      if (IsKeyword(enc, start, end, 0, "NDATA"))
        return Go(state, GeneralEntityExpectNdataName, RoleNone);
      break;
  }
  return RejectToken(state);
}

Role GeneralEntityExpectNdataName(PrologState *state, int tok, const char *, const char *,
                                  const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, DeclExpectClose, RoleEntityNdataName);
  }
  return RejectToken(state);
}

Role ParamEntityExpectName(PrologState *state, int tok, const char *, const char *,
                           const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, ParamEntityAfterName, RoleParamEntityName);
  }
  return RejectToken(state);
}

Role ParamEntityAfterName(PrologState *state, int tok, const char *start, const char *end,
                          const Encoding *enc) {
  switch (tok) {
    case TokName:
      if (IsKeyword(enc, start, end, 0, "SYSTEM"))
        return Go(state, ParamEntityExpectSystemLiteral, RoleNone);
      if (IsKeyword(enc, start, end, 0, "PUBLIC"))
        return Go(state, ParamEntityExpectPublicLiteral, RoleNone);
      break;
    case TokLiteral: return Go(state, DeclExpectClose, RoleEntityValue);
  }
  return RejectToken(state);
}

Role ParamEntityExpectPublicLiteral(PrologState *state, int tok, const char *, const char *,
                                    const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, ParamEntityExpectSystemLiteral, RoleEntityPublicLiteral);
  }
  return RejectToken(state);
}

Role ParamEntityExpectSystemLiteral(PrologState *state, int tok, const char *, const char *,
                                    const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, DeclExpectClose, RoleEntitySystemLiteral);
  }
  return RejectToken(state);
}

// Notation declarations; the system literal is optional after a public one:
//
//   <!NOTATION name SYSTEM sys >
//   <!NOTATION name PUBLIC pub [sys] >
//                              ^ NotationAfterPublicLiteral
Role NotationDeclStart(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, NotationAfterName, RoleNotationName);
  }
  return RejectToken(state);
}

Role NotationAfterName(PrologState *state, int tok, const char *start, const char *end,
                       const Encoding *enc) {
  switch (tok) {
    case TokName:
      if (IsKeyword(enc, start, end, 0, "SYSTEM"))
        return Go(state, NotationExpectSystemLiteral, RoleNone);
      if (IsKeyword(enc, start, end, 0, "PUBLIC"))
        return Go(state, NotationExpectPublicLiteral, RoleNone);
      break;
  }
  return RejectToken(state);
}

Role NotationExpectPublicLiteral(PrologState *state, int tok, const char *, const char *,
                                 const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, NotationAfterPublicLiteral, RoleNotationPublicLiteral);
  }
  return RejectToken(state);
}

Role NotationExpectSystemLiteral(PrologState *state, int tok, const char *, const char *,
                                 const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, DeclExpectClose, RoleNotationSystemLiteral);
  }
  return RejectToken(state);
}

Role NotationAfterPublicLiteral(PrologState *state, int tok, const char *, const char *,
                                const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, SubsetBody, RoleNotationEndWithoutSystem);
    case TokLiteral: return Go(state, DeclExpectClose, RoleNotationSystemLiteral);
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
Role AttlistDeclStart(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, AttlistExpectAttribute, RoleAttlistElementName);
  }
  return RejectToken(state);
}

Role AttlistExpectAttribute(PrologState *state, int tok, const char *, const char *,
                            const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, SubsetBody, RoleAttlistEnd);
    case TokName: return Go(state, AttlistExpectType, RoleAttributeName);
  }
  return RejectToken(state);
}

Role AttlistExpectType(PrologState *state, int tok, const char *start, const char *end,
                       const Encoding *enc) {
  switch (tok) {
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
    case TokOpenParen: return Go(state, AttlistExpectEnumValue, RoleNone);
  }
  return RejectToken(state);
}

Role AttlistExpectEnumValue(PrologState *state, int tok, const char *, const char *,
                            const Encoding *) {
  switch (tok) {
    case TokName:
    case TokNmtoken: return Go(state, AttlistAfterEnumValue, RoleAttEnumValue);
  }
  return RejectToken(state);
}

Role AttlistAfterEnumValue(PrologState *state, int tok, const char *, const char *,
                           const Encoding *) {
  switch (tok) {
    case TokBar: return Go(state, AttlistExpectEnumValue, RoleNone);
    case TokCloseParen: return Go(state, AttlistExpectDefault, RoleNone);
  }
  return RejectToken(state);
}

Role AttlistExpectNotationGroup(PrologState *state, int tok, const char *, const char *,
                                const Encoding *) {
  switch (tok) {
    case TokOpenParen: return Go(state, AttlistExpectNotationValue, RoleNone);
  }
  return RejectToken(state);
}

Role AttlistExpectNotationValue(PrologState *state, int tok, const char *, const char *,
                                const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, AttlistAfterNotationValue, RoleAttNotationValue);
  }
  return RejectToken(state);
}

Role AttlistAfterNotationValue(PrologState *state, int tok, const char *, const char *,
                               const Encoding *) {
  switch (tok) {
    case TokBar: return Go(state, AttlistExpectNotationValue, RoleNone);
    case TokCloseParen: return Go(state, AttlistExpectDefault, RoleNone);
  }
  return RejectToken(state);
}

Role AttlistExpectDefault(PrologState *state, int tok, const char *start, const char *end,
                          const Encoding *enc) {
  switch (tok) {
    case TokHashName:
      if (IsKeyword(enc, start, end, 1, "IMPLIED"))
        return Go(state, AttlistExpectAttribute, RoleAttDefaultImplied);
      if (IsKeyword(enc, start, end, 1, "REQUIRED"))
        return Go(state, AttlistExpectAttribute, RoleAttDefaultRequired);
      if (IsKeyword(enc, start, end, 1, "FIXED"))
        return Go(state, AttlistExpectFixedValue, RoleNone);
      break;
    case TokLiteral: return Go(state, AttlistExpectAttribute, RoleAttDefaultValue);
  }
  return RejectToken(state);
}

Role AttlistExpectFixedValue(PrologState *state, int tok, const char *, const char *,
                             const Encoding *) {
  switch (tok) {
    case TokLiteral: return Go(state, AttlistExpectAttribute, RoleAttDefaultFixedValue);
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
Role ElementDeclStart(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, ElementExpectContentSpec, RoleElementDeclName);
  }
  return RejectToken(state);
}

Role ElementExpectContentSpec(PrologState *state, int tok, const char *start, const char *end,
                              const Encoding *enc) {
  switch (tok) {
    case TokName:
      if (IsKeyword(enc, start, end, 0, "EMPTY"))
        return Go(state, ElementDeclExpectClose, RoleContentEmpty);
      if (IsKeyword(enc, start, end, 0, "ANY"))
        return Go(state, ElementDeclExpectClose, RoleContentAny);
      break;
    case TokOpenParen: state->depth = 1; return Go(state, ContentGroupStart, RoleGroupOpen);
  }
  return RejectToken(state);
}

// Just inside the first "(": the one place #PCDATA may stand.
Role ContentGroupStart(PrologState *state, int tok, const char *start, const char *end,
                       const Encoding *enc) {
  switch (tok) {
    case TokName: return Go(state, ContentAfterParticle, RoleChildName);
    case TokHashName:
      if (IsKeyword(enc, start, end, 1, "PCDATA"))
        return Go(state, MixedAfterPcdata, RoleContentPcdata);
      break;
    case TokOpenParen: state->depth = 2; return Go(state, ContentExpectParticle, RoleGroupOpen);
    case TokNameQuestion: return Go(state, ContentAfterParticle, RoleChildNameQuestion);
    case TokNameStar: return Go(state, ContentAfterParticle, RoleChildNameStar);
    case TokNamePlus: return Go(state, ContentAfterParticle, RoleChildNamePlus);
  }
  return RejectToken(state);
}

// (#PCDATA  )       (#PCDATA  )*       (#PCDATA  | a  | b  )*
//          ^ MixedAfterPcdata                  ^ MixedExpectName
//                                                 ^ MixedAfterName
// Both closes of a bare (#PCDATA) mean the same, so both report ")*"; once
// names are listed only ")*" may close.
Role MixedAfterPcdata(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokBar: return Go(state, MixedExpectName, RoleNone);
    case TokCloseParen:
    case TokCloseParenStar: return Go(state, ElementDeclExpectClose, RoleGroupCloseStar);
  }
  return RejectToken(state);
}

Role MixedExpectName(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, MixedAfterName, RoleChildName);
  }
  return RejectToken(state);
}

Role MixedAfterName(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokBar: return Go(state, MixedExpectName, RoleNone);
    case TokCloseParenStar: return Go(state, ElementDeclExpectClose, RoleGroupCloseStar);
  }
  return RejectToken(state);
}

// Inside a children group, after "(" or a separator.
Role ContentExpectParticle(PrologState *state, int tok, const char *, const char *,
                           const Encoding *) {
  switch (tok) {
    case TokName: return Go(state, ContentAfterParticle, RoleChildName);
    case TokOpenParen:
      // A counter that wrapped would send the closes astray; no real model
      // nests this deep.
      if (state->depth == INT32_MAX) break;
      state->depth++;
      return RoleGroupOpen;
    case TokNameQuestion: return Go(state, ContentAfterParticle, RoleChildNameQuestion);
    case TokNameStar: return Go(state, ContentAfterParticle, RoleChildNameStar);
    case TokNamePlus: return Go(state, ContentAfterParticle, RoleChildNamePlus);
  }
  return RejectToken(state);
}

// After a name or a closed inner group: a separator, or the end of the group.
Role ContentAfterParticle(PrologState *state, int tok, const char *, const char *,
                          const Encoding *) {
  Role close;
  switch (tok) {
    case TokBar: return Go(state, ContentExpectParticle, RoleChoiceBar);
    case TokComma: return Go(state, ContentExpectParticle, RoleSequenceComma);
    case TokCloseParen: close = RoleGroupClose; break;
    case TokCloseParenQuestion: close = RoleGroupCloseQuestion; break;
    case TokCloseParenStar: close = RoleGroupCloseStar; break;
    case TokCloseParenPlus: close = RoleGroupClosePlus; break;
    default: return RejectToken(state);
  }
  // A closed inner group is itself a particle of the group around it.
  if (--state->depth == 0) state->current = ElementDeclExpectClose;
  return close;
}

Role DeclExpectClose(PrologState *state, int tok, const char *, const char *, const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

Role ElementDeclExpectClose(PrologState *state, int tok, const char *, const char *,
                            const Encoding *) {
  switch (tok) {
    case TokDeclClose: return Go(state, SubsetBody, RoleElementDeclEnd);
  }
  return RejectToken(state);
}

// Conditional sections, in external text only:
//
//   <![  INCLUDE  [        <![  IGNORE  [
//     ^ CondSectExpectKeyword
//               ^ IncludeSectExpectOpen / IgnoreSectExpectOpen
Role CondSectExpectKeyword(PrologState *state, int tok, const char *start, const char *end,
                           const Encoding *enc) {
  switch (tok) {
    case TokName:
      if (IsKeyword(enc, start, end, 0, "INCLUDE"))
        return Go(state, IncludeSectExpectOpen, RoleNone);
      if (IsKeyword(enc, start, end, 0, "IGNORE")) return Go(state, IgnoreSectExpectOpen, RoleNone);
      break;
  }
  return RejectToken(state);
}

Role IncludeSectExpectOpen(PrologState *state, int tok, const char *, const char *,
                           const Encoding *) {
  switch (tok) {
    case TokOpenBracket:
      // A counter that wrapped would close sections never opened.
      if (state->includeDepth == INT32_MAX) break;
      state->includeDepth++;
      return Go(state, SubsetBody, RoleNone);
  }
  return RejectToken(state);
}

Role IgnoreSectExpectOpen(PrologState *state, int tok, const char *, const char *,
                          const Encoding *) {
  switch (tok) {
    case TokOpenBracket: return Go(state, SubsetBody, RoleIgnoreSectOpen);
  }
  return RejectToken(state);
}

}  // namespace

}  // namespace sprax
