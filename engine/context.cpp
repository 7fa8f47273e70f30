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

constexpr char kContextSeparator = '\f';

// Lists written oldest first from chains kept newest first are turned round
// in an array; this many entries fit on the stack.
constexpr int kReversedOnStack = 16;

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

// Keeps an entity that the context marked open, for the contexts this
// parser writes in turn.
bool RememberContextOpen(Parser *parser, Entity *entity) {
  if (parser->content.contextOpenCount == parser->content.contextOpenCapacity) {
    int capacity =
        parser->content.contextOpenCapacity ? parser->content.contextOpenCapacity * 2 : 8;
    void *grown = SpraxRealloc(parser->allocator, parser->content.contextOpen,
                               size_t(capacity) * sizeof(Entity *));
    if (!grown) return false;
    parser->content.contextOpen = static_cast<Entity **>(grown);
    parser->content.contextOpenCapacity = capacity;
  }
  parser->content.contextOpen[parser->content.contextOpenCount++] = entity;
  return true;
}

}  // namespace

// Everything is written from short lists that the parser keeps in the
// order they were made, never by walking a table: a reference costs what
// is open around it, not what the DTD holds, and the string does not
// depend on where names happen to lie in a table.
const char *GetContext(Parser *parser, const Entity *referenced) {
  StringPool *pool = &parser->scratchPool;
  Dtd *dtd = &parser->dtd;
  bool separatorDue = false;
  if (const NamespaceBinding *binding = dtd->defaultNsPrefix.binding) {
    if (!PoolAddChar(pool, '=') || !AppendNamespaceName(pool, binding)) return nullptr;
    separatorDue = true;
  }
  // The bindings in force, oldest first: the context's, then those of the
  // open elements (a namespace-aware parser's), outermost first; each chain
  // holds the newest first, and the open elements are innermost first.
  int bindings = 0;
  for (const NamespaceBinding *b = parser->content.contextBindings; b; b = b->next) ++bindings;
  for (const OpenTag *tag = parser->content.openTags; tag; tag = tag->parent)
    for (const NamespaceBinding *b = tag->name.bindings; b; b = b->next) ++bindings;
  if (bindings > 0) {
    const NamespaceBinding *local[kReversedOnStack];
    const NamespaceBinding **order =
        bindings <= kReversedOnStack
            ? local
            : static_cast<const NamespaceBinding **>(
                  SpraxMalloc(parser->allocator, size_t(bindings) * sizeof(NamespaceBinding *)));
    if (!order) return nullptr;
    int n = bindings;
    for (const OpenTag *tag = parser->content.openTags; tag; tag = tag->parent)
      for (const NamespaceBinding *b = tag->name.bindings; b; b = b->next) order[--n] = b;
    for (const NamespaceBinding *b = parser->content.contextBindings; b; b = b->next)
      order[--n] = b;
    bool ok = true;
    for (int i = 0; ok && i < bindings; ++i) {
      const NamespaceBinding *b = order[i];
      if (b->prefix == &dtd->defaultNsPrefix || b->prefix->binding != b) continue;
      ok = (!separatorDue || PoolAddChar(pool, kContextSeparator)) &&
           AppendString(pool, b->prefix->name) && PoolAddChar(pool, '=') &&
           AppendNamespaceName(pool, b);
      separatorDue = true;
    }
    if (order != local) SpraxFree(parser->allocator, order);
    if (!ok) return nullptr;
  }
  auto appendEntity = [&](const Entity *entity) {
    if (separatorDue && !PoolAddChar(pool, kContextSeparator)) return false;
    separatorDue = true;
    return AppendString(pool, entity->name);
  };
  // Open around this parser, then the internal entities it is expanding,
  // outermost first, then the one being referenced.
  for (int i = 0; i < parser->content.contextOpenCount; ++i)
    if (!appendEntity(parser->content.contextOpen[i])) return nullptr;
  int frames = 0;
  for (const EntityFrame *f = parser->content.internalEntityStack; f; f = f->outer) ++frames;
  if (frames > 0) {
    const Entity *local[kReversedOnStack];
    const Entity **order = frames <= kReversedOnStack
                               ? local
                               : static_cast<const Entity **>(SpraxMalloc(
                                     parser->allocator, size_t(frames) * sizeof(Entity *)));
    if (!order) return nullptr;
    int n = frames;
    for (const EntityFrame *f = parser->content.internalEntityStack; f; f = f->outer)
      order[--n] = f->entity;
    bool ok = true;
    for (int i = 0; ok && i < frames; ++i) ok = appendEntity(order[i]);
    if (order != local) SpraxFree(parser->allocator, order);
    if (!ok) return nullptr;
  }
  if (referenced && !appendEntity(referenced)) return nullptr;
  if (!PoolAddChar(pool, 0)) return nullptr;
  return pool->stringStart;
}

ErrorCode SetContext(Parser *parser, const char *context) {
  StringPool *pool = &parser->scratchPool;
  Dtd *dtd = &parser->dtd;
  const char *s = context;
  for (;;) {
    char c = *s;
    if (c == kContextSeparator || c == 0) {
      // A bare item: an entity open around the reference. Names the child
      // does not know are ignored.
      if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
      Entity *entity = static_cast<Entity *>(HashFind(&dtd->entityTable, pool->stringStart, 0));
      bool outOfMemory = false;
      if (!entity && dtd->fallback)
        entity = DtdInheritEntity(dtd, pool->stringStart, PoolLength(pool) - 1, &outOfMemory);
      if (outOfMemory) return ErrOutOfMemory;
      if (entity) {
        if (!entity->isOpen && !RememberContextOpen(parser, entity)) return ErrOutOfMemory;
        entity->isOpen = 1;
      }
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
    for (++s; *s && *s != kContextSeparator; ++s)
      if (!PoolAddChar(pool, *s)) return ErrOutOfMemory;
    if (!PoolAddChar(pool, 0)) return ErrOutOfMemory;
    if (ErrorCode error =
            AddBinding(parser, prefix, pool->stringStart, &parser->content.contextBindings))
      return error;
    PoolDrop(pool);
    if (*s == 0) return ErrNone;
    ++s;
  }
}

}  // namespace sprax
