#include "engine/dtd.h"

#include <cstring>

namespace sprax {

void DtdInit(Dtd *dtd, const Allocator *alloc) {
  alloc = AllocatorOrDefault(alloc);
  HashKey key = NewHashKey();
  HashInit(&dtd->entityTable, alloc, key);
  HashInit(&dtd->elementTable, alloc, key);
  HashInit(&dtd->attributeTable, alloc, key);
  HashInit(&dtd->prefixTable, alloc, key);
  HashInit(&dtd->attributeDeclTable, alloc, key);
  HashInit(&dtd->paramEntityTable, alloc, key);
  PoolInit(&dtd->storePool, alloc);
  dtd->readAllDecls = 1;
  dtd->isStandalone = 0;
  dtd->declaresAttributes = 0;
  dtd->defaultNsPrefix.name = nullptr;
  dtd->defaultNsPrefix.binding = nullptr;
  dtd->alloc = alloc;
  dtd->fallback = nullptr;
  dtd->share = nullptr;
  dtd->rawTypes = nullptr;
}

RawTypeEntry *DtdRawTypes(Dtd *dtd) {
  void *table = SpraxCalloc(dtd->alloc, kRawTypeEntries, sizeof(RawTypeEntry));
  dtd->rawTypes = static_cast<RawTypeEntry *>(table);
  return dtd->rawTypes;
}

namespace {

void ReleaseShare(DtdShare *share);

void FreeContents(Dtd *dtd) {
  HashCursor cursor;
  HashCursorStart(&cursor, &dtd->elementTable);
  while (ElementType *type = static_cast<ElementType *>(HashCursorNext(&cursor))) {
    if (type->defaultCapacity != 0) SpraxFree(dtd->alloc, type->defaults);
    SpraxFree(dtd->alloc, type->contentModel.items);
    SpraxFree(dtd->alloc, type->declaredAttributes.items);
  }
  HashFree(&dtd->entityTable);
  HashFree(&dtd->elementTable);
  HashFree(&dtd->attributeTable);
  HashFree(&dtd->prefixTable);
  HashFree(&dtd->attributeDeclTable);
  HashFree(&dtd->paramEntityTable);
  PoolFree(&dtd->storePool);
  if (dtd->rawTypes) SpraxFree(dtd->alloc, dtd->rawTypes);
  dtd->rawTypes = nullptr;
  ReleaseShare(dtd->fallback);
  dtd->fallback = nullptr;
}

// A store falling back to the share goes. The owner has gone when the last
// use goes, so the store is the moved one.
void ReleaseShare(DtdShare *share) {
  if (!share || --share->users > 0) return;
  Dtd *moved = share->dtd;
  const Allocator *alloc = share->alloc;
  SpraxFree(alloc, share);
  FreeContents(moved);
  SpraxFree(alloc, moved);
}

}  // namespace

void DtdFree(Dtd *dtd) {
  if (DtdShare *share = dtd->share) {
    dtd->share = nullptr;
    if (share->users > 1) {
      // Entity parsers still fall back to this store: it lives on in the
      // room made for it, and the last of them frees it.
      *share->spare = *dtd;
      share->dtd = share->spare;
      --share->users;
      return;
    }
    SpraxFree(share->alloc, share->spare);
    SpraxFree(share->alloc, share);
  }
  FreeContents(dtd);
}

bool DtdShareWith(Dtd *child, Dtd *parent) {
  if (!parent->share) {
    DtdShare *share = static_cast<DtdShare *>(SpraxMalloc(parent->alloc, sizeof(DtdShare)));
    Dtd *spare = static_cast<Dtd *>(SpraxMalloc(parent->alloc, sizeof(Dtd)));
    if (!share || !spare) {
      SpraxFree(parent->alloc, share);
      SpraxFree(parent->alloc, spare);
      return false;
    }
    *share = DtdShare{parent, spare, 1, parent->alloc};
    parent->share = share;
  }
  ++parent->share->users;
  child->fallback = parent->share;
  child->readAllDecls = parent->readAllDecls;
  child->isStandalone = parent->isStandalone;
  child->declaresAttributes = parent->declaresAttributes;
  return true;
}

Entity *DtdInheritEntity(Dtd *dtd, const char *name, size_t length, bool *outOfMemory) {
  *outOfMemory = false;
  for (DtdShare *s = dtd->fallback; s; s = s->dtd->fallback) {
    const Entity *old =
        static_cast<const Entity *>(HashFindCounted(&s->dtd->entityTable, name, length));
    if (!old) continue;
    // Keyed by the name where the older store keeps it, which outlives this one.
    Entity *entity = static_cast<Entity *>(HashFind(&dtd->entityTable, old->name, sizeof(Entity)));
    if (!entity) {
      *outOfMemory = true;
      return nullptr;
    }
    entity->text = old->text;
    entity->textLength = old->textLength;
    entity->systemId = old->systemId;
    entity->baseUri = old->baseUri;
    entity->notation = old->notation;
    // As a copied store had them: an entity's public id stays with the
    // document that declared it.
    entity->publicId = nullptr;
    entity->isOpen = 0;
    return entity;
  }
  return nullptr;
}

void DtdInheritAttributeType(const Dtd *dtd, AttributeId *id) {
  size_t length = std::strlen(id->name);
  for (const DtdShare *s = dtd->fallback; s; s = s->dtd->fallback) {
    if (const AttributeId *old = static_cast<const AttributeId *>(
            HashFindCounted(&s->dtd->attributeTable, id->name, length))) {
      id->tokenizedType = old->tokenizedType;
      return;
    }
  }
}

namespace {

// This store's id of an older store's attribute, made when there is none.
AttributeId *LocalAttributeId(Dtd *dtd, const AttributeId *old) {
  if (AttributeId *id = static_cast<AttributeId *>(HashFind(&dtd->attributeTable, old->name, 0)))
    return id;
  // The mark byte and the name form one pool string; the key skips the mark.
  if (!PoolAddChar(&dtd->storePool, 0)) return nullptr;
  char *marked = PoolCopy(&dtd->storePool, old->name);
  if (!marked) {
    PoolDrop(&dtd->storePool);
    return nullptr;
  }
  AttributeId *id =
      static_cast<AttributeId *>(HashFind(&dtd->attributeTable, marked + 1, sizeof(AttributeId)));
  if (!id) return nullptr;
  id->tokenizedType = old->tokenizedType;
  return id;
}

}  // namespace

ElementType *DtdInheritElementType(Dtd *dtd, const char *name, size_t length, bool *outOfMemory) {
  *outOfMemory = false;
  for (DtdShare *s = dtd->fallback; s; s = s->dtd->fallback) {
    const ElementType *old =
        static_cast<const ElementType *>(HashFindCounted(&s->dtd->elementTable, name, length));
    if (!old) continue;
    ElementType *type =
        static_cast<ElementType *>(HashFind(&dtd->elementTable, old->name, sizeof(ElementType)));
    if (!type) {
      *outOfMemory = true;
      return nullptr;
    }
    // What a tag of the type needs: its defaults and its prefix, in this
    // store's records. The declarations' own lists stay with the DTD.
    if (old->defaultCount > 0) {
      type->defaults = static_cast<DefaultAttribute *>(
          SpraxCalloc(dtd->alloc, size_t(old->defaultCount), sizeof(DefaultAttribute)));
      if (!type->defaults) {
        *outOfMemory = true;
        return nullptr;
      }
      type->defaultCapacity = old->defaultCount;
      for (int i = 0; i < old->defaultCount; ++i) {
        DefaultAttribute entry = old->defaults[i];
        entry.attribute = LocalAttributeId(dtd, old->defaults[i].attribute);
        if (!entry.attribute) {
          *outOfMemory = true;
          return nullptr;
        }
        // Counted as filled, so a failure leaves only complete entries behind.
        type->defaults[i] = entry;
        type->defaultCount = i + 1;
      }
    }
    if (old->prefix && old->prefix->name) {
      type->prefix =
          static_cast<Prefix *>(HashFind(&dtd->prefixTable, old->prefix->name, sizeof(Prefix)));
      if (!type->prefix) {
        *outOfMemory = true;
        return nullptr;
      }
    }
    return type;
  }
  return nullptr;
}

namespace {

bool CopyPrefixes(Dtd *newDtd, const Dtd *oldDtd) {
  HashCursor cursor;
  HashCursorStart(&cursor, &oldDtd->prefixTable);
  while (const Prefix *old = static_cast<const Prefix *>(HashCursorNext(&cursor))) {
    const char *name = PoolCopy(&newDtd->storePool, old->name);
    if (!name || !HashFind(&newDtd->prefixTable, name, sizeof(Prefix))) return false;
  }
  return true;
}

bool CopyAttributeIds(Dtd *newDtd, const Dtd *oldDtd) {
  HashCursor cursor;
  HashCursorStart(&cursor, &oldDtd->attributeTable);
  while (const AttributeId *old = static_cast<const AttributeId *>(HashCursorNext(&cursor))) {
    // The mark byte and the name form one pool string; the key skips the mark.
    if (!PoolAddChar(&newDtd->storePool, 0)) return false;
    char *marked = PoolCopy(&newDtd->storePool, old->name);
    if (!marked) return false;
    AttributeId *id = static_cast<AttributeId *>(
        HashFind(&newDtd->attributeTable, marked + 1, sizeof(AttributeId)));
    if (!id) return false;
    id->tokenizedType = old->tokenizedType;
  }
  return true;
}

// Runs after the prefixes and attribute ids are copied, which it refers to.
bool CopyElementTypes(Dtd *newDtd, const Dtd *oldDtd) {
  HashCursor cursor;
  HashCursorStart(&cursor, &oldDtd->elementTable);
  while (const ElementType *old = static_cast<const ElementType *>(HashCursorNext(&cursor))) {
    const char *name = PoolCopy(&newDtd->storePool, old->name);
    if (!name) return false;
    ElementType *type =
        static_cast<ElementType *>(HashFind(&newDtd->elementTable, name, sizeof(ElementType)));
    if (!type) return false;
    if (old->defaultCount > 0) {
      type->defaults = static_cast<DefaultAttribute *>(
          SpraxCalloc(newDtd->alloc, size_t(old->defaultCount), sizeof(DefaultAttribute)));
      if (!type->defaults) return false;
      type->defaultCapacity = old->defaultCount;
    }
    if (old->prefix && old->prefix->name) {
      type->prefix = static_cast<Prefix *>(HashFind(&newDtd->prefixTable, old->prefix->name, 0));
      if (!type->prefix) return false;
    }
    for (int i = 0; i < old->defaultCount; ++i) {
      const DefaultAttribute *from = &old->defaults[i];
      DefaultAttribute *to = &type->defaults[i];
      to->attribute =
          static_cast<AttributeId *>(HashFind(&newDtd->attributeTable, from->attribute->name, 0));
      if (!to->attribute) return false;
      to->isCdata = from->isCdata;
      to->deliveredBytes = from->deliveredBytes;
      if (from->value) {
        to->value = PoolCopy(&newDtd->storePool, from->value);
        if (!to->value) return false;
      }
      // Counted as filled, so a failure leaves only complete entries behind.
      type->defaultCount = i + 1;
    }
  }
  return true;
}

}  // namespace

bool CopyEntityTable(HashTable *newTable, StringPool *newPool, const HashTable *oldTable) {
  // Neighbouring entities declared under one base share one copy of it.
  const char *cachedOldBase = nullptr;
  const char *cachedNewBase = nullptr;
  HashCursor cursor;
  HashCursorStart(&cursor, oldTable);
  while (const Entity *old = static_cast<const Entity *>(HashCursorNext(&cursor))) {
    const char *name = PoolCopy(newPool, old->name);
    if (!name) return false;
    Entity *entity = static_cast<Entity *>(HashFind(newTable, name, sizeof(Entity)));
    if (!entity) return false;
    if (old->systemId) {
      entity->systemId = PoolCopy(newPool, old->systemId);
      if (!entity->systemId) return false;
      if (old->baseUri) {
        if (old->baseUri != cachedOldBase) {
          cachedNewBase = PoolCopy(newPool, old->baseUri);
          if (!cachedNewBase) return false;
          cachedOldBase = old->baseUri;
        }
        entity->baseUri = cachedNewBase;
      }
    } else if (old->text) {
      // Only an entity with text is internal; one with neither stays as it was.
      entity->text = PoolCopyCount(newPool, old->text, ptrdiff_t(old->textLength));
      if (!entity->text) return false;
      entity->textLength = old->textLength;
    }
    entity->declaredOutside = old->declaredOutside;
    if (old->notation) {
      entity->notation = PoolCopy(newPool, old->notation);
      if (!entity->notation) return false;
    }
  }
  return true;
}

bool DtdCopy(Dtd *newDtd, const Dtd *oldDtd) {
  newDtd->declaresAttributes = oldDtd->declaresAttributes;
  if (!CopyPrefixes(newDtd, oldDtd) || !CopyAttributeIds(newDtd, oldDtd) ||
      !CopyElementTypes(newDtd, oldDtd) ||
      !CopyEntityTable(&newDtd->entityTable, &newDtd->storePool, &oldDtd->entityTable))
    return false;
  newDtd->readAllDecls = oldDtd->readAllDecls;
  newDtd->isStandalone = oldDtd->isStandalone;
  return true;
}

}  // namespace sprax
