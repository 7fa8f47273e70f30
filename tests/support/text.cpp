// UTF-8 decoding and the checks of reported text, and the escaped form in
// which text appears in traces and messages.
#include <cstdio>
#include <cstring>

#include "tests/support/support.h"

namespace sprax_test {

// Decodes strict UTF-8 one character at a time and builds on that a whole-buffer decoder and a
// text check that names the byte offset of the first fault. The decoder returns the length used,
// or 0 for empty, cut or malformed input, and sets *cp only on success, so its callers must stop
// at 0 or they would loop forever. The escaping half works on bytes, not characters, so it accepts
// malformed text too.
int DecodeUtf8(const unsigned char *s, size_t n, uint32_t *cp) {
  if (n == 0) return 0;
  unsigned c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len;
  uint32_t v, min;
  // C0 and C1 are left out because they could only start overlong forms: C1 BF would give 0x7F.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < size_t(len)) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // Examples: E0 80 80 falls below min, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
  // 0x110000.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

bool DecodeAll(const uint8_t *data, size_t size, std::vector<uint32_t> *out) {
  for (size_t i = 0; i < size;) {
    uint32_t cp;
    int len = DecodeUtf8(data + i, size - i, &cp);
    // The characters before the fault stay appended to out.
    if (!len) return false;
    out->push_back(cp);
    i += size_t(len);
  }
  return true;
}

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string CheckText(const char *s, size_t n, bool xmlChars) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    int len = DecodeUtf8(u + i, n - i, &cp);
    if (len == 0) return "malformed UTF-8 at byte " + std::to_string(i);
    if (cp == 0) return "NUL at byte " + std::to_string(i);
    if (xmlChars && !IsXmlChar(cp)) return "non-XML character at byte " + std::to_string(i);
    i += size_t(len);
  }
  return "";
}

std::string Escape(const char *s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\f': out += "\\f"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

std::string Escape(const char *s) {
  if (!s) return "(null)";
  return Escape(s, std::strlen(s));
}

std::string Quote(const char *s) { return s ? "\"" + Escape(s) + "\"" : "(null)"; }

// The dots come on top of max, so a shortened line has max + 3 bytes.
std::string Shorten(const std::string &line, size_t max) {
  return line.size() > max ? line.substr(0, max) + "..." : line;
}

std::string Printable(const std::string &s, size_t max) {
  return Shorten(Escape(s.data(), s.size()), max);
}

}  // namespace sprax_test
