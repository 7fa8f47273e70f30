// Encodings described at run time by the application: a byte map, and a
// callback for the sequences of more than one byte. The record is a copy of
// the ISO-8859-1 one with its byte classes, tests and converter replaced, so
// the one-byte tokenizers serve it unchanged.
#include <cstring>
#include <new>

#include "tokenizer/helpers.h"
#include "tokenizer/tokenizer.h"

namespace sprax {
namespace {

const UserMappedEncoding *AsMapped(const Encoding *enc) {
  // base is the first member of a standard-layout record.
  return reinterpret_cast<const UserMappedEncoding *>(enc);
}

int MappedCodePoint(const Encoding *enc, const char *p) {
  const UserMappedEncoding *u = AsMapped(enc);
  return u->convert(u->callbackData, p);
}

// Nothing above U+FFFF comes through a map (MappedIsInvalid refuses it), so
// the editions part only over the characters below.
template <NameEdition kEdition>
int MappedIsNameChar(const Encoding *enc, const char *p) {
  int c = MappedCodePoint(enc, p);
  return c >= 0 && IsNameCharCodePoint(kEdition, static_cast<uint32_t>(c));
}

template <NameEdition kEdition>
int MappedIsNameStart(const Encoding *enc, const char *p) {
  int c = MappedCodePoint(enc, p);
  return c >= 0 && IsNameStartCodePoint(kEdition, static_cast<uint32_t>(c));
}

int MappedIsInvalid(const Encoding *enc, const char *p) {
  int c = MappedCodePoint(enc, p);
  return c < 0 || c > 0xFFFF || ValidateCharNumber(c) < 0;
}

int SequenceLength(unsigned char byteClass) {
  switch (byteClass) {
    case BtMultiByte2: return 2;
    case BtMultiByte3: return 3;
    case BtMultiByte4: return 4;
    default: return 0;
  }
}

void MappedToUtf8(const Encoding *enc, const char **in, const char *inEnd, char **out,
                  const char *outEnd) {
  const UserMappedEncoding *u = AsMapped(enc);
  const char *p = *in;
  char *o = *out;
  while (p < inEnd) {
    unsigned char byte = static_cast<unsigned char>(*p);
    const unsigned char *single = u->utf8Of[byte];
    if (single[0] != 0) {
      if (outEnd - o < single[0]) break;
      std::memcpy(o, single + 1, single[0]);
      o += single[0];
      ++p;
      continue;
    }
    int length = SequenceLength(enc->byteClasses[byte]);
    // The callback reads the whole sequence, so it must lie inside the input;
    // a cut-off one is left for the caller, like a character without room.
    if (length == 0 || inEnd - p < length) break;
    int c = u->convert(u->callbackData, p);
    char utf8[4];
    // A code point the tokenizer would have refused comes only from a
    // callback that contradicts itself; it is dropped rather than passed on
    // as text that is not a character (a surrogate would be bad UTF-8).
    int n = ValidateCharNumber(c) < 0 ? 0 : EncodeUtf8(c, utf8);
    if (outEnd - o < n) break;
    std::memcpy(o, utf8, n);
    o += n;
    p += length;
  }
  *in = p;
  *out = o;
}

// Letters, digits, white space and every character with a syntactic role:
// their bytes must keep their ASCII meaning.
bool IsSyntacticAscii(const Encoding *iso, int c) {
  unsigned char cls = iso->byteClasses[c];
  return cls != BtOther && cls != BtIllegal;
}

}  // namespace

size_t UserMappedEncodingSize() { return sizeof(UserMappedEncoding); }

Encoding *BuildUserMappedEncoding(void *memory, const int map[256], ConvertFn convert,
                                  void *callbackData, NameEdition edition) {
  const Encoding *iso = BuiltInEncodingsFor(edition)[EncIso8859_1];
  UserMappedEncoding *u = ::new (memory) UserMappedEncoding;
  u->base = *iso;

  for (int b = 0; b < 0x80; ++b)
    if (IsSyntacticAscii(iso, b) && map[b] != b) return nullptr;

  bool multiByte = false;
  for (int b = 0; b < 256; ++b) {
    int c = map[b];
    unsigned char *single = u->utf8Of[b];
    if (c == -1) {
      u->base.byteClasses[b] = BtMalformed;
      single[0] = 1;
      single[1] = 0;
    } else if (c >= -4 && c <= -2) {
      u->base.byteClasses[b] = static_cast<unsigned char>(BtMultiByte2 + (-2 - c));
      single[0] = 0;
      multiByte = true;
    } else if (c < -4) {
      return nullptr;
    } else if (c < 0x80) {
      if (IsSyntacticAscii(iso, c) && c != b) return nullptr;
      u->base.byteClasses[b] = iso->byteClasses[c];
      single[0] = 1;
      single[1] = static_cast<unsigned char>(c);
    } else if (c > 0x10FFFF) {
      // Not a number any character has: a broken map, not an illegal byte.
      return nullptr;
    } else if (ValidateCharNumber(c) < 0) {
      u->base.byteClasses[b] = BtIllegal;
      single[0] = 1;
      single[1] = 0;
    } else if (c > 0xFFFF) {
      return nullptr;
    } else {
      uint32_t cp = static_cast<uint32_t>(c);
      u->base.byteClasses[b] = IsNameStartCodePoint(edition, cp)  ? BtNameStart
                               : IsNameCharCodePoint(edition, cp) ? BtNameChar
                                                                  : BtOther;
      single[0] = static_cast<unsigned char>(EncodeUtf8(c, reinterpret_cast<char *>(single + 1)));
    }
  }
  // Without a callback nothing could decode those sequences.
  if (multiByte && !convert) return nullptr;
  // The ISO-8859-1 record counts positions by its breaks alone, which holds
  // while every byte is a character of its own.
  if (multiByte) u->base.advancePosition = &Helpers<MappedFamily>::AdvancePosition;

  u->convert = convert;
  u->callbackData = callbackData;
  if (convert) {
    bool fifth = edition == FifthEdition;
    CharTestFn nameChar = fifth ? MappedIsNameChar<FifthEdition> : MappedIsNameChar<FourthEdition>;
    CharTestFn nameStart =
        fifth ? MappedIsNameStart<FifthEdition> : MappedIsNameStart<FourthEdition>;
    u->base.isNameChar2 = u->base.isNameChar3 = u->base.isNameChar4 = nameChar;
    u->base.isNameStart2 = u->base.isNameStart3 = u->base.isNameStart4 = nameStart;
    u->base.isInvalid2 = u->base.isInvalid3 = u->base.isInvalid4 = MappedIsInvalid;
  }
  u->base.convertToUtf8 = MappedToUtf8;
  return &u->base;
}

}  // namespace sprax
