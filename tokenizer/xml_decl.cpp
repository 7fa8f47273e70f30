// Reading the pseudo-attributes of an XML or text declaration. The token is
// read in the document's own encoding one character at a time through the
// encoding's converter, so one reader serves every encoding, user-mapped
// ones included.
#include "tokenizer/tokenizer.h"

namespace sprax {
namespace {

// The ASCII value of the character at p, or -1 when it has none (not ASCII,
// or p at the stop); *next is set past the character only when it has one.
int AsciiAt(const Encoding *enc, const char *p, const char *stop, const char **next) {
  if (p >= stop) return -1;
  char byte = 0;
  char *out = &byte;
  const char *in = p;
  enc->convertToUtf8(enc, &in, stop, &out, &byte + 1);
  if (out == &byte) return -1;
  *next = in;
  return static_cast<unsigned char>(byte);
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *SkipSpace(const Encoding *enc, const char *p, const char *stop) {
  const char *next;
  while (IsSpace(AsciiAt(enc, p, stop, &next))) p = next;
  return p;
}

bool IsValueChar(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Reads white space and one pseudo-attribute name="value" from p. Gives 1
// with *nameStart null when only white space is left, 1 with the name, the
// value's start and *next after the closing quote when one was read, and 0
// with *next at the error.
int ReadPseudoAttribute(const Encoding *enc, const char *p, const char *stop,
                        const char **nameStart, const char **nameEnd, const char **valueStart,
                        const char **next) {
  const char *after;
  *nameStart = nullptr;
  if (p >= stop) return 1;
  if (!IsSpace(AsciiAt(enc, p, stop, &after))) {
    *next = p;
    return 0;
  }
  p = SkipSpace(enc, p, stop);
  if (p >= stop) return 1;

  const char *name = p;
  for (;;) {
    int c = AsciiAt(enc, p, stop, &after);
    if (c < 0) {
      *next = p;
      return 0;
    }
    if (c == '=') {
      *nameEnd = p;
      break;
    }
    if (IsSpace(c)) {
      *nameEnd = p;
      p = SkipSpace(enc, after, stop);
      if (AsciiAt(enc, p, stop, &after) != '=') {
        *next = p;
        return 0;
      }
      break;
    }
    p = after;
  }
  if (*nameEnd == name) {
    *next = p;
    return 0;
  }
  p = SkipSpace(enc, after, stop);
  int quote = AsciiAt(enc, p, stop, &after);
  if (quote != '"' && quote != '\'') {
    *next = p;
    return 0;
  }
  *valueStart = p = after;
  for (;;) {
    int c = AsciiAt(enc, p, stop, &after);
    if (c == quote) break;
    if (!IsValueChar(c)) {
      *next = p;
      return 0;
    }
    p = after;
  }
  *nameStart = name;
  *next = after;
  return 1;
}

// The value read by ReadPseudoAttribute at p is "1." and one or more digits.
bool IsVersionNumber(const Encoding *enc, const char *p, const char *stop) {
  const char *next;
  if (AsciiAt(enc, p, stop, &next) != '1') return false;
  if (AsciiAt(enc, next, stop, &p) != '.') return false;
  int digits = 0;
  for (;;) {
    int c = AsciiAt(enc, p, stop, &next);
    if (c < '0' || c > '9') return digits > 0 && (c == '"' || c == '\'');
    ++digits;
    p = next;
  }
}

int Fail(const char **bad, const char *at) {
  if (bad) *bad = at;
  return 0;
}

}  // namespace

const Encoding *EncodingForDeclaredName(const Encoding *current, const char *start,
                                        const char *end) {
  char name[128] = {};
  char *out = name;
  const char *in = start;
  current->convertToUtf8(current, &in, end, &out, name + sizeof name - 1);
  if (in != end) return nullptr;
  *out = '\0';
  // "UTF-16" says nothing about byte order; what the mark or the first bytes
  // found stays in force.
  if (current->unitSize == 2 && AsciiCaseEqual(name, "UTF-16")) return current;
  int index = LookUpEncodingName(name);
  return index < 0 ? nullptr : BuiltInEncodingsFor(current->nameEdition)[index];
}

int ParseXmlDeclaration(int isTextDecl, const Encoding *enc, const char *start, const char *end,
                        const char **bad, const char **versionOut, const char **encodingNameOut,
                        const Encoding **encodingOut, int *standaloneOut) {
  const char *afterXml = start + 5 * enc->unitSize;  // after "<?xml"
  const char *stop = end - 2 * enc->unitSize;        // at "?>"
  const char *name, *nameEnd, *value, *next;

  if (!ReadPseudoAttribute(enc, afterXml, stop, &name, &nameEnd, &value, &next))
    return Fail(bad, next);
  if (!name) return Fail(bad, afterXml);

  if (enc->nameEqualsAscii(enc, name, nameEnd, "version")) {
    if (!IsVersionNumber(enc, value, stop)) return Fail(bad, value);
    if (versionOut) *versionOut = value;
    const char *afterVersion = next;
    if (!ReadPseudoAttribute(enc, afterVersion, stop, &name, &nameEnd, &value, &next))
      return Fail(bad, next);
    if (!name) {
      if (!isTextDecl) return 1;
      return Fail(bad, afterVersion);  // a text declaration must name its encoding
    }
  } else if (!isTextDecl) {
    return Fail(bad, name);  // version comes first and is required
  }

  if (enc->nameEqualsAscii(enc, name, nameEnd, "encoding")) {
    const char *valueEnd = next - enc->unitSize;  // at the closing quote
    const char *ignored;
    int first = AsciiAt(enc, value, stop, &ignored);
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
      return Fail(bad, value);
    if (encodingNameOut) *encodingNameOut = value;
    if (encodingOut) *encodingOut = EncodingForDeclaredName(enc, value, valueEnd);
    if (!ReadPseudoAttribute(enc, next, stop, &name, &nameEnd, &value, &next))
      return Fail(bad, next);
    if (!name) return 1;
  }

  if (isTextDecl || !enc->nameEqualsAscii(enc, name, nameEnd, "standalone")) return Fail(bad, name);
  {
    const char *valueEnd = next - enc->unitSize;
    int standalone;
    if (enc->nameEqualsAscii(enc, value, valueEnd, "yes")) {
      standalone = 1;
    } else if (enc->nameEqualsAscii(enc, value, valueEnd, "no")) {
      standalone = 0;
    } else {
      return Fail(bad, value);
    }
    if (standaloneOut) *standaloneOut = standalone;
  }
  const char *rest = SkipSpace(enc, next, stop);
  return rest == stop ? 1 : Fail(bad, rest);
}

}  // namespace sprax
