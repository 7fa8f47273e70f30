// The list that the element and attribute-list declaration handlers receive.
#ifndef SPRAX_ENGINE_STRING_LIST_H
#define SPRAX_ENGINE_STRING_LIST_H

namespace sprax {

// Once items exists, a null pointer follows the last item, so a receiver may
// walk it to the first null without reading count. The list owns only the
// items array; the strings belong to the engine's constant texts or to the
// DTD store's pool.
struct StringList {
  const char **items;  // count items then nulls up to capacity; null until the first item
  int count;           // items held
  int capacity;        // entries allocated for items
};

}  // namespace sprax

#endif
