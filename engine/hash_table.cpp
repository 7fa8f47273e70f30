#include "engine/hash_table.h"

#include <cstring>

namespace sprax {

namespace {

// First empty slot at or below the name's first slot, wrapping from 0 to the
// top. The table is never more than half full, so one always exists.
uint32_t EmptySlotFor(NamedRecord *const *slots, uint32_t mask, uint32_t h) {
  uint32_t i = h & mask;
  while (slots[i])
    i = (i - 1) & mask;
  return i;
}

// Doubles the slot array, rehashing in ascending slot order so that the new
// layout depends only on the old one. On failure the old array stays.
bool Grow(HashTable *table) {
  if (table->slotCount > UINT32_MAX / 2)
    return false;
  uint32_t newCount = table->slotCount * 2;
  NamedRecord **newSlots =
      static_cast<NamedRecord **>(SpraxCalloc(table->alloc, newCount, sizeof *newSlots));
  if (!newSlots)
    return false;
  uint32_t newMask = newCount - 1;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    NamedRecord *record = table->slots[i];
    if (record)
      newSlots[EmptySlotFor(newSlots, newMask, HashString(record->name))] = record;
  }
  SpraxFree(table->alloc, table->slots);
  table->slots = newSlots;
  table->slotCount = newCount;
  table->growAt = newCount / 2;
  return true;
}

}  // namespace

void HashInit(HashTable *table, const Allocator *alloc) {
  table->slots = nullptr;
  table->slotCount = 0;
  table->entryCount = 0;
  table->growAt = 0;
  table->alloc = AllocatorOrDefault(alloc);
}

void HashFree(HashTable *table) {
  for (uint32_t i = 0; i < table->slotCount; ++i)
    SpraxFree(table->alloc, table->slots[i]);
  SpraxFree(table->alloc, table->slots);
  table->slots = nullptr;
  table->slotCount = 0;
  table->entryCount = 0;
  table->growAt = 0;
}

void *HashFind(HashTable *table, const char *name, size_t recordSize) {
  uint32_t h = HashString(name);
  uint32_t i;
  if (!table->slots) {
    if (recordSize == 0)
      return nullptr;
    NamedRecord **slots = static_cast<NamedRecord **>(
        SpraxCalloc(table->alloc, HashInitialSlots, sizeof *slots));
    if (!slots)
      return nullptr;
    table->slots = slots;
    table->slotCount = HashInitialSlots;
    table->growAt = HashInitialSlots / 2;
    i = h & (HashInitialSlots - 1);
  } else {
    uint32_t mask = table->slotCount - 1;
    for (i = h & mask; table->slots[i]; i = (i - 1) & mask) {
      if (NamesEqual(name, table->slots[i]->name))
        return table->slots[i];
    }
    if (recordSize == 0)
      return nullptr;
    if (table->entryCount == table->growAt) {
      if (!Grow(table))
        return nullptr;
      i = EmptySlotFor(table->slots, table->slotCount - 1, h);
    }
  }
  // The key is written into every record, whatever size the caller asked for.
  if (recordSize < sizeof(NamedRecord))
    recordSize = sizeof(NamedRecord);
  void *record = SpraxCalloc(table->alloc, 1, recordSize);
  if (!record)
    return nullptr;
  // Written bytewise: the block becomes the caller's record type, which only
  // shares this first field with NamedRecord.
  std::memcpy(record, &name, sizeof name);
  table->slots[i] = static_cast<NamedRecord *>(record);
  ++table->entryCount;
  return record;
}

void *HashFindCounted(const HashTable *table, const char *name, size_t length) {
  if (!table->slots) return nullptr;
  uint32_t mask = table->slotCount - 1;
  for (uint32_t i = HashBytes(name, length) & mask; table->slots[i]; i = (i - 1) & mask) {
    const char *key = table->slots[i]->name;
    // Byte by byte: a shorter key differs at its NUL at the latest, since the
    // name holds none, so nothing past a key's end is read.
    size_t k = 0;
    while (k < length && key[k] == name[k]) ++k;
    if (k == length && key[k] == 0) return table->slots[i];
  }
  return nullptr;
}

void HashCursorStart(HashCursor *cursor, const HashTable *table) {
  cursor->pos = table->slots;
  cursor->end = table->slots ? table->slots + table->slotCount : nullptr;
}

void *HashCursorNext(HashCursor *cursor) {
  while (cursor->pos != cursor->end) {
    NamedRecord *record = *cursor->pos++;
    if (record)
      return record;
  }
  return nullptr;
}

}  // namespace sprax
