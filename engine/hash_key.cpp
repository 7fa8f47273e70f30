// Keys for the tables' hash, from the operating system's random source.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "engine/hash_table.h"

namespace sprax {

namespace {

bool FromSystem(HashKey *key) {
  unsigned char *out = reinterpret_cast<unsigned char *>(key);
  size_t got = 0;
  while (got < sizeof *key) {
    ssize_t n = getrandom(out + got, sizeof *key - got, 0);
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == sizeof *key) return true;
  // Kernels without getrandom still have the device.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  while (got < sizeof *key) {
    ssize_t n = read(fd, out + got, sizeof *key - got);
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fd);
  return got == sizeof *key;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

}  // namespace

HashKey NewHashKey() {
  HashKey key{};
  if (FromSystem(&key)) return key;
  // Weaker, but still unknown to a document: when and where this runs.
  uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t where = uint64_t(reinterpret_cast<uintptr_t>(&key));
  key.k0 = Mix(now ^ where);
  key.k1 = Mix(key.k0 ^ uint64_t(getpid()) ^ uint64_t(reinterpret_cast<uintptr_t>(&NewHashKey)));
  return key;
}

}  // namespace sprax
