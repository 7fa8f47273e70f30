// Attribute values, entity replacement texts and public identifiers: literal
// text of the document turned into the UTF-8 values the engine keeps.
//
// Attribute values expand internal entities by recursion, one frame per
// nesting level. The depth is shared with content expansion and bounded, and
// every expansion is charged to the document's budget, so neither a long
// chain of entities nor an exponential one can exhaust the stack or the heap.
#include "engine/dtd_entities.h"
#include "engine/internal.h"

namespace sprax {

namespace {

// The space rule of attribute normalisation: CDATA keeps every white space
// character as one space; other types drop leading and repeated spaces (the
// trailing one is dropped when the value is finished).
inline bool AppendSpace(StringPool *pool, int isCdata) {
  if (!isCdata && (PoolLength(pool) == 0 || PoolLastByte(pool) == ' ')) return true;
  return PoolAddChar(pool, ' ');
}

bool AppendBytes(StringPool *pool, const char *bytes, int n) {
  for (int i = 0; i < n; ++i)
    if (!PoolAddChar(pool, bytes[i])) return false;
  return true;
}

// The entity that a reference inside an attribute value names: UTF-8 text
// is looked up where it lies, other text through valuePool, so that the
// lookup leaves nothing behind.
ErrorCode LookUpValueEntity(Parser *parser, const Encoding *enc, const char *nameStart,
                            const char *nameEnd, Entity **entity) {
  Dtd *dtd = &parser->dtd;
  bool outOfMemory = false;
  if (enc->textIsUtf8) {
    size_t length = size_t(nameEnd - nameStart);
    *entity = static_cast<Entity *>(HashFindCounted(&dtd->entityTable, nameStart, length));
    if (!*entity && dtd->fallback) *entity = DtdInheritEntity(dtd, nameStart, length, &outOfMemory);
    return outOfMemory ? ErrOutOfMemory : ErrNone;
  }
  StringPool *names = &parser->valuePool;
  const char *name = PoolStoreText(names, enc, nameStart, nameEnd);
  if (!name) return ErrOutOfMemory;
  *entity = static_cast<Entity *>(HashFind(&dtd->entityTable, name, 0));
  if (!*entity && dtd->fallback) *entity = DtdInheritEntity(dtd, name, strlen(name), &outOfMemory);
  PoolDrop(names);
  return outOfMemory ? ErrOutOfMemory : ErrNone;
}

// A reference to a general entity inside an attribute value, apart from
// ExpandAttributeText, which recurses through it (PERFORMANCE.md).
__attribute__((noinline)) ErrorCode ExpandValueReference(Parser *parser, const Encoding *enc,
                                                         int isCdata, const char *tokStart,
                                                         const char *tokEnd, StringPool *pool) {
  const int unit = enc->unitSize;
  const char *nameStart = tokStart + unit;
  const char *nameEnd = tokEnd - unit;
  int c = enc->predefinedEntityChar(enc, nameStart, nameEnd);
  if (c) return PoolAddChar(pool, char(c)) ? ErrNone : ErrOutOfMemory;

  Entity *entity = nullptr;
  ErrorCode error = LookUpValueEntity(parser, enc, nameStart, nameEnd, &entity);
  if (error != ErrNone) return error;
  if (!entity) {
    // A DTD that may have skipped declarations could have declared it.
    if (parser->dtd.readAllDecls || parser->dtd.isStandalone) {
      return FailAtToken(parser, enc, tokStart, ErrUndefinedEntity);
    }
    return ErrNone;
  }
  if (entity->isOpen) error = ErrRecursiveEntityRef;
  else if (entity->notation) error = ErrBinaryEntityRef;
  else if (entity->declaredOutside && parser->dtd.isStandalone) error = ErrNotStandalone;
  else if (!entity->text) error = ErrExternalEntityInAttribute;
  else if (parser->content.entityNestingDepth >= kMaxEntityNesting) error = ErrEntityNestingTooDeep;
  else error = CountEntityExpansion(parser, entity->textLength);
  if (error == ErrNone) {
    entity->isOpen = 1;
    ++parser->content.entityNestingDepth;
    error = ExpandAttributeText(parser, parser->encoding.internalEncoding, isCdata, entity->text,
                                entity->text + entity->textLength, pool);
    --parser->content.entityNestingDepth;
    entity->isOpen = 0;
    if (error == ErrNone) return ErrNone;
    // The guards against hostile documents name the reference in the
    // document that started it all; other errors keep the value's place.
    if (error == ErrEntityNestingTooDeep || error == ErrEntityExpansionLimit)
      return FailAtToken(parser, enc, tokStart, error);
    return error;
  }
  return FailAtToken(parser, enc, tokStart, error);
}

}  // namespace

ErrorCode ExpandAttributeText(Parser *parser, const Encoding *enc, int isCdata, const char *start,
                              const char *end, StringPool *pool) {
  for (;;) {
    const char *next = start;
    int tok = enc->scanAttributeValue(enc, start, end, &next);
    switch (tok) {
      case TokNone: return ErrNone;
      case TokDataChars:
        if (!PoolAppendText(pool, enc, start, next)) return ErrOutOfMemory;
        break;
      case TokTrailingCr: next = start + enc->unitSize; [[fallthrough]];
      case TokAttributeSpace:
      case TokDataNewline:
        if (!AppendSpace(pool, isCdata)) return ErrOutOfMemory;
        break;
      case TokCharRef: {
        int n = enc->charRefValue(enc, start);
        if (n < 0) {
          return FailAtToken(parser, enc, start, ErrBadCharRef);
        }
        if (!isCdata && n == 0x20 && (PoolLength(pool) == 0 || PoolLastByte(pool) == ' ')) break;
        char bytes[4];
        int count = EncodeUtf8(n, bytes);
        if (count == 0) {
          return FailAtToken(parser, enc, start, ErrBadCharRef);
        }
        if (!AppendBytes(pool, bytes, count)) return ErrOutOfMemory;
        break;
      }
      case TokEntityRef: {
        ErrorCode error = ExpandValueReference(parser, enc, isCdata, start, next, pool);
        if (error != ErrNone) return error;
        break;
      }
      case TokInvalid: return FailAtToken(parser, enc, next, ErrNotWellFormed);
      default:
        // TokPartial, and anything a value made of whole characters cannot
        // give: the value is not well-formed, never a reason to go on.
        return FailAtToken(parser, enc, start, ErrNotWellFormed);
    }
    start = next;
  }
}

ErrorCode BuildAttributeValue(Parser *parser, const Encoding *enc, int isCdata, const char *start,
                              const char *end, StringPool *pool) {
  ErrorCode error = ExpandAttributeText(parser, enc, isCdata, start, end, pool);
  if (error != ErrNone) return error;
  if (!isCdata && PoolLength(pool) != 0 && PoolLastByte(pool) == ' ') PoolBackUp(pool);
  if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
  return ErrNone;
}

ErrorCode BuildEntityValue(Parser *parser, const Encoding *enc, const char *start,
                           const char *end) {
  StringPool *pool = &parser->dtd.storePool;
  for (;;) {
    const char *next = start;
    int tok = enc->scanEntityValue(enc, start, end, &next);
    switch (tok) {
      case TokNone: return ErrNone;
      case TokDataChars:
      case TokEntityRef:
        // General entity references stay as written: they are expanded
        // where the entity is used.
        if (!PoolAppendText(pool, enc, start, next)) return ErrOutOfMemory;
        break;
      case TokTrailingCr: next = start + enc->unitSize; [[fallthrough]];
      case TokDataNewline:
        if (!PoolAddChar(pool, '\n')) return ErrOutOfMemory;
        break;
      case TokCharRef: {
        int n = enc->charRefValue(enc, start);
        char bytes[4];
        int count = n < 0 ? 0 : EncodeUtf8(n, bytes);
        if (count == 0) {
          return FailAtToken(parser, enc, start, ErrBadCharRef);
        }
        if (!AppendBytes(pool, bytes, count)) return ErrOutOfMemory;
        break;
      }
      case TokParamEntityRef:
        if (parser->declarations.externalText && ParamEntitiesRead(parser)) {
          ErrorCode error = AppendParamEntityValue(parser, enc, start, next);
          if (error != ErrNone) return error;
          break;
        }
        [[fallthrough]];
      case TokPercent:
        // No parameter entity can be used in the internal subset's values,
        // and a bare "%" is no better.
        return FailAtToken(parser, enc, start, ErrSyntax);
      case TokInvalid: return FailAtToken(parser, enc, next, ErrNotWellFormed);
      default: return FailAtToken(parser, enc, start, ErrNotWellFormed);
    }
    start = next;
  }
}

void CollapsePublicId(char *s) {
  char *out = s;
  for (const char *in = s; *in; ++in) {
    char c = *in;
    if (c == ' ' || c == '\r' || c == '\n') {
      if (out != s && out[-1] != ' ') *out++ = ' ';
    } else {
      *out++ = c;
    }
  }
  if (out != s && out[-1] == ' ') --out;
  *out = 0;
}

}  // namespace sprax
