// An arena in which one string at a time is built byte by byte and then
// either kept, after which it never moves, or dropped.
//
// Strings cost no allocation of their own: they go into blocks of at least
// 1024 bytes whose size doubles with the text, and a pool that is reset keeps
// its blocks for the next strings, so steady-state parsing allocates nothing.
#ifndef SPRAX_ENGINE_STRING_POOL_H
#define SPRAX_ENGINE_STRING_POOL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/memory.h"
#include "tokenizer/tokenizer.h"

namespace sprax {

// One heap allocation: this head, then `size` bytes of storage.
struct PoolBlock {
  PoolBlock *next;  // next block of the chain it is on
  size_t size;      // storage bytes after the head
};

inline char *PoolBlockStorage(PoolBlock *block) { return reinterpret_cast<char *>(block + 1); }
inline const char *PoolBlockStorage(const PoolBlock *block) {
  return reinterpret_cast<const char *>(block + 1);
}

// While a block is current: stringStart <= cursor <= limit, all in
// usedChain's head. Everything before stringStart is kept and never moves.
struct StringPool {
  PoolBlock *usedChain;    // blocks holding strings, newest (current) first
  PoolBlock *spareChain;   // blocks kept for reuse after PoolReset
  const char *limit;       // one past the current block's storage
  char *cursor;            // where the next byte goes
  char *stringStart;       // first byte of the string under construction
  const Allocator *alloc;  // heap of the blocks
};

// Storage bytes of a first block, and the least size of any new block.
constexpr size_t kPoolMinBlockSize = 1024;

// Empty pool, all pointers null; allocates nothing. alloc null means
// DefaultAllocator.
void PoolInit(StringPool *pool, const Allocator *alloc);
// Forgets every string and keeps the blocks for reuse.
void PoolReset(StringPool *pool);
// Frees every block; the pool is left empty.
void PoolFree(StringPool *pool);
// Room for at least one more byte; the string under construction may move.
// false when memory runs out (then the pool is unchanged).
bool PoolExtend(StringPool *pool);

// Storage size of a new block for a string that had `room` bytes from its
// start to the end of its block: kPoolMinBlockSize or twice the room. false
// when twice the room does not fit a size.
bool PoolNewBlockSize(size_t room, size_t *size);
// Heap bytes of a block with `size` storage bytes; false on overflow.
bool PoolBlockBytes(size_t size, size_t *bytes);

inline bool PoolAddChar(StringPool *pool, char c) {
  if (pool->cursor == pool->limit && !PoolExtend(pool)) return false;
  *pool->cursor++ = c;
  return true;
}
// Closes the string under construction: it stays where it is for good.
inline void PoolKeep(StringPool *pool) { pool->stringStart = pool->cursor; }
// Abandons the string under construction.
inline void PoolDrop(StringPool *pool) { pool->cursor = pool->stringStart; }
// Removes the last byte of the string under construction.
inline void PoolBackUp(StringPool *pool) { --pool->cursor; }
inline size_t PoolLength(const StringPool *pool) {
  return size_t(pool->cursor - pool->stringStart);
}
inline char PoolLastByte(const StringPool *pool) { return pool->cursor[-1]; }

// Appends [from, to) of text in enc, converted to UTF-8, to the string under
// construction, which stays open and unterminated. Gives stringStart, or
// null when memory runs out.
char *PoolAppendText(StringPool *pool, const Encoding *enc, const char *from, const char *to);
// PoolStoreText for text that needs converting or more room.
char *PoolStoreConverted(StringPool *pool, const Encoding *enc, const char *from, const char *to);

// Copies n bytes, n at most 32, from `from` to out: two overlapping blocks
// for the usual lengths, neither reading outside the text nor writing
// outside the room.
inline void PoolCopyShort(char *out, const char *from, size_t n) {
  if (n >= 16) {
    uint64_t a, b, c, d;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + 8, 8);
    std::memcpy(&c, from + n - 16, 8);
    std::memcpy(&d, from + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 8);
    std::memcpy(out + n - 16, &c, 8);
    std::memcpy(out + n - 8, &d, 8);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = from[i];
  }
}

// PoolAppendText and a NUL; the string stays open. Names and values are
// short and there are many of them: UTF-8 text that fits is copied inline,
// and other text takes one call of the converter where the room is sure to
// hold it.
inline char *PoolStoreText(StringPool *pool, const Encoding *enc, const char *from,
                           const char *to) {
  ptrdiff_t n = to - from;
  if (!enc->textIsUtf8) {
    // No built-in encoding more than doubles a byte, so the room takes all
    // of their text; any other is left unclaimed when it did not fit.
    if (pool->cursor && 2 * n < pool->limit - pool->cursor) {
      if (char *out = enc->convertAllToUtf8(enc, from, to, pool->cursor, pool->limit - 1)) {
        *out = 0;
        pool->cursor = out + 1;
        return pool->stringStart;
      }
    }
    return PoolStoreConverted(pool, enc, from, to);
  }
  if (n > 16) return PoolStoreConverted(pool, enc, from, to);
  if (!pool->cursor && !PoolExtend(pool)) return nullptr;
  if (n >= pool->limit - pool->cursor) return PoolStoreConverted(pool, enc, from, to);
  char *out = pool->cursor;
  PoolCopyShort(out, from, size_t(n));
  out[n] = 0;
  pool->cursor = out + n + 1;
  return pool->stringStart;
}
// Appends the n bytes at s and a NUL to the string under construction, which
// stays open. Gives stringStart, or null when memory runs out.
char *PoolStoreBytesGrowing(StringPool *pool, const char *s, size_t n);
inline char *PoolStoreBytes(StringPool *pool, const char *s, size_t n) {
  if (!pool->cursor || size_t(pool->limit - pool->cursor) <= n)
    return PoolStoreBytesGrowing(pool, s, n);
  if (n <= 32) PoolCopyShort(pool->cursor, s, n);
  else std::memcpy(pool->cursor, s, n);
  pool->cursor[n] = 0;
  pool->cursor += n + 1;
  return pool->stringStart;
}

// PoolReset, but a pool whose strings all lie in one block keeps that block
// current, emptied: the next string starts at its beginning, where PoolReset
// and the PoolExtend after it would put it too, without the round trip
// through the spare chain.
inline void PoolRelease(StringPool *pool) {
  PoolBlock *block = pool->usedChain;
  if (!block) return;
  if (block->next) {
    PoolReset(pool);
    return;
  }
  pool->stringStart = pool->cursor = PoolBlockStorage(block);
}

// Appends s with its NUL and keeps the string; gives its start (which
// includes whatever was open before) or null.
char *PoolCopy(StringPool *pool, const char *s);
// Appends n bytes at s (none for n <= 0), adds no NUL, keeps the string;
// gives its start or null. Makes a block even for n = 0.
char *PoolCopyCount(StringPool *pool, const char *s, ptrdiff_t n);

}  // namespace sprax

#endif
