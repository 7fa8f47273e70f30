// Characters into the encodings the tests write documents in.
#include "tests/support/support.h"

namespace sprax_test {

// Turns code points into bytes of the encodings the tests use. An encoder appends one character to
// the output, or returns false and appends nothing when its encoding has no form for it. EncodeAll
// runs an encoder over a list and notes where each character begins; Reencode feeds it from UTF-8.
// Encode1252Char and EncodeLeadChar work against the maps and converter given to the parser, so
// both sides must change together.
bool EncodeUtf8Char(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
  return true;
}

namespace {

void AppendUnit(uint32_t u, bool bigEndian, std::string *out) {
  if (bigEndian) {
    *out += char(u >> 8);
    *out += char(u & 0xFF);
  } else {
    *out += char(u & 0xFF);
    *out += char(u >> 8);
  }
}

bool EncodeUtf16Char(uint32_t c, bool bigEndian, std::string *out) {
  if (c < 0x10000) {
    AppendUnit(c, bigEndian, out);
  } else {
    // The offset leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, giving 0xD83D and
    // 0xDE00.
    c -= 0x10000;
    AppendUnit(0xD800 | (c >> 10), bigEndian, out);
    AppendUnit(0xDC00 | (c & 0x3FF), bigEndian, out);
  }
  return true;
}

}  // namespace

bool EncodeUtf16LeChar(uint32_t c, std::string *out) { return EncodeUtf16Char(c, false, out); }
bool EncodeUtf16BeChar(uint32_t c, std::string *out) { return EncodeUtf16Char(c, true, out); }

bool EncodeLatin1Char(uint32_t c, std::string *out) {
  if (c > 0xFF) return false;
  *out += char(c);
  return true;
}

bool Encode1252Char(uint32_t c, std::string *out) {
  const int *map = Map1252();
  // The map sends byte 0x7F to 0x2302, so U+007F fails this test and ends up refused.
  if (c < 0x80 && map[c] == int(c)) {
    *out += char(c);
    return true;
  }
  for (int b = 0x80; b < 256; ++b) {
    if (map[b] == int(c)) {
      *out += char(b);
      return true;
    }
  }
  return false;
}

bool EncodeLeadChar(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c >= 0x391 && c < 0x391 + 0x20) {
    *out += char(0xC0 + (c - 0x391));
  } else if (c <= 0x407F) {
    // Inverse of LeadConvert's two-byte case. 0x20AC gives 0x202C, so bytes A0 2C; the limit
    // 0x407F gives 0x3FFF, the most six lead bits and a byte hold.
    uint32_t v = c - 0x80;
    *out += char(0x80 | (v >> 8));
    *out += char(v & 0xFF);
  } else if (c <= 0xFFFF) {
    *out += char(0xE0);
    *out += char(c >> 8);
    *out += char(c & 0xFF);
  } else {
    return false;
  }
  return true;
}

bool EncodeAll(Encoder enc, const std::vector<uint32_t> &chars, std::string *out,
               std::vector<size_t> *offsets) {
  for (uint32_t c : chars) {
    offsets->push_back(out->size());
    if (!enc(c, out)) return false;
  }
  // One extra entry marks the end of the output, so a position just past the last character can be
  // looked up too.
  offsets->push_back(out->size());
  return true;
}

bool Reencode(Encoder enc, const std::string &utf8, std::string *out) {
  std::vector<uint32_t> chars;
  if (!DecodeAll(reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size(), &chars)) return false;
  std::vector<size_t> offsets;
  return EncodeAll(enc, chars, out, &offsets);
}

}  // namespace sprax_test
