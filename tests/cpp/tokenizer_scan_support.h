// Test support for the tokenizer tests: case text is written in UTF-8 and
// transcoded into each unit family, so one table checks all of them.
#ifndef SPRAX_TESTS_TOKENIZER_SCAN_SUPPORT_H
#define SPRAX_TESTS_TOKENIZER_SCAN_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace sprax::test {

enum Family { kUtf8, kMapped, kUtf16Le, kUtf16Be };
constexpr Family kFamilies[] = {kUtf8, kMapped, kUtf16Le, kUtf16Be};

inline const char *FamilyName(Family f) {
  switch (f) {
    case kUtf8: return "UTF-8";
    case kMapped: return "UTF-8 through record tests";
    case kUtf16Le: return "UTF-16LE";
    default: return "UTF-16BE";
  }
}

// UTF-8 read by the one-byte family that calls the record's multi-byte tests,
// as every user-mapped encoding is read: the ISO-8859-1 record with the
// UTF-8 table and tests put in.
inline const Encoding *MappedUtf8() {
  static const Encoding enc = [] {
    Encoding e = *BuiltInEncodings[EncIso8859_1];
    const Encoding *u = BuiltInEncodings[EncUtf8];
    std::memcpy(e.byteClasses, u->byteClasses, sizeof e.byteClasses);
    e.isNameChar2 = u->isNameChar2;
    e.isNameChar3 = u->isNameChar3;
    e.isNameChar4 = u->isNameChar4;
    e.isNameStart2 = u->isNameStart2;
    e.isNameStart3 = u->isNameStart3;
    e.isNameStart4 = u->isNameStart4;
    e.isInvalid2 = u->isInvalid2;
    e.isInvalid3 = u->isInvalid3;
    e.isInvalid4 = u->isInvalid4;
    return e;
  }();
  return &enc;
}

inline const Encoding *RecordFor(Family f) {
  switch (f) {
    case kUtf8: return BuiltInEncodings[EncUtf8];
    case kMapped: return MappedUtf8();
    case kUtf16Le: return BuiltInEncodings[EncUtf16Le];
    default: return BuiltInEncodings[EncUtf16Be];
  }
}

// Text in one family, with where each UTF-8 offset of the source landed.
struct Transcoded {
  std::string bytes;
  std::vector<long> offsetOf;  // by UTF-8 offset; -1 inside a character
};

inline void PutUnit(std::string &s, unsigned u, bool big) {
  char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
  if (big) {
    s += hi;
    s += lo;
  } else {
    s += lo;
    s += hi;
  }
}

inline std::string Utf16Bytes(const std::vector<unsigned> &units, bool big) {
  std::string s;
  for (unsigned u : units) PutUnit(s, u, big);
  return s;
}

// The source must be valid UTF-8 unless the family is a one-byte one.
inline Transcoded Transcode(const std::string &utf8, Family f) {
  Transcoded t;
  t.offsetOf.assign(utf8.size() + 1, -1);
  if (f == kUtf8 || f == kMapped) {
    t.bytes = utf8;
    for (size_t i = 0; i <= utf8.size(); ++i) t.offsetOf[i] = static_cast<long>(i);
    return t;
  }
  bool big = f == kUtf16Be;
  size_t i = 0;
  while (i < utf8.size()) {
    t.offsetOf[i] = static_cast<long>(t.bytes.size());
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    unsigned c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (c >= 0x10000) {
      PutUnit(t.bytes, 0xD800 + ((c - 0x10000) >> 10), big);
      PutUnit(t.bytes, 0xDC00 + ((c - 0x10000) & 0x3FF), big);
    } else {
      PutUnit(t.bytes, c, big);
    }
    i += n;
  }
  t.offsetOf[utf8.size()] = static_cast<long>(t.bytes.size());
  return t;
}

// Bytes as a test message shows them: printable ASCII as it is, the rest as
// hexadecimal escapes.
inline std::string Show(const std::string &s) {
  std::string r;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r;
}

// The text in a heap block of exactly its size, so that AddressSanitizer
// reports any read past the end.
class ExactBuffer {
 public:
  explicit ExactBuffer(const std::string &s) : size_(s.size()) {
    data_ = static_cast<char *>(std::malloc(size_ ? size_ : 1));
    if (size_) std::memcpy(data_, s.data(), size_);
  }
  ExactBuffer(const std::string &s, size_t n) : ExactBuffer(s.substr(0, n)) {}
  ~ExactBuffer() { std::free(data_); }
  ExactBuffer(const ExactBuffer &) = delete;
  ExactBuffer &operator=(const ExactBuffer &) = delete;
  const char *begin() const { return data_; }
  const char *end() const { return data_ + size_; }

 private:
  size_t size_;
  char *data_;
};

// One tokenizer call: the code and the out-position as an offset, -1 when
// the tokenizer left it alone.
struct ScanResult {
  int code;
  long out;
};

inline ScanResult RunScan(ScanFn Encoding::*slot, const Encoding *enc, const std::string &bytes,
                          size_t length) {
  ExactBuffer buf(bytes, length);
  const char *out = nullptr;
  int code = (enc->*slot)(enc, buf.begin(), buf.end(), &out);
  return {code, out ? out - buf.begin() : -1};
}

// The whole text, scanned from offset from; out counts from the text's start.
inline ScanResult RunScanFrom(ScanFn Encoding::*slot, const Encoding *enc, const std::string &bytes,
                              size_t from) {
  ExactBuffer buf(bytes);
  const char *out = nullptr;
  int code = (enc->*slot)(enc, buf.begin() + from, buf.end(), &out);
  return {code, out ? out - buf.begin() : -1};
}

}  // namespace sprax::test

#endif
