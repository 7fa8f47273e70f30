// The context string that a parser hands to the child parser of an external
// entity: which entities are open at the reference, so that recursion through
// external entities is caught, and which namespace names the default
// namespace and the prefixes are bound to.
//
// Items are separated by form feeds: "=URI" binds the default namespace,
// "prefix=URI" a prefix, and a bare name marks an entity open.
#include "engine/internal.h"

namespace sprax {

namespace {

constexpr char ContextSeparator = '\f';

bool AppendString(StringPool *pool, const char *s) {
  for (; *s; ++s)
    if (!PoolAddChar(pool, *s)) return false;
  return true;
}

// The namespace name of a binding, without the separator it keeps.
bool AppendNamespaceName(StringPool *pool, const NamespaceBinding *binding) {
  for (int i = 0; i < binding->nsNameLength - 1; ++i)
    if (!PoolAddChar(pool, binding->nsName[i])) return false;
  return true;
}

}  // namespace

const char *GetContext(Parser *parser) {
  StringPool *pool = &parser->scratchPool;
  Dtd *dtd = &parser->dtd;
  bool separatorDue = false;
  if (const NamespaceBinding *binding = dtd->defaultNsPrefix.binding) {
    if (!PoolAddChar(pool, '=') || !AppendNamespaceName(pool, binding)) return nullptr;
    separatorDue = true;
  }
  HashCursor cursor;
  HashCursorStart(&cursor, &dtd->prefixTable);
  while (const Prefix *prefix = static_cast<const Prefix *>(HashCursorNext(&cursor))) {
    if (!prefix->binding) continue;
    if (separatorDue && !PoolAddChar(pool, ContextSeparator)) return nullptr;
    if (!AppendString(pool, prefix->name) || !PoolAddChar(pool, '=') ||
        !AppendNamespaceName(pool, prefix->binding))
      return nullptr;
    separatorDue = true;
  }
  HashCursorStart(&cursor, &dtd->entityTable);
  while (const Entity *entity = static_cast<const Entity *>(HashCursorNext(&cursor))) {
    if (!entity->isOpen) continue;
    if (separatorDue && !PoolAddChar(pool, ContextSeparator)) return nullptr;
    if (!AppendString(pool, entity->name)) return nullptr;
    separatorDue = true;
  }
  if (!PoolAddChar(pool, 0)) return nullptr;
  return pool->stringStart;
}

ErrorCode SetContext(Parser *parser, const char *context) {
  StringPool *pool = &parser->scratchPool;
  Dtd *dtd = &parser->dtd;
  const char *s = context;
  for (;;) {
    char c = *s;
    if (c == ContextSeparator || c == 0) {
      // A bare item: an entity open around the reference. Names the child
      // does not know are ignored.
      if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
      if (Entity *entity = static_cast<Entity *>(HashFind(&dtd->entityTable, pool->stringStart, 0)))
        entity->isOpen = 1;
      PoolDrop(pool);
      if (c == 0) return ErrNone;
      ++s;
      continue;
    }
    if (c != '=') {
      if (!PoolAddChar(pool, c)) return ErrOutOfMemory;
      ++s;
      continue;
    }

    Prefix *prefix = &dtd->defaultNsPrefix;
    if (PoolLength(pool) != 0) {
      if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
      prefix = static_cast<Prefix *>(HashFind(&dtd->prefixTable, pool->stringStart, 0));
      if (!prefix) {
        // The key must live as long as the store.
        const char *name = PoolCopy(&dtd->storePool, pool->stringStart);
        if (!name) return ErrOutOfMemory;
        prefix = static_cast<Prefix *>(HashFind(&dtd->prefixTable, name, sizeof(Prefix)));
        if (!prefix) return ErrOutOfMemory;
      }
      PoolDrop(pool);
    }
    // Only the first "=" separates: a namespace name may hold more.
    for (++s; *s && *s != ContextSeparator; ++s)
      if (!PoolAddChar(pool, *s)) return ErrOutOfMemory;
    if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
    if (ErrorCode error = AddBinding(parser, prefix, pool->stringStart, &parser->content.contextBindings))
      return error;
    PoolDrop(pool);
    if (*s == 0) return ErrNone;
    ++s;
  }
}

}  // namespace sprax
