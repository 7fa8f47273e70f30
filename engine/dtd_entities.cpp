// Parameter entities and the external subset, read when SetParamEntityMode
// asks for it.
//
// An internal parameter entity's text is read where it is referenced, token
// by token, with the same grammar as the text around it. External text (the
// external subset, an external parameter entity) comes through the
// external-entity handler, which makes a parser for it with NewEntityParser
// and a null context while the handler runs: that parser reads its own text
// (encoding, text declaration, pieces held across calls, its own positions)
// but acts on the declarations of the document's parser, its owner, so that
// every declaration lands in one store. Once the handler has returned, the
// parsers made for the request read nothing more: the owner's state may have
// moved on, or be gone.
//
// Declarations read first bind: the internal subset is read before the
// external one. A text that cannot be read (no handler, the handler made no
// parser that read it to its end, an entity never declared) leaves the store
// incomplete, as when parameter entities are not read at all.
#include <cstring>

#include "engine/dtd_entities.h"

namespace sprax {

namespace {

// The parser whose store the declarations read by `reader` fill: the
// reader itself, or the owner of the request it reads for; null once that
// request is over.
Parser *DeclarationOwner(Parser *reader) {
  if (!reader->dtdEntity.isDtdEntity) return reader;
  return reader->dtdEntity.call ? reader->dtdEntity.call->owner : nullptr;
}

// What a text that could not be read leaves: the store incomplete, if the
// application lets the document go on so.
ErrorCode MarkNotRead(Parser *owner) {
  if (!MayGoOnWithoutDeclarations(owner)) return ErrNotStandalone;
  owner->dtd.readAllDecls = 0;
  return ErrNone;
}

// The parameter entity named by the reference [start, end), or null.
// Looked up through the scratch pool, which holds no open string while
// declarations are read.
Entity *FindParamEntity(Parser *owner, const Encoding *enc, const char *start, const char *end,
                        ErrorCode *error) {
  const int unit = enc->unitSize;
  const char *name = PoolStoreText(&owner->scratchPool, enc, start + unit, end - unit);
  if (!name) {
    *error = ErrOutOfMemory;
    return nullptr;
  }
  Entity *entity = static_cast<Entity *>(HashFind(&owner->dtd.paramEntityTable, name, 0));
  PoolDrop(&owner->scratchPool);
  *error = ErrNone;
  return entity;
}

// Acts on a role of text read by `reader`, with the grammar in *state, for
// its owner. The owner's actions see the groups open in *state. Places the
// owner's record takes in the reader's text are the reader's to report: the
// owner's own place is put back.
ErrorCode ActForOwner(Parser *reader, Parser *owner, const PrologState *state, const Encoding *enc,
                      int role, int tok, const char *start, const char *end) {
  const int outerExternal = owner->declarations.externalText;
  const int32_t outerDepth = owner->declarations.prologState.depth;
  Parser *outerReader = owner->declarations.activeReader;
  owner->declarations.externalText = state->external;
  owner->declarations.prologState.depth = state->depth;
  owner->declarations.activeReader = reader;
  if (owner == reader) {
    ErrorCode error = ActOnPrologRole(owner, &enc, role, tok, start, end);
    owner->declarations.externalText = outerExternal;
    owner->declarations.activeReader = outerReader;
    if (state != &owner->declarations.prologState)
      owner->declarations.prologState.depth = outerDepth;
    return error;
  }
  const char *place = owner->progress.eventStart;
  const char *placeEnd = owner->progress.eventEnd;
  const char *base = owner->declarations.currentBaseUri;
  const char *readerBase = reader->declarations.currentBaseUri;
  if (readerBase && role == RoleEntitySystemLiteral && !reader->dtdEntity.ownerBase) {
    // An entity keeps its base for as long as the store: the owner's pool.
    reader->dtdEntity.ownerBase = PoolCopy(&owner->dtd.storePool, readerBase);
    if (!reader->dtdEntity.ownerBase) return ErrOutOfMemory;
  }
  owner->declarations.currentBaseUri =
      reader->dtdEntity.ownerBase ? reader->dtdEntity.ownerBase : readerBase;
  ErrorCode error = ActOnPrologRole(owner, &enc, role, tok, start, end);
  if (error != ErrNone && owner->progress.eventStart != place)
    reader->progress.eventStart = owner->progress.eventStart;
  owner->progress.eventStart = place;
  owner->progress.eventEnd = placeEnd;
  owner->declarations.currentBaseUri = base;
  owner->declarations.externalText = outerExternal;
  owner->declarations.prologState.depth = outerDepth;
  owner->declarations.activeReader = outerReader;
  return error;
}

// Decodes the UTF-8 character of n bytes at s.
uint32_t DecodeChar(const unsigned char *s, int n) {
  if (n == 1) return s[0];
  uint32_t c = s[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) c = c << 6 | (s[i] & 0x3F);
  return c;
}

// Bytes of the character at p, as its first unit says; 0 when no
// character starts there, -1 when a high surrogate has no low one after it.
// UTF-16 records are told apart by their place in their edition's table.
int CharLength(const Encoding *enc, const char *p, const char *end) {
  if (enc->unitSize == 2) {
    const int high = enc == BuiltInEncodingsFor(enc->nameEdition)[EncUtf16Be] ? 0 : 1;
    unsigned lead = static_cast<unsigned char>(p[high]);
    if (lead >= 0xDC && lead <= 0xDF) return 0;
    if (lead < 0xD8 || lead > 0xDB) return 2;
    if (end - p < 4) return 4;
    unsigned trail = static_cast<unsigned char>(p[2 + high]);
    return trail >= 0xDC && trail <= 0xDF ? 4 : -1;
  }
  switch (enc->byteClasses[static_cast<unsigned char>(*p)]) {
    case BtMultiByte2: return 2;
    case BtMultiByte3: return 3;
    case BtMultiByte4: return 4;
    case BtIllegal:
    case BtMalformed:
    case BtContinuation: return 0;
    default: return 1;
  }
}

// Skips the text of IGNORE sections, *depth of them open, from *sp: to
// just after the "]]>" that closes the outermost, with *depth 0. When the
// text ends first and `more` may follow, *sp is left where the skip goes on,
// two characters back so that a "<![" or "]]>" the end cut is seen whole.
// The text is read a character at a time through the encoding's converter,
// so that every encoding is read alike; sections are short and rare.
ErrorCode SkipIgnoredText(Parser *reader, const Encoding *enc, int *depth, const char **sp,
                          const char *end, bool more) {
  const char *p = *sp;
  const char *back1 = p, *back2 = p;
  uint32_t c1 = 0, c2 = 0;
  while (p < end) {
    int n = end - p < enc->unitSize ? enc->unitSize : CharLength(enc, p, end);
    if (n <= 0) return FailAtToken(reader, enc, p, ErrNotWellFormed);
    if (n > end - p) {
      if (more) break;
      return FailAtToken(reader, enc, p, ErrPartialChar);
    }
    char buf[4];
    char *out = buf;
    const char *in = p;
    enc->convertToUtf8(enc, &in, p + n, &out, buf + 4);
    uint32_t c = DecodeChar(reinterpret_cast<unsigned char *>(buf), int(out - buf));
    if (in != p + n || out == buf || ValidateCharNumber(c) < 0)
      return FailAtToken(reader, enc, p, ErrNotWellFormed);
    if (c2 == '<' && c1 == '!' && c == '[') {
      ++*depth;
      c = 0;
    } else if (c2 == ']' && c1 == ']' && c == '>') {
      if (--*depth == 0) {
        *sp = in;
        return ErrNone;
      }
      c = 0;
    }
    c2 = c1;
    c1 = c;
    back2 = back1;
    back1 = p;
    p = in;
  }
  if (!more) return FailAtToken(reader, enc, end, ErrUnclosedToken);
  *sp = back2;
  return ErrNone;
}

ErrorCode ReadParamText(Parser *reader, PrologState *state, const char *text, const char *end);

// One token of DTD text that `reader` reads with the grammar in *state.
// *ignoreDepth becomes 1 when the token opens an IGNORE section.
ErrorCode DtdTextToken(Parser *reader, PrologState *state, const Encoding *enc, int tok,
                       const char *start, const char *end, int *ignoreDepth) {
  Parser *owner = DeclarationOwner(reader);
  if (!owner) return ErrExternalEntityHandling;
  int role = AdvanceProlog(state, tok, start, end, enc);
  switch (role) {
    case RoleSubsetParamEntityRef: return ReferParamEntity(reader, state, enc, start, end, true);
    case RoleInnerParamEntityRef: return ReferParamEntity(reader, state, enc, start, end, false);
    case RoleIgnoreSectOpen: *ignoreDepth = 1; return ErrNone;
    default: return ActForOwner(reader, owner, state, enc, role, tok, start, end);
  }
}

// The replacement text [text, end) of an internal parameter entity, read
// with the grammar in *state. Errors are placed at the reference, which is
// the reader's place now.
ErrorCode ReadParamText(Parser *reader, PrologState *state, const char *text, const char *end) {
  const Encoding *enc = reader->encoding.internalEncoding;
  const char *place = reader->progress.eventStart;
  const char *placeEnd = reader->progress.eventEnd;
  const char *s = text;
  ErrorCode error = ErrNone;
  int ignoreDepth = 0;
  while (error == ErrNone) {
    if (ignoreDepth) {
      error = SkipIgnoredText(reader, enc, &ignoreDepth, &s, end, false);
      if (error != ErrNone) break;
    }
    const char *next = s;
    int tok = enc->scanProlog(enc, s, end, &next);
    if (tok <= 0) {
      if (tok == TokNone) break;
      if (tok == TokInvalid) {
        error = ErrNotWellFormed;
        break;
      }
      if (tok == TokPartial || tok == TokPartialChar) {
        error = ErrUnclosedToken;
        break;
      }
      tok = -tok;
      next = end;
    }
    error = DtdTextToken(reader, state, enc, tok, s, next, &ignoreDepth);
    reader->progress.eventStart = place;
    reader->progress.eventEnd = placeEnd;
    s = next;
  }
  reader->progress.eventStart = place;
  reader->progress.eventEnd = placeEnd;
  return error;
}

// Asks the handler of `reader` for an external text of the DTD: the
// external subset (entity null) or an external parameter entity, whose
// text stands between declarations, inside one (state is where the grammar
// is), or in an entity value (state null).
ErrorCode RequestDtdEntity(Parser *reader, Parser *owner, PrologState *state, Entity *entity,
                           bool between, const char *base, const char *systemId,
                           const char *publicId) {
  const bool value = state == nullptr;
  ExternalEntityRefHandler handler = reader->handlers.externalEntityRefHandler;
  if (!handler || !systemId) return MarkNotRead(owner);
  if (owner->declarations.paramEntityDepth >= kMaxEntityNesting) return ErrEntityNestingTooDeep;
  DtdEntityCall call = {};
  call.owner = owner;
  call.wholeDeclarations = between;
  call.valueText = value;
  if (value) {
    PrologStateInitSubset(&call.state, 1);
  } else if (between) {
    PrologStateInitSubset(&call.state, 1);
  } else {
    call.state = *state;
    call.state.external = 1;
  }
  DtdEntityCall *outer = reader->dtdEntity.pendingCall;
  reader->dtdEntity.pendingCall = &call;
  if (entity) entity->isOpen = 1;
  ++owner->declarations.paramEntityDepth;
  int accepted = handler(reader, nullptr, base, systemId, publicId);
  --owner->declarations.paramEntityDepth;
  if (entity) entity->isOpen = 0;
  reader->dtdEntity.pendingCall = outer;
  // Parsers the handler kept read nothing more.
  for (Parser *child = call.children; child;) {
    Parser *next = child->dtdEntity.nextChild;
    child->dtdEntity.call = nullptr;
    child->dtdEntity.nextChild = nullptr;
    child = next;
  }
  if (!accepted) return ErrExternalEntityHandling;
  if (!call.finished) return MarkNotRead(owner);
  if (!between && !value) {
    int external = state->external;
    *state = call.state;
    state->external = external;
  }
  return ErrNone;
}

}  // namespace

ErrorCode DeclareParamEntity(Parser *parser, const Encoding *enc, const char *start,
                             const char *end) {
  parser->declarations.currentEntityDecl = nullptr;
  if (!parser->dtd.readAllDecls) return ErrNone;
  StringPool *pool = &parser->dtd.storePool;
  const char *name = PoolStoreText(pool, enc, start, end);
  if (!name) return ErrOutOfMemory;
  Entity *entity =
      static_cast<Entity *>(HashFind(&parser->dtd.paramEntityTable, name, sizeof(Entity)));
  if (!entity) return ErrOutOfMemory;
  if (entity->name != name) {
    // Declared before: the first declaration is binding.
    PoolDrop(pool);
    return ErrNone;
  }
  PoolKeep(pool);
  parser->declarations.currentEntityDecl = entity;
  return ErrNone;
}

ErrorCode ReferParamEntity(Parser *reader, PrologState *state, const Encoding *enc,
                           const char *start, const char *end, bool between) {
  Parser *owner = DeclarationOwner(reader);
  if (!owner) return ErrExternalEntityHandling;
  ErrorCode error;
  Entity *entity = FindParamEntity(owner, enc, start, end, &error);
  if (error != ErrNone) return error;
  // Declared nowhere read so far: it may be in text that was not read.
  if (!entity || (!entity->text && !entity->systemId)) return MarkNotRead(owner);
  if (entity->isOpen) return FailAtToken(reader, enc, start, ErrRecursiveEntityRef);
  if (!entity->text)
    return RequestDtdEntity(reader, owner, state, entity, between, entity->baseUri,
                            entity->systemId, entity->publicId);
  if (owner->declarations.paramEntityDepth >= kMaxEntityNesting) return ErrEntityNestingTooDeep;
  error = CountEntityExpansion(owner, entity->textLength);
  if (error != ErrNone) return error;
  PrologState own;
  PrologState *use = state;
  if (between) {
    PrologStateInitSubset(&own, state->external);
    use = &own;
  }
  entity->isOpen = 1;
  ++owner->declarations.paramEntityDepth;
  error = ReadParamText(reader, use, entity->text, entity->text + entity->textLength);
  --owner->declarations.paramEntityDepth;
  entity->isOpen = 0;
  // Between declarations the text must hold whole ones: it may neither
  // leave a declaration open nor close a section it did not open.
  if (error == ErrNone && between && !AtSubsetTop(use)) error = ErrSyntax;
  return error;
}

ErrorCode ReadExternalSubset(Parser *parser) {
  PrologState state;
  PrologStateInitSubset(&state, 1);
  return RequestDtdEntity(parser, parser, &state, nullptr, true,
                          parser->declarations.currentBaseUri, parser->declarations.doctypeSystemId,
                          parser->declarations.doctypePublicId);
}

ErrorCode AppendParamEntityValue(Parser *parser, const Encoding *enc, const char *start,
                                 const char *end) {
  ErrorCode error;
  Entity *entity = FindParamEntity(parser, enc, start, end, &error);
  if (error != ErrNone) return error;
  if (!entity || (!entity->text && !entity->systemId)) return MarkNotRead(parser);
  if (entity->isOpen || entity == parser->declarations.currentEntityDecl)
    return FailAtToken(parser, enc, start, ErrRecursiveEntityRef);
  if (!entity->text) {
    Parser *reader = parser->declarations.activeReader ? parser->declarations.activeReader : parser;
    return RequestDtdEntity(reader, parser, nullptr, entity, false, entity->baseUri,
                            entity->systemId, entity->publicId);
  }
  error = CountEntityExpansion(parser, entity->textLength);
  if (error != ErrNone) return error;
  StringPool *pool = &parser->dtd.storePool;
  for (size_t i = 0; i < entity->textLength; ++i)
    if (!PoolAddChar(pool, entity->text[i])) return ErrOutOfMemory;
  return ErrNone;
}

Parser *NewDtdEntityParser(Parser *parent) {
  DtdEntityCall *call = parent->dtdEntity.pendingCall;
  if (!call) return nullptr;
  Parser *child = NewParserForEdition(parent->allocator, parent->encoding.nameEdition);
  if (!child) return nullptr;
  child->userContext = parent->userContext;
  child->expandInternalEntities = parent->expandInternalEntities;
  child->handlers = parent->handlers;
  // The names that the DTD declares follow the namespace rules there too.
  child->namespaceAware = parent->namespaceAware;
  child->nsSeparator = parent->nsSeparator;
  ShareBudget(&child->progress, parent->progress.budget, child->allocator);
  child->declarations.paramEntityMode = parent->declarations.paramEntityMode;
  child->declarations.prologState = call->state;
  child->dtdEntity.isDtdEntity = 1;
  child->dtdEntity.call = call;
  child->dtdEntity.nextChild = call->children;
  call->children = child;
  child->progress.stage = StageEntityStart;
  return child;
}

void ReleaseDtdEntityParser(Parser *parser) {
  SpraxFree(parser->allocator, parser->dtdEntity.valueText);
  parser->dtdEntity.valueText = nullptr;
  DtdEntityCall *call = parser->dtdEntity.call;
  if (!call) return;
  for (Parser **link = &call->children; *link; link = &(*link)->dtdEntity.nextChild) {
    if (*link == parser) {
      *link = parser->dtdEntity.nextChild;
      break;
    }
  }
  parser->dtdEntity.call = nullptr;
}

namespace {

// The text of an external parameter entity referenced in an entity value:
// gathered whole, then added to the value being built in the owner's store
// as the value's own text is, references and all.
ErrorCode StageExternalValue(Parser *parser, const char *start, const char *end,
                             const char **endOut) {
  DtdEntityRecord *record = &parser->dtdEntity;
  size_t n = size_t(end - start);
  if (record->valueCapacity - record->valueLength < n) {
    size_t capacity;
    if (!SizeAdd(record->valueLength, n, &capacity) || !SizeMul(capacity, 2, &capacity))
      return ErrOutOfMemory;
    char *grown = static_cast<char *>(SpraxRealloc(parser->allocator, record->valueText, capacity));
    if (!grown) return ErrOutOfMemory;
    record->valueText = grown;
    record->valueCapacity = capacity;
  }
  if (n) memcpy(record->valueText + record->valueLength, start, n);
  record->valueLength += n;
  if (endOut) {
    *endOut = end;
    return ErrNone;
  }
  // Errors are placed at the end of the text: the gathered copy is no text
  // of the input.
  parser->progress.eventStart = end;
  DtdEntityCall *call = record->call;
  Parser *owner = call->owner;
  const char *place = owner->progress.eventStart;
  const char *placeEnd = owner->progress.eventEnd;
  const int outerExternal = owner->declarations.externalText;
  Parser *outerReader = owner->declarations.activeReader;
  owner->declarations.externalText = 1;
  owner->declarations.activeReader = parser;
  const char *text = record->valueText ? record->valueText : "";
  ErrorCode error =
      BuildEntityValue(owner, parser->encoding.currentEncoding, text, text + record->valueLength);
  owner->declarations.externalText = outerExternal;
  owner->declarations.activeReader = outerReader;
  owner->progress.eventStart = place;
  owner->progress.eventEnd = placeEnd;
  if (error == ErrNone) call->finished = 1;
  return error;
}

}  // namespace

ErrorCode StageExternalDeclarations(Parser *parser, const char *start, const char *end,
                                    const char **endOut) {
  DtdEntityCall *call = parser->dtdEntity.call;
  if (!call) return FailAt(parser, start, ErrExternalEntityHandling);
  if (call->valueText) return StageExternalValue(parser, start, end, endOut);
  const Encoding *enc = parser->encoding.currentEncoding;
  PrologState *state = &parser->declarations.prologState;
  const char *s = start;
  for (;;) {
    if (parser->dtdEntity.ignoreDepth) {
      parser->progress.eventStart = s;
      ErrorCode error =
          SkipIgnoredText(parser, enc, &parser->dtdEntity.ignoreDepth, &s, end, endOut != nullptr);
      if (error != ErrNone) return error;
      if (parser->dtdEntity.ignoreDepth) {
        *endOut = s;
        return ErrNone;
      }
    }
    const char *next = s;
    int tok = ScanPrologToken(parser, enc, s, end, &next);
    parser->progress.eventStart = s;
    parser->progress.eventEnd = tok > 0 ? next : s;
    if (tok <= 0) {
      if (endOut && tok != TokInvalid) {
        *endOut = s;
        return ErrNone;
      }
      switch (tok) {
        case TokInvalid: return FailAt(parser, next, ErrNotWellFormed);
        case TokPartial: return ErrUnclosedToken;
        case TokPartialChar: return ErrPartialChar;
        case TokNone:
          // The end of the text: between declarations, for a text that
          // must hold whole ones.
          if (call->wholeDeclarations) {
            if (!AtSubsetTop(state)) return ErrSyntax;
          } else {
            call->state = *state;
          }
          call->finished = 1;
          return ErrNone;
        default:
          tok = -tok;
          next = end;
          parser->progress.eventEnd = end;
          break;
      }
    }
    ErrorCode error =
        DtdTextToken(parser, state, enc, tok, s, next, &parser->dtdEntity.ignoreDepth);
    if (error != ErrNone) return error;
    s = next;
  }
}

}  // namespace sprax
