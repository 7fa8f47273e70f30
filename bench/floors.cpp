// The least a scanner of the document can do, as yardsticks: every byte
// through the tokenizer's own 256-entry class table with a test per byte,
// and the C library's memchr hopping from "<" to "<".
#include <cstring>

#include "bench/bench_util.h"
#include "tokenizer/tokenizer.h"

extern "C" __attribute__((noinline)) uint64_t bench_floor_table(const char *data, size_t length) {
  const unsigned char *classes = sprax::BuiltInEncodings[sprax::EncUtf8]->byteClasses;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
  const unsigned char *end = p + length;
  uint64_t less = 0;
  for (; p < end; ++p)
    if (classes[*p] == sprax::BtLess) ++less;
  return less;
}

extern "C" __attribute__((noinline)) uint64_t bench_floor_memchr(const char *data, size_t length) {
  const char *p = data, *end = data + length;
  uint64_t less = 0;
  while (p < end) {
    const void *hit = std::memchr(p, '<', static_cast<size_t>(end - p));
    if (!hit) break;
    ++less;
    p = static_cast<const char *>(hit) + 1;
  }
  return less;
}
