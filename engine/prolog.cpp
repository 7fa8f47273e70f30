// The prolog stage: everything of a document before its root element. The
// tokenizer delimits one token at a time, the grammar names its role, and the
// role's action records the declarations of the internal subset in the DTD
// store and reports them.
//
// Unless parameter entities are read (SetParamEntityMode), nothing from an
// external subset or a parameter entity is: a system literal in the document
// type declaration or a reference to a parameter entity only marks the store
// as possibly incomplete, after which entity declarations and attribute
// defaults are no longer recorded, since the text not read might have
// declared them first. When they are read, dtd_entities.cpp reads them, and
// the store is incomplete only when some text could not be read.
#include "engine/declarations.h"
#include "engine/dtd_entities.h"
#include "engine/internal.h"

namespace sprax {

namespace {

// The error for a token the grammar refused.
ErrorCode RefusedTokenError(int tok) {
  if (tok == TokXmlDecl) return ErrMisplacedXmlPi;
  if (tok == TokParamEntityRef) return ErrIllegalParamEntityRef;
  return ErrSyntax;
}

// The public literal [start, end), quotes included, stored normalised in
// pool and kept; null when memory runs out.
char *KeepPublicId(StringPool *pool, const Encoding *enc, const char *start, const char *end) {
  char *id = PoolStoreText(pool, enc, start + enc->unitSize, end - enc->unitSize);
  if (!id) return nullptr;
  CollapsePublicId(id);
  PoolKeep(pool);
  return id;
}

ErrorCode CheckPublicId(Parser *parser, const Encoding *enc, const char *start, const char *end) {
  const char *bad = start;
  if (enc->checkPublicId(enc, start, end, &bad)) return ErrNone;
  return FailAt(parser, bad, ErrSyntax);
}

ErrorCode DeclareGeneralEntity(Parser *parser, const Encoding *enc, const char *start,
                               const char *end) {
  parser->declarations.currentEntityDecl = nullptr;
  // The five predefined entities keep their meaning whatever is declared.
  if (enc->predefinedEntityChar(enc, start, end)) return ErrNone;
  if (!parser->dtd.readAllDecls) return ErrNone;
  StringPool *pool = &parser->dtd.storePool;
  const char *name = PoolStoreText(pool, enc, start, end);
  if (!name) return ErrOutOfMemory;
  Entity *entity = static_cast<Entity *>(HashFind(&parser->dtd.entityTable, name, sizeof(Entity)));
  if (!entity) return ErrOutOfMemory;
  if (entity->name != name) {
    // Declared before: the first declaration is binding.
    PoolDrop(pool);
    return ErrNone;
  }
  PoolKeep(pool);
  // Text of parameter entities and the external subset is read with the
  // depth raised.
  entity->declaredOutside = parser->declarations.paramEntityDepth > 0;
  parser->declarations.currentEntityDecl = entity;
  return ErrNone;
}

ErrorCode DeclareElementType(Parser *parser, const Encoding *enc, int role, const char *start,
                             const char *end) {
  StringPool *pool = &parser->dtd.storePool;
  const char *name = PoolStoreText(pool, enc, start, end);
  if (!name) return ErrOutOfMemory;
  ElementType *type =
      static_cast<ElementType *>(HashFind(&parser->dtd.elementTable, name, sizeof(ElementType)));
  if (!type) return ErrOutOfMemory;
  parser->declarations.currentElementType = type;
  if (type->name != name) {
    PoolDrop(pool);
  } else {
    PoolKeep(pool);
    if (ErrorCode error = AssignElementPrefix(parser, type)) return error;
  }
  // A content model exists once the type has been declared.
  if (role == RoleElementDeclName && type->contentModel.items) return ErrDuplicateElementDecl;
  return ErrNone;
}

ErrorCode DeclareAttributeDefault(Parser *parser, const char *value) {
  if (!parser->dtd.readAllDecls) return ErrNone;
  return AddDefaultAttribute(parser, parser->declarations.currentElementType,
                             parser->declarations.currentAttributeId,
                             parser->declarations.currentAttributeIsCdata, value);
}

// Acts on one token of role `role`; [start, end) is the token. *enc is
// replaced when an XML declaration switches the encoding.
ErrorCode ActOnRole(Parser *parser, const Encoding **encSlot, int role, int tok, const char *start,
                    const char *end) {
  const Encoding *enc = *encSlot;
  const int unit = enc->unitSize;
  StringPool *store = &parser->dtd.storePool;
  ErrorCode error;

  switch (role) {
    case RoleError: return RefusedTokenError(tok);

    case RoleNone:
      if (tok == TokPi) return ReportProcessingInstruction(parser, enc, start, end);
      if (tok == TokComment) return ReportComment(parser, enc, start, end);
      return ErrNone;

    case RoleXmlDeclaration:
      error = ApplyXmlDeclaration(parser, 0, start, end);
      *encSlot = parser->encoding.currentEncoding;
      return error;

    case RoleDoctypeName:
      if (parser->handlers.startDoctypeDeclHandler) {
        const char *name = PoolStoreText(&parser->scratchPool, enc, start, end);
        if (!name) return ErrOutOfMemory;
        parser->handlers.startDoctypeDeclHandler(parser->userContext, name);
        PoolReset(&parser->scratchPool);
      }
      return ErrNone;

    case RoleDoctypeSystemLiteral:
      if (!MayGoOnWithoutDeclarations(parser)) return ErrNotStandalone;
      parser->declarations.externalSubsetDeclared = 1;
      if (ParamEntitiesRead(parser)) {
        const char *id = PoolStoreText(store, enc, start + unit, end - unit);
        if (!id) return ErrOutOfMemory;
        PoolKeep(store);
        parser->declarations.doctypeSystemId = id;
      }
      return ErrNone;

    case RoleDoctypePublicLiteral:
      error = CheckPublicId(parser, enc, start, end);
      if (error != ErrNone || !ParamEntitiesRead(parser)) return error;
      parser->declarations.doctypePublicId = KeepPublicId(store, enc, start, end);
      return parser->declarations.doctypePublicId ? ErrNone : ErrOutOfMemory;

    case RoleEntityPublicLiteral:
      error = CheckPublicId(parser, enc, start, end);
      if (error != ErrNone) return error;
      if (parser->declarations.currentEntityDecl) {
        const char *id = KeepPublicId(store, enc, start, end);
        if (!id) return ErrOutOfMemory;
        parser->declarations.currentEntityDecl->publicId = id;
      }
      return ErrNone;

    case RoleDoctypeEnd:
      if (ParamEntitiesRead(parser) && parser->declarations.externalSubsetDeclared) {
        // After the internal subset, whose declarations bind first.
        error = ReadExternalSubset(parser);
        if (error != ErrNone) return error;
      } else if (parser->dtd.readAllDecls && parser->declarations.externalSubsetDeclared) {
        parser->dtd.readAllDecls = 0;
        if (!MayGoOnWithoutDeclarations(parser)) return ErrNotStandalone;
      }
      if (parser->handlers.endDoctypeDeclHandler) {
        // The not-standalone question may have asked to stop.
        if (!parser->progress.stopRequest)
          parser->handlers.endDoctypeDeclHandler(parser->userContext);
        else if (parser->progress.stopRequest == StopSuspend)
          parser->content.owed.endDoctype = true;
      }
      return ErrNone;

    case RoleGeneralEntityName:
      if (parser->namespaceAware)
        if (ErrorCode colon = CheckNoColon(parser, enc, start, end)) return colon;
      return DeclareGeneralEntity(parser, enc, start, end);

    case RoleParamEntityName:
      if (ParamEntitiesRead(parser)) return DeclareParamEntity(parser, enc, start, end);
      parser->declarations.currentEntityDecl = nullptr;
      if (parser->namespaceAware) return CheckNoColon(parser, enc, start, end);
      return ErrNone;

    case RoleEntityValue: {
      // Built and checked even when the declaration is ignored, so that an
      // ignored declaration cannot hide a malformed value.
      error = BuildEntityValue(parser, enc, start + unit, end - unit);
      Entity *entity = parser->declarations.currentEntityDecl;
      if (entity && error == ErrNone) {
        entity->text = store->stringStart;
        entity->textLength = PoolLength(store);
        PoolKeep(store);
      } else {
        PoolDrop(store);
      }
      return error;
    }

    case RoleEntitySystemLiteral:
      if (parser->declarations.currentEntityDecl) {
        const char *id = PoolStoreText(store, enc, start + unit, end - unit);
        if (!id) return ErrOutOfMemory;
        parser->declarations.currentEntityDecl->systemId = id;
        parser->declarations.currentEntityDecl->baseUri = parser->declarations.currentBaseUri;
        PoolKeep(store);
      }
      return ErrNone;

    case RoleEntityNdataName: {
      Entity *entity = parser->declarations.currentEntityDecl;
      if (!entity) return ErrNone;
      const char *notation = PoolStoreText(store, enc, start, end);
      if (!notation) return ErrOutOfMemory;
      entity->notation = notation;
      PoolKeep(store);
      if (parser->handlers.unparsedEntityDeclHandler) {
        parser->progress.eventEnd = start;
        parser->handlers.unparsedEntityDeclHandler(parser->userContext, entity->name,
                                                   entity->baseUri, entity->systemId,
                                                   entity->publicId, entity->notation);
      }
      return ErrNone;
    }

    case RoleNotationName:
      parser->declarations.currentNotationName = nullptr;
      parser->declarations.currentNotationPublicId = nullptr;
      if (parser->namespaceAware)
        if (ErrorCode colon = CheckNoColon(parser, enc, start, end)) return colon;
      if (parser->handlers.notationDeclHandler) {
        const char *name = PoolStoreText(&parser->scratchPool, enc, start, end);
        if (!name) return ErrOutOfMemory;
        PoolKeep(&parser->scratchPool);
        parser->declarations.currentNotationName = name;
      }
      return ErrNone;

    case RoleNotationPublicLiteral:
      error = CheckPublicId(parser, enc, start, end);
      if (error != ErrNone) return error;
      if (parser->declarations.currentNotationName) {
        const char *id = KeepPublicId(&parser->scratchPool, enc, start, end);
        if (!id) return ErrOutOfMemory;
        parser->declarations.currentNotationPublicId = id;
      }
      return ErrNone;

    case RoleNotationSystemLiteral:
    case RoleNotationEndWithoutSystem:
      if (parser->declarations.currentNotationName && parser->handlers.notationDeclHandler) {
        const char *systemId = nullptr;
        if (role == RoleNotationSystemLiteral) {
          systemId = PoolStoreText(&parser->scratchPool, enc, start + unit, end - unit);
          if (!systemId) return ErrOutOfMemory;
        }
        if (systemId || parser->declarations.currentNotationPublicId) {
          parser->progress.eventEnd = start;
          parser->handlers.notationDeclHandler(parser->userContext,
                                               parser->declarations.currentNotationName,
                                               parser->declarations.currentBaseUri, systemId,
                                               parser->declarations.currentNotationPublicId);
        }
      }
      // The notation's strings are done with; they must not be read again.
      PoolReset(&parser->scratchPool);
      parser->declarations.currentNotationName = nullptr;
      parser->declarations.currentNotationPublicId = nullptr;
      return ErrNone;

    case RoleAttlistElementName:
    case RoleElementDeclName: return DeclareElementType(parser, enc, role, start, end);

    case RoleAttributeName: {
      AttributeId *id = InternAttributeId(parser, enc, start, end);
      if (!id) return ErrOutOfMemory;
      parser->declarations.currentAttributeId = id;
      parser->declarations.currentAttributeIsCdata = 0;
      return AddDeclaredAttribute(parser, parser->declarations.currentElementType, id->name);
    }

    case RoleAttTypeCdata: parser->declarations.currentAttributeIsCdata = 1; return ErrNone;

    case RoleAttDefaultImplied:
    case RoleAttDefaultRequired: return DeclareAttributeDefault(parser, nullptr);

    case RoleAttDefaultValue:
    case RoleAttDefaultFixedValue: {
      error = BuildAttributeValue(parser, enc, parser->declarations.currentAttributeIsCdata,
                                  start + unit, end - unit, store);
      if (error != ErrNone) return error;
      const char *value = store->stringStart;
      PoolKeep(store);
      return DeclareAttributeDefault(parser, value);
    }

    case RoleAttlistEnd: return ReportAttlistDecl(parser);

    case RoleElementDeclEnd: ReportElementDecl(parser); return ErrNone;

    case RoleSubsetParamEntityRef:
      if (ParamEntitiesRead(parser))
        return ReferParamEntity(parser, &parser->declarations.prologState, enc, start, end, true);
      if (!MayGoOnWithoutDeclarations(parser)) return ErrNotStandalone;
      parser->dtd.readAllDecls = 0;
      ReportDefaultOrOwe(parser, enc, start, end);
      return ErrNone;

    case RoleInnerParamEntityRef:
    case RoleIgnoreSectOpen:
      // The roles of external text, which dtd_entities.cpp reads itself.
      return ErrSyntax;

    default:
      if (role >= RoleContentAny && role <= RoleChildNamePlus)
        return AddContentModelRole(parser, enc, role, start, end);
      // The other roles (attribute types but CDATA, enumerated and notation
      // values) carry nothing the engine keeps.
      return ErrNone;
  }
}

// Tokens whose text reaches the default handler by another road, or never.
bool PassesToDefaultHandler(int tok) {
  return tok != TokPi && tok != TokXmlDecl && tok != TokComment && tok != TokBom &&
         tok != TokParamEntityRef;
}

}  // namespace

bool MayGoOnWithoutDeclarations(Parser *parser) {
  if (parser->dtd.isStandalone || !parser->handlers.notStandaloneHandler) return true;
  return parser->handlers.notStandaloneHandler(parser->userContext) != 0;
}

ErrorCode ActOnPrologRole(Parser *parser, const Encoding **encSlot, int role, int tok,
                          const char *start, const char *end) {
  return ActOnRole(parser, encSlot, role, tok, start, end);
}

ErrorCode StageDocumentStart(Parser *parser, const char *start, const char *end,
                             const char **endOut) {
  ErrorCode error = SelectInitialEncoding(parser);
  if (error != ErrNone) return error;
  parser->progress.stage = StageProlog;
  return StageProlog(parser, start, end, endOut);
}

ErrorCode StageProlog(Parser *parser, const char *start, const char *end, const char **endOut) {
  const char *next = start;
  const Encoding *enc = parser->encoding.currentEncoding;
  int tok = ScanPrologToken(parser, enc, start, end, &next);
  // The first token may have been read by the detecting record, which has
  // since put the encoding it found in its place.
  return ProcessPrologTokens(parser, parser->encoding.currentEncoding, start, end, tok, next,
                             endOut);
}

ErrorCode ProcessPrologTokens(Parser *parser, const Encoding *enc, const char *start,
                              const char *end, int tok, const char *next, const char **resumeOut) {
  const char *s = start;
  for (;;) {
    parser->progress.eventStart = s;
    parser->progress.eventEnd = tok > 0 ? next : s;
    if (tok <= 0) {
      if (resumeOut && tok != TokInvalid) {
        // Acted on only when complete: the token is read again with more text.
        *resumeOut = s;
        return ErrNone;
      }
      switch (tok) {
        case TokInvalid: return FailAt(parser, next, ErrNotWellFormed);
        case TokPartial: return ErrUnclosedToken;
        case TokPartialChar: return ErrPartialChar;
        case TokNone: return ErrNoElementFound;
        default:
          // Runs to the end of the last piece, and is complete there.
          tok = -tok;
          next = end;
          parser->progress.eventEnd = end;
          break;
      }
    }
    if (tok == TokBom) {
      parser->encoding.sawByteOrderMark = 1;
      // The mark is no character of the text: columns count from after it.
      if (parser->progress.positionMark == s) parser->progress.positionMark = next;
    }

    int role = AdvanceProlog(&parser->declarations.prologState, tok, s, next, enc);
    if (role == RoleRootElementStart) {
      parser->progress.stage = StageContent;
      return StageContent(parser, s, end, resumeOut);
    }
    ErrorCode error = ActOnRole(parser, &enc, role, tok, s, next);
    if (error != ErrNone) return error;

    if (parser->handlers.defaultHandler && PassesToDefaultHandler(tok)) {
      // A handler called by the action may have narrowed the event.
      parser->progress.eventStart = s;
      parser->progress.eventEnd = next;
      ReportDefaultOrOwe(parser, enc, s, next);
    }
    if (parser->progress.stopRequest) [[unlikely]]
      return Stopped(parser, next);
    s = next;
    tok = ScanPrologToken(parser, enc, s, end, &next);
  }
}

}  // namespace sprax
