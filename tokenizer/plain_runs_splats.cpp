// The repeated bytes of the wide UTF-8 block checks (plain_runs_avx2.h), in
// a file of their own so that the checks cannot see their values.
#include "tokenizer/plain_runs_avx2.h"

#if defined(__x86_64__) && defined(__SSE2__)
namespace sprax {

namespace {

constexpr ByteRow Splat(uint8_t b) {
  ByteRow s{};
  for (uint8_t &x : s.v) x = b;
  return s;
}

}  // namespace

const Utf8Splats kUtf8Splats = {Splat(0x0F), Splat(0xE0 - 0x80), Splat(0xF0 - 0x80), Splat(0x80),
                                Splat(0xEF), Splat(0xBF),        Splat(0x01)};

}  // namespace sprax
#endif
