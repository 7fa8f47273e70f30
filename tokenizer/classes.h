// Byte-class tables of the built-in encodings, built at compile time so that
// the constant Encoding records can carry them by value.
#ifndef SPRAX_TOKENIZER_CLASSES_H
#define SPRAX_TOKENIZER_CLASSES_H

#include "tokenizer/tokenizer.h"

namespace sprax {

// A 256-entry class table that constexpr functions can return.
struct ClassTable {
  unsigned char v[256];  // ByteClass of each byte
};

// The lower half is shared by every built-in table; only the internal UTF-8
// encoding differs, treating CR as white space because its text has already
// had its line breaks normalised.
constexpr void FillAsciiHalf(ClassTable &t, bool crIsSpace) {
  for (int b = 0; b < 0x80; ++b) t.v[b] = BtOther;
  for (int b = 0; b < 0x20; ++b) t.v[b] = BtIllegal;
  t.v['\t'] = BtSpace;
  t.v[' '] = BtSpace;
  t.v['\n'] = BtLf;
  t.v['\r'] = crIsSpace ? BtSpace : BtCr;
  t.v['!'] = BtExclamation;
  t.v['"'] = BtQuote;
  t.v['#'] = BtHash;
  t.v['%'] = BtPercent;
  t.v['&'] = BtAmpersand;
  t.v['\''] = BtApos;
  t.v['('] = BtOpenParen;
  t.v[')'] = BtCloseParen;
  t.v['*'] = BtAsterisk;
  t.v['+'] = BtPlus;
  t.v[','] = BtComma;
  t.v['-'] = BtMinus;
  t.v['.'] = BtNameChar;
  t.v['/'] = BtSlash;
  for (int b = '0'; b <= '9'; ++b) t.v[b] = BtDigit;
  t.v[':'] = BtNameStart;
  t.v[';'] = BtSemicolon;
  t.v['<'] = BtLess;
  t.v['='] = BtEquals;
  t.v['>'] = BtGreater;
  t.v['?'] = BtQuestion;
  for (int b = 'A'; b <= 'Z'; ++b) t.v[b] = BtNameStart;
  for (int b = 'a'; b <= 'z'; ++b) t.v[b] = BtNameStart;
  for (int b = 'A'; b <= 'F'; ++b) t.v[b] = BtHexLetter;
  for (int b = 'a'; b <= 'f'; ++b) t.v[b] = BtHexLetter;
  t.v['_'] = BtNameStart;
  t.v['['] = BtOpenBracket;
  t.v[']'] = BtCloseBracket;
  t.v['|'] = BtBar;
}

constexpr ClassTable Utf8Classes(bool internal) {
  ClassTable t{};
  FillAsciiHalf(t, internal);
  for (int b = 0x80; b <= 0xBF; ++b) t.v[b] = BtContinuation;
  for (int b = 0xC0; b <= 0xDF; ++b) t.v[b] = BtMultiByte2;
  for (int b = 0xE0; b <= 0xEF; ++b) t.v[b] = BtMultiByte3;
  for (int b = 0xF0; b <= 0xF4; ++b) t.v[b] = BtMultiByte4;
  for (int b = 0xF5; b <= 0xFD; ++b) t.v[b] = BtIllegal;
  t.v[0xFE] = BtMalformed;
  t.v[0xFF] = BtMalformed;
  return t;
}

// Also the table of both UTF-16 families, for units 0x0000-0x00FF.
constexpr ClassTable Latin1Classes() {
  ClassTable t{};
  FillAsciiHalf(t, false);
  for (int b = 0x80; b <= 0xFF; ++b) t.v[b] = BtOther;
  for (int b = 0xC0; b <= 0xFF; ++b) t.v[b] = BtNameStart;
  t.v[0xAA] = BtNameStart;
  t.v[0xB5] = BtNameStart;
  t.v[0xBA] = BtNameStart;
  t.v[0xB7] = BtNameChar;
  t.v[0xD7] = BtOther;
  t.v[0xF7] = BtOther;
  return t;
}

constexpr ClassTable UsAsciiClasses() {
  ClassTable t{};
  FillAsciiHalf(t, false);
  for (int b = 0x80; b <= 0xFF; ++b) t.v[b] = BtIllegal;
  return t;
}

}  // namespace sprax

#endif
