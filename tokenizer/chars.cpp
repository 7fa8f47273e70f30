// Character checks shared by every encoding.
#include "tokenizer/tokenizer.h"
#include "tokenizer/utf8.h"

namespace sprax {

// Returns a character number unchanged if XML allows that character, or -1 if not, and gives the
// UTF-8 sequence tests a common signature whose Encoding argument they ignore.
int ValidateCharNumber(long long number) {
  // Range first: nothing below is ever used as an index.
  if (number < 0 || number > 0x10FFFF) return -1;
  int c = static_cast<int>(number);
  // Zero ends here too, so NUL gives -1.
  if (c < 0x20) return (c == 0x09 || c == 0x0A || c == 0x0D) ? c : -1;
  if (c >= 0xD800 && c <= 0xDFFF) return -1;
  // Only these two noncharacters are refused; 0x1FFFE, for example, passes.
  if (c == 0xFFFE || c == 0xFFFF) return -1;
  return c;
}

int Utf8IsNameChar2(const Encoding *, const char *p) { return Utf8NameChar2(p); }
int Utf8IsNameChar3(const Encoding *, const char *p) { return Utf8NameChar3(p); }
// No four-byte sequence counts as a name character, whatever its bytes, so the pointer is not
// read.
int Utf8IsNameChar4(const Encoding *, const char *) { return 0; }
int Utf8IsNameStart2(const Encoding *, const char *p) { return Utf8NameStart2(p); }
int Utf8IsNameStart3(const Encoding *, const char *p) { return Utf8NameStart3(p); }
int Utf8IsNameStart4(const Encoding *, const char *) { return 0; }
int Utf8IsInvalid2(const Encoding *, const char *p) { return Utf8BadSequence2(p); }
int Utf8IsInvalid3(const Encoding *, const char *p) { return Utf8BadSequence3(p); }
int Utf8IsInvalid4(const Encoding *, const char *p) { return Utf8BadSequence4(p); }

}  // namespace sprax
