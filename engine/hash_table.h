// Open-addressing table of records keyed by NUL-terminated UTF-8 names.
//
// A record is a zero-filled heap block whose first field is a pointer to its
// name. The table keeps the pointer it was given and never copies the name:
// keys live in a string pool that outlives the table.
//
// Names come from documents, so a hash that anyone can compute would let a
// document choose names that all land in one probe run and make every lookup
// walk it. The hash is keyed: SipHash-1-3 under a key drawn from the
// system's random source for each parser, so no input can aim at collisions.
#ifndef SPRAX_ENGINE_HASH_TABLE_H
#define SPRAX_ENGINE_HASH_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/memory.h"

namespace sprax {

// The common head of every record: its key.
struct NamedRecord {
  const char *name;  // NUL-terminated key; owned by whoever made the record
};

// A slot's key in short, kept beside the slot so that a probe reads a name
// only when its hash and length are those sought.
struct SlotKey {
  uint32_t hash;    // HashBytes of the key under the table's key
  uint32_t length;  // the key's length in bytes; UINT32_MAX for that or more
};

// Longest name the memo holds.
constexpr size_t kMemoNameBytes = 16;

// A name of 1 to kMemoNameBytes bytes found lately, held as two words, so
// that the same name met again is found without hashing it or probing.
struct MemoEntry {
  uint64_t head;        // the name's first word (see PackName)
  uint64_t tail;        // its second word
  uint64_t length;      // its length; 0 while the entry is empty
  NamedRecord *record;  // the record of that name
};

// Entries of a table's memo; a power of two.
constexpr uint32_t kHashMemoEntries = 64;

// The key of a table's hash.
struct HashKey {
  uint64_t k0, k1;
};

// A fresh key from the operating system's random source (hash_key.cpp);
// without one, a key mixed from the clock and addresses.
HashKey NewHashKey();

struct HashTable {
  HashKey key;             // of the hash of every name in the table
  NamedRecord **slots;     // slotCount record pointers (empty: null); null until the first creation
  SlotKey *keys;           // slotCount keys in short, in the slots' block after the pointers
  MemoEntry *memo;         // kHashMemoEntries names found lately, in the same block after the keys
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
constexpr uint32_t kHashInitialSlots = 64;

// Empty table hashing under key; allocates nothing. alloc null means
// DefaultAllocator.
void HashInit(HashTable *table, const Allocator *alloc, HashKey key = {});
// Frees every record and the slot array; the table is left empty.
void HashFree(HashTable *table);

// The record whose key equals name. When there is none and recordSize is 0,
// null (and nothing is allocated). When there is none and recordSize > 0, a
// new zero-filled record of recordSize bytes whose key is the pointer `name`
// itself, or null when memory runs out. A caller tells a new record from an
// old one by comparing its key with the pointer it passed.
void *HashFind(HashTable *table, const char *name, size_t recordSize);

// A name of 1 to kMemoNameBytes bytes as two words: with n, they give the
// name back, since the parts read cover all of it.
struct PackedName {
  uint64_t head;  // the first eight bytes, or all of a shorter name
  uint64_t tail;  // the last eight bytes of a longer name, else 0
};
inline PackedName PackName(const char *name, size_t n) {
  if (n > 8) {
    uint64_t head, tail;
    std::memcpy(&head, name, 8);
    std::memcpy(&tail, name + n - 8, 8);
    return {head, tail};
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, name, 4);
    std::memcpy(&tail, name + n - 4, 4);
    return {uint64_t(head) | uint64_t(tail) << 32, 0};
  }
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= uint64_t(static_cast<unsigned char>(name[i])) << 8 * i;
  return {word, 0};
}

// The two entries where the memo may keep a packed name of n bytes, the one
// found last first; two, so that names that meet at one place do not keep
// pushing each other out. The table has slots.
inline MemoEntry *MemoPairFor(const HashTable *table, PackedName packed, size_t n) {
  static_assert(kHashMemoEntries == 64, "five bits of the product pick the pair");
  uint64_t mixed = (packed.head ^ (packed.tail * 31) ^ n) * 0x9E3779B97F4A7C15u;
  return &table->memo[(mixed >> 59) * 2];
}

// The record a memo of a table with slots holds for the n bytes at name, or null.
inline NamedRecord *Remembered(const HashTable *table, const char *name, size_t n) {
  if (n == 0 || n > kMemoNameBytes) return nullptr;
  PackedName packed = PackName(name, n);
  const MemoEntry *pair = MemoPairFor(table, packed, n);
  for (int k = 0; k < 2; ++k)
    if (pair[k].length == n && pair[k].head == packed.head && pair[k].tail == packed.tail)
      return pair[k].record;
  return nullptr;
}

// HashFindCounted past the memo.
void *HashProbeCounted(const HashTable *table, const char *name, size_t length);

// The record whose key is the `length` bytes at name, which need no NUL after
// them: what HashFind gives for the same text with a NUL. Never creates a
// record, so names can be looked up where they lie in a document. Inline,
// since most lookups end in the memo.
inline void *HashFindCounted(const HashTable *table, const char *name, size_t length) {
  if (table->memo)
    if (NamedRecord *record = Remembered(table, name, length)) return record;
  return HashProbeCounted(table, name, length);
}

void HashCursorStart(HashCursor *cursor, const HashTable *table);
// The next record, or null when the walk is over.
void *HashCursorNext(HashCursor *cursor);

inline uint64_t RotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

inline void SipRound(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
  v0 += v1;
  v1 = RotateLeft(v1, 13);
  v1 ^= v0;
  v0 = RotateLeft(v0, 32);
  v2 += v3;
  v3 = RotateLeft(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = RotateLeft(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = RotateLeft(v1, 17);
  v1 ^= v2;
  v2 = RotateLeft(v2, 32);
}

// SipHash-C-D of the `length` bytes at p under key: C rounds a word, D to
// finish.
template <int C, int D>
inline uint64_t SipHash(const HashKey &key, const unsigned char *p, size_t length) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575u, v1 = key.k1 ^ 0x646f72616e646f6du;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261u, v3 = key.k1 ^ 0x7465646279746573u;
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);
    v3 ^= m;
    for (int r = 0; r < C; ++r) SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t last = uint64_t(length) << 56;
  for (size_t k = 0; i + k < length; ++k) last |= uint64_t(p[i + k]) << 8 * k;
  v3 ^= last;
  for (int r = 0; r < C; ++r) SipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r) SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The hash a table keeps of the `length` bytes at name: SipHash-1-3, the
// variant made for hash tables of short keys, folded to 32 bits.
inline uint32_t HashBytes(const HashKey &key, const char *name, size_t length) {
  uint64_t h = SipHash<1, 3>(key, reinterpret_cast<const unsigned char *>(name), length);
  return uint32_t(h) ^ uint32_t(h >> 32);
}

// The n bytes at a and at b are equal; both have n bytes to read. Names are
// short, so the usual ones are compared in two overlapping words each.
inline bool SameBytes(const char *a, const char *b, size_t n) {
  if (n >= 4 && n <= 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n > 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

// Same bytes up to and including the NUL.
inline bool NamesEqual(const char *a, const char *b) {
  while (*a == *b) {
    if (*a == 0) return true;
    ++a;
    ++b;
  }
  return false;
}

}  // namespace sprax

#endif
