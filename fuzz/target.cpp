// One libFuzzer entry point per check of fuzz/harness.h; the build names
// the check with SPRAX_FUZZ_CHECK.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bad = sprax_fuzz::SPRAX_FUZZ_CHECK(data, size);
  if (!bad.empty()) {
    std::fprintf(stderr, "sprax fuzz check failed: %s\n", bad.c_str());
    std::abort();
  }
  return 0;
}
