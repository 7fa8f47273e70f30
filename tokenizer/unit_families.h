// How the three unit families read a code unit. The tokenizer and helper
// templates are written once over these policies, so one-byte text, UTF-16LE
// and UTF-16BE cannot drift apart.
//
// A family F provides:
//   kUnit                      bytes per unit
//   ClassOf(enc, p)            ByteClass of the unit at p
//   UnitIs(p, c)               the unit is the ASCII character c
//   AsciiOf(p)                 the unit's value when it is below 0x100 in a
//                              one-byte family or has high byte 0 in UTF-16,
//                              else -1
//   WholeUnits(start, end)     end rounded down to whole units
//   CharBytes(cls)             bytes of the character a multi-unit lead begins
//   BadChar(enc, p, cls)       the complete multi-unit character at p is not
//                              an allowed character
//   MultiNameStart/MultiNameChar(enc, p, cls)   name tests for it
//   NonAsciiNameStart/NonAsciiNameChar(p)       name tests for BtNonAscii
//   kFixedClasses              the class table is the family's own, not one
//                              an application may have built
//
// The UTF-8 and UTF-16 families come in one form per edition (its Names
// policy), so each edition's records have tokenizers of their own and the
// name tests are compiled into them.
#ifndef SPRAX_TOKENIZER_UNIT_FAMILIES_H
#define SPRAX_TOKENIZER_UNIT_FAMILIES_H

#include "tokenizer/tokenizer.h"
#include "tokenizer/utf8.h"

namespace sprax {

// The name sets of an edition over code points. kAstral: characters above
// U+FFFF may be name characters (then all of U+10000-U+EFFFF are, as name
// starts).
struct FourthEditionNames {
  static constexpr NameEdition kEdition = FourthEdition;
  static constexpr bool kAstral = false;
  static bool Start(uint32_t c) { return IsNameStartCodePoint(c); }
  static bool Char(uint32_t c) { return IsNameCharCodePoint(c); }
};
struct FifthEditionNames {
  static constexpr NameEdition kEdition = FifthEdition;
  static constexpr bool kAstral = true;
  static bool Start(uint32_t c) { return IsFifthEditionNameStart(c); }
  static bool Char(uint32_t c) { return IsFifthEditionNameChar(c); }
};

struct OneByteUnits {
  static constexpr int kUnit = 1;
  static int ClassOf(const Encoding *enc, const char *p) {
    return enc->byteClasses[static_cast<unsigned char>(*p)];
  }
  static bool UnitIs(const char *p, char c) { return *p == c; }
  static int AsciiOf(const char *p) { return static_cast<unsigned char>(*p); }
  static const char *WholeUnits(const char *, const char *end) { return end; }
  static int CharBytes(int cls) { return cls - BtMultiByte2 + 2; }
  // The one-byte tables never give BtNonAscii; where it would stand it is
  // not a name character.
  static bool NonAsciiNameStart(const char *) { return false; }
  static bool NonAsciiNameChar(const char *) { return false; }
};

// Multi-byte tests through the record: how ISO-8859-1, US-ASCII and every
// user-mapped encoding answer. One call per multi-byte character, never per
// unit of plain text.
struct RecordTests {
  static constexpr bool kFixedClasses = false;
  static bool Bad(const Encoding *enc, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return enc->isInvalid2(enc, p) != 0;
      case BtMultiByte3: return enc->isInvalid3(enc, p) != 0;
      default: return enc->isInvalid4(enc, p) != 0;
    }
  }
  static bool NameStart(const Encoding *enc, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return enc->isNameStart2(enc, p) != 0;
      case BtMultiByte3: return enc->isNameStart3(enc, p) != 0;
      default: return enc->isNameStart4(enc, p) != 0;
    }
  }
  static bool NameChar(const Encoding *enc, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return enc->isNameChar2(enc, p) != 0;
      case BtMultiByte3: return enc->isNameChar3(enc, p) != 0;
      default: return enc->isNameChar4(enc, p) != 0;
    }
  }
};

// The UTF-8 tests inlined; they answer as the UTF-8 record's test slots do.
template <class Names>
struct Utf8TestsOf {
  static constexpr bool kFixedClasses = true;
  static bool Bad(const Encoding *, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return Utf8BadSequence2(p);
      case BtMultiByte3: return Utf8BadSequence3(p);
      default: return Utf8BadSequence4(p);
    }
  }
  // Every allowed four-byte character up to U+EFFFF (F3 AF BF BF) is a name
  // start where the edition has any above U+FFFF.
  static bool Astral(const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    return Names::kAstral && !Utf8BadSequence4(s) && p[0] <= 0xF3 &&
           !(p[0] == 0xF3 && p[1] >= 0xB0);
  }
  static bool NameStart(const Encoding *, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return !Utf8BadSequence2(p) && Names::Start(Utf8Decode2(p));
      case BtMultiByte3: return !Utf8BadSequence3(p) && Names::Start(Utf8Decode3(p));
      default: return Astral(p);
    }
  }
  static bool NameChar(const Encoding *, const char *p, int cls) {
    switch (cls) {
      case BtMultiByte2: return !Utf8BadSequence2(p) && Names::Char(Utf8Decode2(p));
      case BtMultiByte3: return !Utf8BadSequence3(p) && Names::Char(Utf8Decode3(p));
      default: return Astral(p);
    }
  }
};
using Utf8Tests = Utf8TestsOf<FourthEditionNames>;

template <class Tests>
struct OneByteFamily : OneByteUnits {
  static constexpr bool kFixedClasses = Tests::kFixedClasses;
  static bool BadChar(const Encoding *enc, const char *p, int cls) {
    return Tests::Bad(enc, p, cls);
  }
  static bool MultiNameStart(const Encoding *enc, const char *p, int cls) {
    return Tests::NameStart(enc, p, cls);
  }
  static bool MultiNameChar(const Encoding *enc, const char *p, int cls) {
    return Tests::NameChar(enc, p, cls);
  }
};

using Utf8Family = OneByteFamily<Utf8Tests>;
using Utf8Family5 = OneByteFamily<Utf8TestsOf<FifthEditionNames>>;
// Serves both editions: its tests go through the record, whose slots are
// the edition's.
using MappedFamily = OneByteFamily<RecordTests>;

template <bool kBig, class Names = FourthEditionNames>
struct Utf16Family {
  static constexpr int kUnit = 2;
  static constexpr bool kFixedClasses = true;
  static constexpr bool kBigEndian = kBig;
  static unsigned High(const char *p) { return static_cast<unsigned char>(p[kBigEndian ? 0 : 1]); }
  static unsigned Low(const char *p) { return static_cast<unsigned char>(p[kBigEndian ? 1 : 0]); }
  static int ClassOf(const Encoding *enc, const char *p) {
    unsigned h = High(p);
    if (h == 0) return enc->byteClasses[Low(p)];
    if (h >= 0xD8 && h <= 0xDF) return h < 0xDC ? BtMultiByte4 : BtContinuation;
    if (h == 0xFF && Low(p) >= 0xFE) return BtIllegal;
    return BtNonAscii;
  }
  static bool UnitIs(const char *p, char c) {
    return High(p) == 0 && Low(p) == static_cast<unsigned char>(c);
  }
  static int AsciiOf(const char *p) { return High(p) == 0 ? static_cast<int>(Low(p)) : -1; }
  static const char *WholeUnits(const char *start, const char *end) {
    return ((end - start) & 1) ? end - 1 : end;
  }
  // Only a high surrogate begins a multi-unit character.
  static int CharBytes(int) { return 4; }
  // A high surrogate must be followed by a low one.
  static bool BadChar(const Encoding *, const char *p, int) {
    unsigned h = High(p + 2);
    return h < 0xDC || h > 0xDF;
  }
  // A surrogate pair: every one up to U+EFFFF, whose high surrogate is
  // DB7F, is a name start where the edition has any above U+FFFF.
  static bool Astral(const char *p) {
    return Names::kAstral && !BadChar(nullptr, p, BtMultiByte4) &&
           ((High(p) << 8) | Low(p)) <= 0xDB7F;
  }
  static bool MultiNameStart(const Encoding *, const char *p, int) { return Astral(p); }
  static bool MultiNameChar(const Encoding *, const char *p, int) { return Astral(p); }
  static bool NonAsciiNameStart(const char *p) { return Names::Start((High(p) << 8) | Low(p)); }
  static bool NonAsciiNameChar(const char *p) { return Names::Char((High(p) << 8) | Low(p)); }
};

using Utf16LeFamily = Utf16Family<false>;
using Utf16BeFamily = Utf16Family<true>;
using Utf16LeFamily5 = Utf16Family<false, FifthEditionNames>;
using Utf16BeFamily5 = Utf16Family<true, FifthEditionNames>;

}  // namespace sprax

#endif
