// The two encodings the tests' application describes to the engine, and the
// unknown-encoding handler that describes them.
#include <cstdlib>
#include <cstring>

#include "tests/support/support.h"

namespace sprax_test {

const int *Map1252() {
  static const int upper[32] = {0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1,     0x017D, -1,
                                -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};
  struct Table {
    int map[256];
  };
  // Built once, on first use, with the initialisation the language makes
  // safe across threads.
  static const Table table = [] {
    Table t;
    for (int b = 0; b < 256; ++b) t.map[b] = b;
    for (int b = 0x80; b < 0xA0; ++b) t.map[b] = upper[b - 0x80];
    t.map[0x7F] = 0x2302;
    return t;
  }();
  return table.map;
}

const int *MapLead() {
  struct Table {
    int map[256];
  };
  static const Table table = [] {
    Table t;
    for (int b = 0; b < 256; ++b) t.map[b] = -1;
    for (int b = 0; b < 0x80; ++b) t.map[b] = b;
    for (int b = 0x80; b < 0xC0; ++b) t.map[b] = -2;
    for (int b = 0xC0; b < 0xE0; ++b) t.map[b] = 0x391 + (b - 0xC0);
    t.map[0xE0] = -3;
    t.map[0xF0] = -4;
    return t;
  }();
  return table.map;
}

namespace {

struct LeadData {
  uint32_t magic;  // kLeadMagic while alive
  long calls;      // convert calls so far
};
constexpr uint32_t kLeadMagic = 0x1eadc0de;

int LeadConvert(void *data, const char *s) {
  LeadData *d = static_cast<LeadData *>(data);
  if (!d || d->magic != kLeadMagic) std::abort();  // called after release
  ++d->calls;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  switch (u[0]) {
    case 0xE0: return (u[1] << 8) | u[2];
    case 0xF0: return (u[2] << 8) | u[3];
    default:
      if (u[0] >= 0x80 && u[0] < 0xC0) return 0x80 + (((u[0] & 0x3F) << 8) | u[1]);
      std::abort();  // the engine asked about a byte that begins no sequence
  }
}

void LeadRelease(void *data) {
  LeadData *d = static_cast<LeadData *>(data);
  if (d->magic != kLeadMagic) std::abort();
  d->magic = 0;
  std::free(d);
}

void Release1252(void *data) { std::free(data); }

}  // namespace

int UnknownEncoding(void *, const char *name, sprax::EncodingDescription *info) {
  if (std::strcmp(name, "x-fuzz-1252") == 0) {
    std::memcpy(info->map, Map1252(), sizeof info->map);
    info->data = std::malloc(1);  // owned by the parser from here, freed by release
    info->release = Release1252;
    return 1;
  }
  if (std::strcmp(name, "x-fuzz-lead") == 0) {
    std::memcpy(info->map, MapLead(), sizeof info->map);
    LeadData *d = static_cast<LeadData *>(std::malloc(sizeof(LeadData)));
    d->magic = kLeadMagic;
    d->calls = 0;
    info->data = d;
    info->convert = LeadConvert;
    info->release = LeadRelease;
    return 1;
  }
  return 0;
}

}  // namespace sprax_test
