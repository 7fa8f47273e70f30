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
// A character of the source as a table index: char may be signed.
constexpr int Ascii(char c) { return static_cast<unsigned char>(c); }

constexpr void FillAsciiHalf(ClassTable &t, bool crIsSpace) {
  for (int b = 0; b < 0x80; ++b) t.v[b] = BtOther;
  for (int b = 0; b < 0x20; ++b) t.v[b] = BtIllegal;
  t.v[Ascii('\t')] = BtSpace;
  t.v[Ascii(' ')] = BtSpace;
  t.v[Ascii('\n')] = BtLf;
  t.v[Ascii('\r')] = crIsSpace ? BtSpace : BtCr;
  t.v[Ascii('!')] = BtExclamation;
  t.v[Ascii('"')] = BtQuote;
  t.v[Ascii('#')] = BtHash;
  t.v[Ascii('%')] = BtPercent;
  t.v[Ascii('&')] = BtAmpersand;
  t.v[Ascii('\'')] = BtApos;
  t.v[Ascii('(')] = BtOpenParen;
  t.v[Ascii(')')] = BtCloseParen;
  t.v[Ascii('*')] = BtAsterisk;
  t.v[Ascii('+')] = BtPlus;
  t.v[Ascii(',')] = BtComma;
  t.v[Ascii('-')] = BtMinus;
  t.v[Ascii('.')] = BtNameChar;
  t.v[Ascii('/')] = BtSlash;
  for (int b = '0'; b <= '9'; ++b) t.v[b] = BtDigit;
  t.v[Ascii(':')] = BtNameStart;
  t.v[Ascii(';')] = BtSemicolon;
  t.v[Ascii('<')] = BtLess;
  t.v[Ascii('=')] = BtEquals;
  t.v[Ascii('>')] = BtGreater;
  t.v[Ascii('?')] = BtQuestion;
  for (int b = 'A'; b <= 'Z'; ++b) t.v[b] = BtNameStart;
  for (int b = 'a'; b <= 'z'; ++b) t.v[b] = BtNameStart;
  for (int b = 'A'; b <= 'F'; ++b) t.v[b] = BtHexLetter;
  for (int b = 'a'; b <= 'f'; ++b) t.v[b] = BtHexLetter;
  t.v[Ascii('_')] = BtNameStart;
  t.v[Ascii('[')] = BtOpenBracket;
  t.v[Ascii(']')] = BtCloseBracket;
  t.v[Ascii('|')] = BtBar;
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

// Also the table of both UTF-16 families, for units 0x0000-0x00FF. It must
// give each character the class the name tables give it, or one document
// would get different verdicts in different encodings: U+00AA, U+00B5 and
// U+00BA, letters elsewhere, are no name characters here.
constexpr ClassTable Latin1Classes() {
  ClassTable t{};
  FillAsciiHalf(t, false);
  for (int b = 0x80; b <= 0xFF; ++b) t.v[b] = BtOther;
  for (int b = 0xC0; b <= 0xFF; ++b) t.v[b] = BtNameStart;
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
