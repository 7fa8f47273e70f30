#include "engine/string_pool.h"

#include <cstring>

namespace sprax {

namespace {

// Makes `block`, already at the head of usedChain, the current block with the
// string under construction copied to the start of its storage.
void MoveStringInto(StringPool *pool, PoolBlock *block) {
  char *start = PoolBlockStorage(block);
  size_t length = size_t(pool->cursor - pool->stringStart);
  if (length) std::memcpy(start, pool->stringStart, length);
  pool->stringStart = start;
  pool->cursor = start + length;
  pool->limit = start + block->size;
}

// Appends n bytes, extending whenever the block is full.
bool AppendBytes(StringPool *pool, const char *s, size_t n) {
  while (n) {
    if (pool->cursor == pool->limit && !PoolExtend(pool)) return false;
    size_t chunk = size_t(pool->limit - pool->cursor);
    if (chunk > n) chunk = n;
    std::memcpy(pool->cursor, s, chunk);
    pool->cursor += chunk;
    s += chunk;
    n -= chunk;
  }
  return true;
}

void FreeChain(const Allocator *alloc, PoolBlock *block) {
  while (block) {
    PoolBlock *next = block->next;
    SpraxFree(alloc, block);
    block = next;
  }
}

// No character is longer than this in UTF-8.
constexpr size_t kMaxUtf8CharBytes = 4;

}  // namespace

bool PoolNewBlockSize(size_t room, size_t *size) {
  if (room < kPoolMinBlockSize) {
    *size = kPoolMinBlockSize;
    return true;
  }
  return SizeMul(room, 2, size);
}

bool PoolBlockBytes(size_t size, size_t *bytes) { return SizeAdd(sizeof(PoolBlock), size, bytes); }

void PoolInit(StringPool *pool, const Allocator *alloc) {
  pool->usedChain = nullptr;
  pool->spareChain = nullptr;
  pool->limit = nullptr;
  pool->cursor = nullptr;
  pool->stringStart = nullptr;
  pool->alloc = AllocatorOrDefault(alloc);
}

void PoolReset(StringPool *pool) {
  if (!pool->spareChain) {
    pool->spareChain = pool->usedChain;
  } else {
    while (PoolBlock *block = pool->usedChain) {
      pool->usedChain = block->next;
      block->next = pool->spareChain;
      pool->spareChain = block;
    }
  }
  pool->usedChain = nullptr;
  pool->limit = nullptr;
  pool->cursor = nullptr;
  pool->stringStart = nullptr;
}

void PoolFree(StringPool *pool) {
  FreeChain(pool->alloc, pool->usedChain);
  FreeChain(pool->alloc, pool->spareChain);
  pool->usedChain = nullptr;
  pool->spareChain = nullptr;
  pool->limit = nullptr;
  pool->cursor = nullptr;
  pool->stringStart = nullptr;
}

bool PoolExtend(StringPool *pool) {
  // Null when no block is current (after PoolInit or PoolReset): 0 then.
  size_t room = size_t(pool->limit - pool->stringStart);
  if (PoolBlock *spare = pool->spareChain) {
    if (!pool->stringStart) {
      // Nothing to carry over, so any spare block will do.
      pool->spareChain = spare->next;
      spare->next = nullptr;
      pool->usedChain = spare;
      MoveStringInto(pool, spare);
      return true;
    }
    if (spare->size > room) {
      pool->spareChain = spare->next;
      spare->next = pool->usedChain;
      pool->usedChain = spare;
      MoveStringInto(pool, spare);
      return true;
    }
  }
  size_t size, bytes;
  if (pool->usedChain && pool->stringStart == PoolBlockStorage(pool->usedChain)) {
    // The block holds nothing but this string: grow it rather than leave a
    // block behind that nothing uses.
    if (!SizeMul(room, 2, &size) || !PoolBlockBytes(size, &bytes)) return false;
    size_t length = size_t(pool->cursor - pool->stringStart);
    PoolBlock *block = static_cast<PoolBlock *>(SpraxRealloc(pool->alloc, pool->usedChain, bytes));
    if (!block) return false;
    block->size = size;
    pool->usedChain = block;
    pool->stringStart = PoolBlockStorage(block);
    pool->cursor = pool->stringStart + length;
    pool->limit = pool->stringStart + size;
    return true;
  }
  if (!PoolNewBlockSize(room, &size) || !PoolBlockBytes(size, &bytes)) return false;
  PoolBlock *block = static_cast<PoolBlock *>(SpraxMalloc(pool->alloc, bytes));
  if (!block) return false;
  block->size = size;
  block->next = pool->usedChain;
  pool->usedChain = block;
  MoveStringInto(pool, block);
  return true;
}

char *PoolAppendText(StringPool *pool, const Encoding *enc, const char *from, const char *to) {
  if (!pool->cursor && !PoolExtend(pool)) return nullptr;
  // Text that is UTF-8 already and fits is copied as it is, without the
  // converter's care for characters cut by the end of the room.
  if (enc->textIsUtf8 && to - from <= pool->limit - pool->cursor) {
    size_t n = size_t(to - from);
    if (n) std::memcpy(pool->cursor, from, n);
    pool->cursor += n;
    return pool->stringStart;
  }
  for (;;) {
    enc->convertToUtf8(enc, &from, to, &pool->cursor, pool->limit);
    if (from == to) return pool->stringStart;
    // Stopped with room for any character: the input ends in a partial
    // character, and growing the pool would never help.
    if (size_t(pool->limit - pool->cursor) >= kMaxUtf8CharBytes) return nullptr;
    if (!PoolExtend(pool)) return nullptr;
  }
}

char *PoolStoreConverted(StringPool *pool, const Encoding *enc, const char *from, const char *to) {
  if (!PoolAppendText(pool, enc, from, to) || !PoolAddChar(pool, 0)) return nullptr;
  return pool->stringStart;
}

char *PoolStoreBytesGrowing(StringPool *pool, const char *s, size_t n) {
  if (!AppendBytes(pool, s, n) || !PoolAddChar(pool, 0)) return nullptr;
  return pool->stringStart;
}

char *PoolCopy(StringPool *pool, const char *s) {
  if (!AppendBytes(pool, s, std::strlen(s) + 1)) return nullptr;
  char *start = pool->stringStart;
  PoolKeep(pool);
  return start;
}

char *PoolCopyCount(StringPool *pool, const char *s, ptrdiff_t n) {
  if (!pool->cursor && !PoolExtend(pool)) return nullptr;
  if (n > 0 && !AppendBytes(pool, s, size_t(n))) return nullptr;
  char *start = pool->stringStart;
  PoolKeep(pool);
  return start;
}

}  // namespace sprax
