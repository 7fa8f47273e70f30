// One libFuzzer entry point per check of the test support library
// (tests/support/support.h); the build names the check with SPRAX_FUZZ_CHECK.
#include <cstdio>
#include <cstdlib>

#include "tests/support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The fuzzers look past the faults reported and not yet fixed, so that
  // they can find others.
  sprax_test::CheckSettings settings;
  settings.tolerateOpenFaults = true;
  std::string bad = sprax_test::SPRAX_FUZZ_CHECK(data, size, settings);
  if (!bad.empty()) {
    std::fprintf(stderr, "sprax fuzz check failed: %s\n", bad.c_str());
    std::abort();
  }
  return 0;
}
