#include "engine/hash_table.h"

#include <cstring>

namespace sprax {

namespace {

uint32_t ShortLength(size_t length) { return length >= UINT32_MAX ? UINT32_MAX : uint32_t(length); }

// The slot of the record whose key is the `length` bytes at name with hash
// h, or the empty slot that ends its probe. The table has slots.
inline __attribute__((always_inline)) uint32_t Probe(const HashTable *table, const char *name,
                                                     size_t length, uint32_t h) {
  uint32_t mask = table->slotCount - 1;
  uint32_t shortLength = ShortLength(length);
  uint32_t i = h & mask;
  for (; table->slots[i]; i = (i - 1) & mask) {
    const SlotKey &key = table->keys[i];
    if (key.hash != h || key.length != shortLength) continue;
    const char *other = table->slots[i]->name;
    // Equal lengths, so the key has the bytes compared and its NUL after
    // them; a key of UINT32_MAX bytes or more is compared to its end.
    if (shortLength != UINT32_MAX ? SameBytes(other, name, length)
                                  : std::strlen(other) == length && SameBytes(other, name, length))
      return i;
  }
  return i;
}

inline void Remember(const HashTable *table, const char *name, size_t n, NamedRecord *record) {
  if (n == 0 || n > kMemoNameBytes) return;
  PackedName packed = PackName(name, n);
  MemoEntry *pair = MemoPairFor(table, packed, n);
  pair[1] = pair[0];
  pair[0] = {packed.head, packed.tail, n, record};
}

// A slot array of `count` slots, with its keys and an empty memo in the same
// block.
bool NewSlots(const HashTable *table, uint32_t count, NamedRecord ***slots, SlotKey **keys,
              MemoEntry **memo) {
  size_t bytes = size_t(count) * (sizeof(NamedRecord *) + sizeof(SlotKey)) +
                 kHashMemoEntries * sizeof(MemoEntry);
  void *block = SpraxCalloc(table->alloc, 1, bytes);
  if (!block) return false;
  *slots = static_cast<NamedRecord **>(block);
  *keys = reinterpret_cast<SlotKey *>(*slots + count);
  *memo = reinterpret_cast<MemoEntry *>(*keys + count);
  return true;
}

// First empty slot at or below the name's first slot, wrapping from 0 to the
// top. The table is never more than half full, so one always exists.
uint32_t EmptySlotFor(NamedRecord *const *slots, uint32_t mask, uint32_t h) {
  uint32_t i = h & mask;
  while (slots[i]) i = (i - 1) & mask;
  return i;
}

// Doubles the slot array, rehashing in ascending slot order so that the new
// layout depends only on the old one. On failure the old array stays.
bool Grow(HashTable *table) {
  if (table->slotCount > UINT32_MAX / 2) return false;
  uint32_t newCount = table->slotCount * 2;
  NamedRecord **newSlots;
  SlotKey *newKeys;
  MemoEntry *newMemo;
  if (!NewSlots(table, newCount, &newSlots, &newKeys, &newMemo)) return false;
  // Records never move, so what the memo knows stays true.
  std::memcpy(newMemo, table->memo, kHashMemoEntries * sizeof(MemoEntry));
  uint32_t newMask = newCount - 1;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    NamedRecord *record = table->slots[i];
    if (!record) continue;
    uint32_t j = EmptySlotFor(newSlots, newMask, table->keys[i].hash);
    newSlots[j] = record;
    newKeys[j] = table->keys[i];
  }
  SpraxFree(table->alloc, table->slots);
  table->slots = newSlots;
  table->keys = newKeys;
  table->memo = newMemo;
  table->slotCount = newCount;
  table->growAt = newCount / 2;
  return true;
}

}  // namespace

void HashInit(HashTable *table, const Allocator *alloc, HashKey key) {
  table->key = key;
  table->slots = nullptr;
  table->keys = nullptr;
  table->memo = nullptr;
  table->slotCount = 0;
  table->entryCount = 0;
  table->growAt = 0;
  table->alloc = AllocatorOrDefault(alloc);
}

void HashFree(HashTable *table) {
  for (uint32_t i = 0; i < table->slotCount; ++i) SpraxFree(table->alloc, table->slots[i]);
  SpraxFree(table->alloc, table->slots);
  table->slots = nullptr;
  table->keys = nullptr;
  table->memo = nullptr;
  table->slotCount = 0;
  table->entryCount = 0;
  table->growAt = 0;
}

namespace {

// HashFind past the memo.
__attribute__((noinline)) void *HashFindProbing(HashTable *table, const char *name,
                                                size_t recordSize) {
  size_t length = std::strlen(name);
  uint32_t h = HashBytes(table->key, name, length);
  uint32_t i;
  if (!table->slots) {
    if (recordSize == 0) return nullptr;
    if (!NewSlots(table, kHashInitialSlots, &table->slots, &table->keys, &table->memo))
      return nullptr;
    table->slotCount = kHashInitialSlots;
    table->growAt = kHashInitialSlots / 2;
    i = h & (kHashInitialSlots - 1);
  } else {
    i = Probe(table, name, length, h);
    if (table->slots[i]) {
      Remember(table, name, length, table->slots[i]);
      return table->slots[i];
    }
    if (recordSize == 0) return nullptr;
    if (table->entryCount == table->growAt) {
      if (!Grow(table)) return nullptr;
      i = EmptySlotFor(table->slots, table->slotCount - 1, h);
    }
  }
  // The key is written into every record, whatever size the caller asked for.
  if (recordSize < sizeof(NamedRecord)) recordSize = sizeof(NamedRecord);
  void *record = SpraxCalloc(table->alloc, 1, recordSize);
  if (!record) return nullptr;
  // Written bytewise: the block becomes the caller's record type, which only
  // shares this first field with NamedRecord.
  std::memcpy(record, &name, sizeof name);
  table->slots[i] = static_cast<NamedRecord *>(record);
  table->keys[i] = {h, ShortLength(length)};
  ++table->entryCount;
  return record;
}

}  // namespace

void *HashFind(HashTable *table, const char *name, size_t recordSize) {
  // Most lookups are of short names met before, found in the memo
  // (PERFORMANCE.md).
  if (table->memo) {
    size_t n = 0;
    while (n <= kMemoNameBytes && name[n]) ++n;
    if (NamedRecord *record = Remembered(table, name, n)) return record;
  }
  return HashFindProbing(table, name, recordSize);
}

void *HashProbeCounted(const HashTable *table, const char *name, size_t length) {
  if (!table->slots) return nullptr;
  NamedRecord *record =
      table->slots[Probe(table, name, length, HashBytes(table->key, name, length))];
  if (record) Remember(table, name, length, record);
  return record;
}

void HashCursorStart(HashCursor *cursor, const HashTable *table) {
  cursor->pos = table->slots;
  cursor->end = table->slots ? table->slots + table->slotCount : nullptr;
}

void *HashCursorNext(HashCursor *cursor) {
  while (cursor->pos != cursor->end) {
    NamedRecord *record = *cursor->pos++;
    if (record) return record;
  }
  return nullptr;
}

}  // namespace sprax
