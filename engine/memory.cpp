#include "engine/memory.h"

#include <cstdlib>
#include <cstring>

namespace sprax {

namespace {

void *HeapMalloc(void *, size_t size) { return std::malloc(size); }
void *HeapRealloc(void *, void *block, size_t size) { return std::realloc(block, size); }
void HeapFree(void *, void *block) { std::free(block); }

// A request is refused once the count reaches failFrom; the base heap never
// sees it, so a refused realloc leaves the block as it was, as a real one does.
bool Refuse(AllocationLimit *limit) {
  ++limit->requests;
  return limit->failFrom != 0 && limit->requests >= limit->failFrom;
}

void *LimitedMalloc(void *data, size_t size) {
  AllocationLimit *limit = static_cast<AllocationLimit *>(data);
  if (Refuse(limit)) return nullptr;
  void *block = SpraxMalloc(AllocatorOrDefault(limit->base), size);
  if (block) ++limit->live;
  return block;
}
void *LimitedRealloc(void *data, void *block, size_t size) {
  AllocationLimit *limit = static_cast<AllocationLimit *>(data);
  if (Refuse(limit)) return nullptr;
  void *moved = SpraxRealloc(AllocatorOrDefault(limit->base), block, size);
  if (moved && !block) ++limit->live;
  return moved;
}
void LimitedFree(void *data, void *block) {
  AllocationLimit *limit = static_cast<AllocationLimit *>(data);
  if (block) --limit->live;
  SpraxFree(AllocatorOrDefault(limit->base), block);
}

}  // namespace

const Allocator DefaultAllocator = {HeapMalloc, HeapRealloc, HeapFree, nullptr};

void *SpraxCalloc(const Allocator *alloc, size_t count, size_t size) {
  size_t bytes;
  if (!SizeMul(count, size, &bytes)) return nullptr;
  void *block = SpraxMalloc(alloc, bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

Allocator LimitedAllocator(AllocationLimit *limit) {
  return Allocator{LimitedMalloc, LimitedRealloc, LimitedFree, limit};
}

}  // namespace sprax
