// Open-addressing table of records keyed by NUL-terminated UTF-8 names.
//
// A record is a zero-filled heap block whose first field is a pointer to its
// name. The table keeps the pointer it was given and never copies the name:
// keys live in a string pool that outlives the table.
#ifndef SPRAX_ENGINE_HASH_TABLE_H
#define SPRAX_ENGINE_HASH_TABLE_H

#include <cstddef>
#include <cstdint>

#include "engine/memory.h"

namespace sprax {

// The common head of every record: its key.
struct NamedRecord {
  const char *name;  // NUL-terminated key; owned by whoever made the record
};

// A slot's key in short, kept beside the slot so that a probe reads a name
// only when its hash and length are those sought.
struct SlotKey {
  uint32_t hash;    // HashString of the key
  uint32_t length;  // the key's length in bytes; UINT32_MAX for that or more
};

struct HashTable {
  NamedRecord **slots;     // slotCount record pointers (empty: null); null until the first creation
  SlotKey *keys;           // slotCount keys in short, in the slots' block after the pointers
  uint32_t slotCount;      // 0 without slots, else a power of two from 64 up
  uint32_t entryCount;     // records held
  uint32_t growAt;         // entryCount at which the next creation doubles: slotCount / 2
  const Allocator *alloc;  // heap of the slot array and of the records
};

// A walk over the records of a table in ascending slot order.
struct HashCursor {
  NamedRecord *const *pos;  // next slot to look at
  NamedRecord *const *end;  // one past the last slot
};

// Slots of a new table; a table holds at most half as many records.
constexpr uint32_t HashInitialSlots = 64;

// Empty table; allocates nothing. alloc null means DefaultAllocator.
void HashInit(HashTable *table, const Allocator *alloc);
// Frees every record and the slot array; the table is left empty.
void HashFree(HashTable *table);

// The record whose key equals name. When there is none and recordSize is 0,
// null (and nothing is allocated). When there is none and recordSize > 0, a
// new zero-filled record of recordSize bytes whose key is the pointer `name`
// itself, or null when memory runs out. A caller tells a new record from an
// old one by comparing its key with the pointer it passed.
void *HashFind(HashTable *table, const char *name, size_t recordSize);

// The record whose key is the `length` bytes at name, which need no NUL after
// them: what HashFind gives for the same text with a NUL. Never creates a
// record, so names can be looked up where they lie in a document.
void *HashFindCounted(const HashTable *table, const char *name, size_t length);

void HashCursorStart(HashCursor *cursor, const HashTable *table);
// The next record, or null when the walk is over.
void *HashCursorNext(HashCursor *cursor);

// HashString of the `length` bytes at name: four bytes a round, which gives
// the same sum as one at a time.
inline uint32_t HashBytes(const char *name, size_t length) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  uint32_t h = 0;
  size_t i = 0;
  for (; length - i >= 4; i += 4)
    h = h * 1185921u + p[i] * 35937u + p[i + 1] * 1089u + p[i + 2] * 33u + p[i + 3];
  for (; i < length; ++i) h = h * 33 + p[i];
  return h;
}

// h := h * 33 + byte over the name, unsigned 32-bit.
inline uint32_t HashString(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = h * 33 + *p;
  return h;
}

// Same bytes up to and including the NUL.
inline bool NamesEqual(const char *a, const char *b) {
  while (*a == *b) {
    if (*a == 0)
      return true;
    ++a;
    ++b;
  }
  return false;
}

}  // namespace sprax

#endif
