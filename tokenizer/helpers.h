// The token helpers, written once over a unit family. They read inside
// tokens that a tokenizer has already accepted, so most have no end
// position: the token's own delimiters stop them.
#ifndef SPRAX_TOKENIZER_HELPERS_H
#define SPRAX_TOKENIZER_HELPERS_H

#include "tokenizer/tokenizer.h"
#include "tokenizer/unit_families.h"

namespace sprax {

template <class F>
struct Helpers {
  using P = const char *;
  static constexpr int U = F::kUnit;

  static int ClassAt(const Encoding *enc, P p) { return F::ClassOf(enc, p); }
  static bool IsMultiByte(int c) {
    return c == BtMultiByte2 || c == BtMultiByte3 || c == BtMultiByte4;
  }
  // A class that may stand inside a name, by one unit.
  static bool IsNameUnit(int c) {
    switch (c) {
      case BtNameStart:
      case BtHexLetter:
      case BtDigit:
      case BtNameChar:
      case BtMinus:
      case BtNonAscii:
        return true;
      default:
        return false;
    }
  }

  static int NamesMatch(const Encoding *enc, P a, P b) {
    for (;;) {
      int c = ClassAt(enc, a);
      int n;
      if (IsMultiByte(c)) {
        n = F::CharBytes(c);
      } else if (IsNameUnit(c)) {
        n = U;
      } else {
        int d = ClassAt(enc, b);
        return (IsNameUnit(d) || IsMultiByte(d)) ? 0 : 1;
      }
      // Byte by byte, so a shorter second name is left at its first
      // difference and never read beyond.
      for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
      a += n;
      b += n;
    }
  }

  static int NameEqualsAscii(const Encoding *, P start, P end, const char *keyword) {
    P p = start;
    for (; *keyword; ++keyword, p += U) {
      if (end - p < U || !F::UnitIs(p, *keyword)) return 0;
    }
    return p == end;
  }

  static int MeasureName(const Encoding *enc, P start) {
    P p = start;
    for (;;) {
      int c = ClassAt(enc, p);
      if (IsMultiByte(c)) {
        p += F::CharBytes(c);
      } else if (IsNameUnit(c)) {
        p += U;
      } else {
        return static_cast<int>(p - start);
      }
    }
  }

  static P SkipWhitespace(const Encoding *enc, P p) {
    for (;;) {
      int c = ClassAt(enc, p);
      if (c != BtSpace && c != BtCr && c != BtLf) return p;
      p += U;
    }
  }

  static int ExtractAttributes(const Encoding *enc, P tag, int capacity,
                               AttributeSpan *spans) {
    enum { kInName, kBetween, kInValue } state = kInName;
    int n = 0;
    int quote = 0;
    for (P p = tag + U;; ) {
      int c = ClassAt(enc, p);
      switch (c) {
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4:
        case BtNameStart:
        case BtHexLetter:
        case BtNonAscii:
          if (state == kBetween) {
            if (n < capacity) {
              spans[n].name = p;
              spans[n].normalized = 1;
            }
            state = kInName;
          }
          if (IsMultiByte(c)) {
            p += F::CharBytes(c);
            continue;
          }
          break;
        case BtQuote:
        case BtApos:
          if (state != kInValue) {
            if (n < capacity) spans[n].valueStart = p + U;
            state = kInValue;
            quote = c;
          } else if (c == quote) {
            if (n < capacity) spans[n].valueEnd = p;
            ++n;
            state = kBetween;
          }
          break;
        case BtAmpersand:
          if (n < capacity) spans[n].normalized = 0;
          break;
        case BtSpace:
          if (state == kInName) {
            state = kBetween;
          } else if (state == kInValue && n < capacity && spans[n].normalized) {
            // A single inner space survives normalisation; anything else
            // (a tab, a leading or trailing space) changes the value.
            if (p == spans[n].valueStart || !F::UnitIs(p, ' ') ||
                ClassAt(enc, p + U) == quote)
              spans[n].normalized = 0;
          }
          break;
        case BtCr:
        case BtLf:
          if (state == kInName)
            state = kBetween;
          else if (state == kInValue && n < capacity)
            spans[n].normalized = 0;
          break;
        case BtGreater:
        case BtSlash:
          if (state != kInValue) return n;
          break;
        default:
          break;
      }
      p += U;
    }
  }

  static int CharRefValue(const Encoding *, P ref) {
    P p = ref + 2 * U;
    long long value = 0;
    bool hex = F::UnitIs(p, 'x');
    if (hex) p += U;
    for (; !F::UnitIs(p, ';'); p += U) {
      int a = F::AsciiOf(p);
      int d;
      if (a >= '0' && a <= '9')
        d = a - '0';
      else if (hex && a >= 'a' && a <= 'f')
        d = a - 'a' + 10;
      else if (hex && a >= 'A' && a <= 'F')
        d = a - 'A' + 10;
      else
        return -1;
      value = value * (hex ? 16 : 10) + d;
      // Checked after every digit, so no run of digits can overflow.
      if (value >= 0x110000) return -1;
    }
    return ValidateCharNumber(value);
  }

  static int PredefinedEntityChar(const Encoding *, P start, P end) {
    auto is = [&](const char *word) {
      P p = start;
      for (; *word; ++word, p += U)
        if (!F::UnitIs(p, *word)) return false;
      return true;
    };
    switch ((end - start) / U) {
      case 2:
        if (is("lt")) return '<';
        if (is("gt")) return '>';
        return 0;
      case 3:
        return is("amp") ? '&' : 0;
      case 4:
        if (is("apos")) return '\'';
        if (is("quot")) return '"';
        return 0;
      default:
        return 0;
    }
  }

  // Lines and columns stop at the largest count instead of wrapping, so a
  // huge single-line document never reports a column near zero.
  static void Bump(uint32_t *count) {
    if (*count != UINT32_MAX) ++*count;
  }

  static void AdvancePosition(const Encoding *enc, P p, P end, TextPosition *pos) {
    while (end - p >= U) {
      int c = ClassAt(enc, p);
      switch (c) {
        case BtMultiByte2:
        case BtMultiByte3:
        case BtMultiByte4:
          // A character cut off by the end is counted when the rest arrives.
          if (end - p < F::CharBytes(c)) return;
          p += F::CharBytes(c);
          break;
        case BtLf:
          Bump(&pos->line);
          pos->column = 0;
          p += U;
          continue;
        case BtCr:
          Bump(&pos->line);
          pos->column = 0;
          p += U;
          if (end - p >= U && ClassAt(enc, p) == BtLf) p += U;
          continue;
        default:
          p += U;
          break;
      }
      Bump(&pos->column);
    }
  }

  static int CheckPublicId(const Encoding *enc, P start, P end, P *bad) {
    // The quotes at both ends are not part of the identifier.
    for (P p = start + U; end - p >= 2 * U; p += U) {
      switch (ClassAt(enc, p)) {
        case BtCr:
        case BtLf:
        case BtApos:
        case BtEquals:
        case BtQuestion:
        case BtExclamation:
        case BtSlash:
        case BtSemicolon:
        case BtHash:
        case BtHexLetter:
        case BtDigit:
        case BtMinus:
        case BtPercent:
        case BtOpenParen:
        case BtCloseParen:
        case BtAsterisk:
        case BtPlus:
        case BtComma:
          continue;
        case BtSpace:
          if (!F::UnitIs(p, '\t')) continue;
          break;
        case BtNameStart:
        case BtNameChar: {
          int a = F::AsciiOf(p);
          if (a >= 0 && a < 0x80) continue;
          break;
        }
        default:
          if (F::UnitIs(p, '$') || F::UnitIs(p, '@')) continue;
          break;
      }
      *bad = p;
      return 0;
    }
    return 1;
  }
};

}  // namespace sprax

#endif
