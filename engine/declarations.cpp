// Element and attribute-list declarations: the content-model token lists, the
// declared attribute names and the attribute defaults kept in the element
// type records, and their reports.
#include <cassert>
#include <climits>
#include <cstring>

#include "engine/declarations.h"
#include "engine/internal.h"

namespace sprax {

namespace {

// First array sizes: content models are usually short, attribute lists
// shorter still.
constexpr int kContentModelFirstCapacity = 16;
constexpr int kDeclaredAttributesFirstCapacity = 8;
constexpr int kDefaultsFirstCapacity = 8;
constexpr int kGroupSeparatorsFirstSize = 32;

// Appends item, keeping at least one null after the last item so that a
// receiver may walk the list without its count.
ErrorCode AppendItem(const Allocator *alloc, StringList *list, int firstCapacity,
                     const char *item) {
  if (list->count + 1 >= list->capacity) {
    if (!list->items) {
      list->items = static_cast<const char **>(
          SpraxCalloc(alloc, size_t(firstCapacity), sizeof(const char *)));
      if (!list->items) return ErrOutOfMemory;
      list->capacity = firstCapacity;
    } else {
      size_t bytes;
      if (list->capacity > INT_MAX / 2 ||
          !SizeMul(size_t(list->capacity) * 2, sizeof(const char *), &bytes))
        return ErrOutOfMemory;
      const char **items = static_cast<const char **>(SpraxRealloc(alloc, list->items, bytes));
      if (!items) return ErrOutOfMemory;
      list->items = items;
      list->capacity *= 2;
      for (int i = list->count; i < list->capacity; ++i) items[i] = nullptr;
    }
  }
  list->items[list->count++] = item;
  return ErrNone;
}

// The fixed text a content-model role stands for; null for the child names,
// whose text is the name as written.
const char *ContentTokenText(int role) {
  switch (role) {
    case RoleContentAny: return "ANY";
    case RoleContentEmpty: return "EMPTY";
    case RoleContentPcdata: return "#PCDATA";
    case RoleGroupOpen: return "(";
    case RoleGroupClose: return ")";
    case RoleGroupCloseStar: return ")*";
    case RoleGroupCloseQuestion: return ")?";
    case RoleGroupClosePlus: return ")+";
    case RoleChoiceBar: return "|";
    case RoleSequenceComma: return ",";
    default: return nullptr;
  }
}

bool IsChildNameRole(int role) {
  return role == RoleChildName || role == RoleChildNameStar || role == RoleChildNameQuestion ||
         role == RoleChildNamePlus;
}

// Room for the separator of the group at `depth`.
ErrorCode ReserveGroupSeparator(Parser *parser, int depth) {
  if (depth <= 0) return ErrSyntax;
  if (unsigned(parser->declarations.groupSeparatorsSize) > unsigned(depth)) return ErrNone;
  int size = parser->declarations.groupSeparatorsSize ? parser->declarations.groupSeparatorsSize
                                                      : kGroupSeparatorsFirstSize;
  while (unsigned(size) <= unsigned(depth)) {
    if (size > INT_MAX / 2) return ErrOutOfMemory;
    size *= 2;
  }
  unsigned char *separators = static_cast<unsigned char *>(
      SpraxRealloc(parser->allocator, parser->declarations.groupSeparators, size_t(size)));
  if (!separators) return ErrOutOfMemory;
  parser->declarations.groupSeparators = separators;
  parser->declarations.groupSeparatorsSize = size;
  return ErrNone;
}

// A group separates its particles either all with "|" or all with ",".
ErrorCode CheckSeparator(Parser *parser, unsigned char separator, unsigned char other) {
  int depth = parser->declarations.prologState.depth;
  // The grammar opens a group before any separator of it; anything else
  // would index outside the groups seen.
  if (depth <= 0 || depth >= parser->declarations.groupSeparatorsSize) return ErrSyntax;
  if (parser->declarations.groupSeparators[depth] == other) return ErrSyntax;
  parser->declarations.groupSeparators[depth] = separator;
  return ErrNone;
}

}  // namespace

ErrorCode AddContentToken(Parser *parser, ElementType *elementType, int role, const char *name) {
  const char *item = IsChildNameRole(role) ? name : ContentTokenText(role);
  if (!item) return ErrSyntax;
  return AppendItem(parser->dtd.alloc, &elementType->contentModel, kContentModelFirstCapacity,
                    item);
}

namespace {

// What the declarations so far said about one attribute of one element type.
// Looked up by both names, so that checking a declaration against the earlier
// ones costs the same however many attributes an element type has.
struct AttributeDecl {
  const char *key;        // element type name, a space, attribute name; in storePool
  unsigned char listed;   // the name is in the type's declaredAttributes
  unsigned char defined;  // an entry in the type's defaults names it
};

AttributeDecl *FindAttributeDecl(Parser *parser, const ElementType *elementType,
                                 const char *attributeName) {
  StringPool *pool = &parser->dtd.storePool;
  // A space never occurs in a name, so the key stands for one pair only.
  for (const char *s = elementType->name; *s; ++s)
    if (!PoolAddChar(pool, *s)) goto fail;
  if (!PoolAddChar(pool, ' ')) goto fail;
  for (const char *s = attributeName; *s; ++s)
    if (!PoolAddChar(pool, *s)) goto fail;
  if (!PoolAddChar(pool, 0)) goto fail;
  {
    auto *decl = static_cast<AttributeDecl *>(
        HashFind(&parser->dtd.attributeDeclTable, pool->stringStart, sizeof(AttributeDecl)));
    if (!decl) goto fail;
    if (decl->key == pool->stringStart) {
      PoolKeep(pool);
    } else {
      PoolDrop(pool);
    }
    return decl;
  }
fail:
  PoolDrop(pool);
  return nullptr;
}

}  // namespace

ErrorCode AddDeclaredAttribute(Parser *parser, ElementType *elementType,
                               const char *attributeName) {
  AttributeDecl *decl = FindAttributeDecl(parser, elementType, attributeName);
  if (!decl) return ErrOutOfMemory;
  if (decl->listed) return ErrNone;
  ErrorCode error = AppendItem(parser->dtd.alloc, &elementType->declaredAttributes,
                               kDeclaredAttributesFirstCapacity, attributeName);
  if (error == ErrNone) {
    decl->listed = 1;
    elementType->declaredBytes += strlen(attributeName);
  }
  return error;
}

ErrorCode AddDefaultAttribute(Parser *parser, ElementType *elementType, AttributeId *attribute,
                              int isCdata, const char *value) {
  // The first definition of an attribute is the one that holds: a value
  // after an earlier definition is not recorded.
  AttributeDecl *decl = FindAttributeDecl(parser, elementType, attribute->name);
  if (!decl) return ErrOutOfMemory;
  if (value && decl->defined) return ErrNone;
  if (elementType->defaultCount == elementType->defaultCapacity) {
    int capacity;
    if (elementType->defaultCapacity == 0) {
      capacity = kDefaultsFirstCapacity;
    } else if (elementType->defaultCapacity > INT_MAX / 2) {
      return ErrOutOfMemory;
    } else {
      capacity = elementType->defaultCapacity * 2;
    }
    size_t bytes;
    if (!SizeMul(size_t(capacity), sizeof(DefaultAttribute), &bytes)) return ErrOutOfMemory;
    DefaultAttribute *defaults = static_cast<DefaultAttribute *>(
        SpraxRealloc(parser->dtd.alloc, elementType->defaults, bytes));
    if (!defaults) return ErrOutOfMemory;
    elementType->defaults = defaults;
    elementType->defaultCapacity = capacity;
  }
  DefaultAttribute *entry = &elementType->defaults[elementType->defaultCount];
  entry->attribute = attribute;
  entry->isCdata = isCdata ? 1 : 0;
  entry->value = value;
  entry->deliveredBytes = value ? strlen(attribute->name) + strlen(value) : 0;
  decl->defined = 1;
  if (!isCdata) attribute->tokenizedType = 1;
  ++elementType->defaultCount;
  parser->dtd.declaresAttributes = 1;
  return ErrNone;
}

ErrorCode AddContentModelRole(Parser *parser, const Encoding *enc, int role, const char *start,
                              const char *end) {
  ElementType *elementType = parser->declarations.currentElementType;
  ErrorCode error;
  switch (role) {
    case RoleGroupOpen:
      // The grammar has already raised depth to the new group's level; the
      // group's entry is reset here, so entries of earlier declarations
      // never need clearing.
      error = ReserveGroupSeparator(parser, parser->declarations.prologState.depth);
      if (error != ErrNone) return error;
      parser->declarations.groupSeparators[parser->declarations.prologState.depth] = 0;
      break;
    case RoleChoiceBar:
      error = CheckSeparator(parser, '|', ',');
      if (error != ErrNone) return error;
      break;
    case RoleSequenceComma:
      error = CheckSeparator(parser, ',', '|');
      if (error != ErrNone) return error;
      break;
    default: break;
  }
  if (!IsChildNameRole(role)) return AddContentToken(parser, elementType, role, nullptr);

  StringPool *pool = &parser->dtd.storePool;
  const char *name = PoolStoreText(pool, enc, start, end);
  if (!name) return ErrOutOfMemory;
  error = AddContentToken(parser, elementType, role, name);
  if (error != ErrNone) return error;
  PoolKeep(pool);
  return ErrNone;
}

void ReportElementDecl(Parser *parser) {
  if (parser->handlers.elementDeclHandler)
    parser->handlers.elementDeclHandler(parser->userContext,
                                        parser->declarations.currentElementType->name,
                                        &parser->declarations.currentElementType->contentModel);
}

ErrorCode ReportAttlistDecl(Parser *parser) {
  if (!parser->handlers.attlistDeclHandler) return ErrNone;
  // Every report hands over all the names declared so far for the element,
  // so n declarations would deliver n * n / 2 names for free.
  ElementType *type = parser->declarations.currentElementType;
  ErrorCode error = CountEntityExpansion(parser, type->declaredBytes);
  if (error != ErrNone) return error;
  parser->handlers.attlistDeclHandler(parser->userContext, type->name, &type->declaredAttributes);
  return ErrNone;
}

void DeclarationsInit(DeclarationRecord *declarations) {
  *declarations = DeclarationRecord{};
  PrologStateInit(&declarations->prologState);
}

void DeclarationsFree(DeclarationRecord *declarations, const Allocator *alloc) {
  assert((declarations->groupSeparators != nullptr) == (declarations->groupSeparatorsSize > 0));
  SpraxFree(alloc, declarations->groupSeparators);
  declarations->groupSeparators = nullptr;
  declarations->groupSeparatorsSize = 0;
}

}  // namespace sprax
