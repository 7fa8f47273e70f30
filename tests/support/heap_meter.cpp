// A heap that counts the bytes it holds.
#include <cstdlib>

#include "tests/support/support.h"

namespace sprax_test {

namespace {

constexpr size_t kHeader = 16;  // keeps blocks aligned for any record

HeapMeter *Of(void *data) { return static_cast<HeapMeter *>(data); }

}  // namespace

void HeapMeter::Note(ptrdiff_t delta) {
  // The sum is done in signed arithmetic because delta is negative when a block shrinks or is
  // freed: 100 held and -40 leave 60.
  live = size_t(ptrdiff_t(live) + delta);
  if (live > peak) peak = live;
}

// A request for 100 bytes takes 116 from the system but counts as 100; the caller's pointer starts
// just behind the header.
void *HeapMeter::Malloc(void *data, size_t size) {
  char *block = static_cast<char *>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t *>(block) = size;
  Of(data)->Note(ptrdiff_t(size));
  return block + kHeader;
}

void *HeapMeter::Realloc(void *data, void *p, size_t size) {
  if (!p) return Malloc(data, size);
  char *old = static_cast<char *>(p) - kHeader;
  // Read before realloc, which may release the old block. If realloc fails, the old block and its
  // count both stay as they were.
  size_t oldSize = *reinterpret_cast<size_t *>(old);
  char *block = static_cast<char *>(std::realloc(old, size + kHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t *>(block) = size;
  Of(data)->Note(ptrdiff_t(size) - ptrdiff_t(oldSize));
  return block + kHeader;
}

void HeapMeter::Free(void *data, void *p) {
  if (!p) return;
  char *block = static_cast<char *>(p) - kHeader;
  // The size must be taken from the header before the block is freed.
  Of(data)->Note(-ptrdiff_t(*reinterpret_cast<size_t *>(block)));
  std::free(block);
}

}  // namespace sprax_test
