// The engine's one way to the heap, and the size arithmetic that guards it.
//
// Every engine allocation goes through an Allocator record chosen when the
// owning container is initialised, so a test can hand a parser an allocator
// that refuses the Nth request and watch every failure path without any
// state outside the records it passes in.
#ifndef SPRAX_ENGINE_MEMORY_H
#define SPRAX_ENGINE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace sprax {

// A heap: three functions and the context they are called with.
struct Allocator {
  void *(*malloc)(void *data, size_t size);                // like malloc
  void *(*realloc)(void *data, void *block, size_t size);  // like realloc
  void (*free)(void *data, void *block);                   // like free; null is a no-op
  void *data;                                              // first argument of all three
};

// The C library's heap.
extern const Allocator DefaultAllocator;

// alloc itself, or DefaultAllocator for null.
inline const Allocator *AllocatorOrDefault(const Allocator *alloc) {
  return alloc ? alloc : &DefaultAllocator;
}

inline void *SpraxMalloc(const Allocator *alloc, size_t size) {
  return alloc->malloc(alloc->data, size);
}
inline void *SpraxRealloc(const Allocator *alloc, void *block, size_t size) {
  return alloc->realloc(alloc->data, block, size);
}
inline void SpraxFree(const Allocator *alloc, void *block) { alloc->free(alloc->data, block); }
// count * size zero-filled bytes; null when the product overflows or the
// heap refuses.
void *SpraxCalloc(const Allocator *alloc, size_t count, size_t size);

// Checked size arithmetic: false instead of a wrapped result. Sizes above
// PTRDIFF_MAX are refused too, since pointer differences over such a block
// could not be represented.
inline bool SizeAdd(size_t a, size_t b, size_t *sum) {
  return !__builtin_add_overflow(a, b, sum) && *sum <= size_t(PTRDIFF_MAX);
}
inline bool SizeMul(size_t a, size_t b, size_t *product) {
  return !__builtin_mul_overflow(a, b, product) && *product <= size_t(PTRDIFF_MAX);
}

// Test hook: an allocator that passes requests to `base` until `failFrom`
// requests (malloc and realloc alike, counted from 1) have been made, and
// refuses that one and every later one, keeping count of the blocks still
// held. The state lives here, in the caller's record, never in the engine.
struct AllocationLimit {
  const Allocator *base;  // heap that serves the granted requests; null: DefaultAllocator
  uint64_t failFrom;      // number of the first refused request; 0: refuse none
  uint64_t requests;      // requests made so far, refused ones included
  int64_t live;           // blocks handed out and not yet freed: 0 after a leak-free run
};

// An Allocator whose data is `limit`; valid while `limit` lives.
Allocator LimitedAllocator(AllocationLimit *limit);

}  // namespace sprax

#endif
