// Plain runs: the stretches of a body (character data, a CDATA section, a
// comment, a PI, a literal, an attribute value) that the body's loop would
// pass over unit by unit without deciding anything. Most text is made of
// them, so the loops ask a family's policy to pass over a run many units at
// a time before they look at the unit where it ends.
//
// A policy P provides kPasses (false for a policy that passes nothing),
//   template <char A, char B, char C, char D, char E> static const char *Skip(p, end)
// which gives the first position in [p, end] that is not proven plain: every
// unit before it is one the body's loop would pass over on its own, and the
// position is a character boundary. A to E are the ASCII characters
// that the body stops at (repeat one to fill the list); beyond those every
// body stops at what is not an allowed character and looks at line breaks,
// so no policy passes over a control character other than tab. A policy may
// stop earlier than it must; the loop then takes the units one by one. And
//   static const char *SkipName(p, end)
// passes over ASCII name characters (letters, digits, "-", ".", "_", ":"),
// which every name loop takes one unit at a time; SkipShort is Skip for runs
// that are mostly short, and FirstBlockStop is Skip over one block only, for
// runs that mostly end within it.
//
// Start tags are read from masks where a policy has kTagBlocks: ReadTagBlock
// gives the TagBits of sixteen units, ApostropheBits its dq mask for the
// other quote, and NameBits its name mask alone.
//
// Only the UTF-8 and UTF-16 families have fast policies. Their class tables
// are fixed, so "ASCII from the space up, and tab" is plain in every body
// but for the stops; the one-byte families read through a record's table
// (ISO-8859-1, US-ASCII, any byte map) pass nothing over.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_H

#include "tokenizer/unit_families.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sprax {

// Sixteen units of a start tag, one bit a unit: what the block-at-a-time
// tag reader (Scan::QuickAttributes) works from.
struct TagBits {
  unsigned name;  // ASCII name characters
  unsigned dq;    // '"', and units a value cannot simply hold: controls
                  // (tab and line breaks too), "<", "&", and all from 0x80 up
  bool greater;   // a ">" is among them
};

// A policy that classifies no blocks of a tag: the block-at-a-time tag
// readers are never entered, and these only stand in for them.
struct NoTagBlocks {
  static constexpr bool kTagBlocks = false;  // classifies no blocks of a tag
  static void ReadTagBlock(const char *, TagBits *b) {
    b->name = b->dq = 0;
    b->greater = false;
  }
  static unsigned ApostropheBits(const char *) { return 0; }
  static unsigned NameBits(const char *) { return 0; }
};

// Passes nothing over: the body's own loop reads every unit. The reference
// that the fast policies are tested against, and the policy wherever there
// is no fast one.
struct NoPlainRuns : NoTagBlocks {
  static constexpr bool kPasses = false;  // never passes a unit over
  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *) {
    return p;
  }
  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *) {
    return p;
  }
  static const char *SkipName(const char *p, const char *) { return p; }
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *, const char *) {
    return nullptr;
  }
};

constexpr bool IsAsciiNameChar(int b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         b == '-' || b == '.' || b == '_' || b == ':';
}

struct AsciiNameTable {
  bool v[256];  // the byte is an ASCII name character
};
constexpr AsciiNameTable MakeAsciiNameTable() {
  AsciiNameTable t{};
  for (int b = 0; b < 256; ++b) t.v[b] = IsAsciiNameChar(b);
  return t;
}
inline constexpr AsciiNameTable kAsciiName = MakeAsciiNameTable();

#if defined(__SSE2__)
// The ASCII name characters among eight or sixteen units, as compares of
// lanes of either width: everything at or above 0x80 fails all of them.
template <int kLaneBytes>
inline __m128i AsciiNameLanes(__m128i v) {
  auto set = [](int c) { return kLaneBytes == 1 ? _mm_set1_epi8(char(c)) : _mm_set1_epi16(short(c)); };
  auto gt = [](__m128i a, __m128i b) { return kLaneBytes == 1 ? _mm_cmpgt_epi8(a, b) : _mm_cmpgt_epi16(a, b); };
  auto eq = [](__m128i a, __m128i b) { return kLaneBytes == 1 ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b); };
  __m128i lower = _mm_or_si128(v, set(0x20));
  __m128i letter = _mm_and_si128(gt(lower, set('a' - 1)), gt(set('z' + 1), lower));
  __m128i digit = _mm_and_si128(gt(v, set('0' - 1)), gt(set('9' + 1), v));
  __m128i punct = _mm_or_si128(_mm_or_si128(eq(v, set('-')), eq(v, set('.'))),
                               _mm_or_si128(eq(v, set('_')), eq(v, set(':'))));
  return _mm_or_si128(_mm_or_si128(letter, digit), punct);
}
#endif

// UTF-8. Sixteen bytes at a time: plain ASCII, and characters of two to four
// bytes that are complete within the sixteen and well formed as the
// tokenizer's own test has them (shortest form, no surrogates, nothing above
// U+10FFFF, neither U+FFFE nor U+FFFF). Fewer than sixteen bytes before the
// end are taken one ASCII byte at a time.
struct Utf8PlainRuns
#if !defined(__SSE2__)
    : NoTagBlocks
#endif
{
  static constexpr bool kPasses = true;
  template <char A, char B, char C, char D, char E>
  static constexpr bool PlainAscii(unsigned char b) {
    return ((b >= 0x20 && b < 0x80) || b == '\t') && b != A && b != B && b != C && b != D &&
           b != E;
  }

  // PlainAscii as a table, for the short runs where a block costs more.
  struct ByteTable {
    bool v[256];  // the byte is plain
  };
  template <char A, char B, char C, char D, char E>
  static constexpr ByteTable MakePlainTable() {
    ByteTable t{};
    for (int b = 0; b < 256; ++b) t.v[b] = PlainAscii<A, B, C, D, E>(static_cast<unsigned char>(b));
    return t;
  }
  template <char A, char B, char C, char D, char E>
  static constexpr ByteTable kPlainTable = MakePlainTable<A, B, C, D, E>();

  // Names and attribute values are mostly shorter than a block: their first
  // sixteen bytes are taken one at a time through a table, and only a run
  // that goes on past them is passed a block at a time.
  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *end) {
    const char *stop = end - p > 16 ? p + 16 : end;
    p = SkipInTable(kPlainTable<A, B, C, D, E>.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLong<A, B, C, D, E>(p, end);
  }

  // The bytes from p up to stop that the table passes, four to a round.
  static const char *SkipInTable(const bool *table, const char *p, const char *stop) {
    auto at = [&](int i) { return table[static_cast<unsigned char>(p[i])]; };
    for (; stop - p >= 4; p += 4) {
      if (!at(0)) return p;
      if (!at(1)) return p + 1;
      if (!at(2)) return p + 2;
      if (!at(3)) return p + 3;
    }
    while (p != stop && at(0)) ++p;
    return p;
  }

  // Out of line, so that the short runs do not set up the blocks' constants.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline]] static const char *SkipLong(const char *p, const char *end) {
    return Skip<A, B, C, D, E>(p, end);
  }

  // The first byte among the sixteen at p that is not plain ASCII, or p + 16
  // when all are; null when fewer than sixteen are left. Every byte before
  // the one given is plain, as Skip has it.
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *p, const char *end) {
#if defined(__SSE2__)
    if (end - p < 16) return nullptr;
    unsigned m = Mask(Doubt<A, B, C, D, E>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
    return p + (m ? __builtin_ctz(m) : 16);
#else
    (void)p;
    (void)end;
    return nullptr;
#endif
  }

#if defined(__SSE2__)
  static unsigned Mask(__m128i m) { return unsigned(_mm_movemask_epi8(m)); }
  static __m128i Bytes(int b) { return _mm_set1_epi8(char(b)); }

  // How many of the sixteen bytes at v are proven plain, given the bytes
  // that are not plain ASCII (`doubt`) and those from 0x80 up (`high`).
  static int ProvenPrefix(__m128i v, unsigned doubt, unsigned high) {
    unsigned ascii = doubt & ~high;
    if (!high) return __builtin_ctz(ascii);
    return ProvenCharacters(v, ascii, high);
  }

  // ProvenPrefix where there are bytes from 0x80 up.
  static int ProvenCharacters(__m128i v, unsigned ascii, unsigned high) {
    // Signed compares against thresholds from 0x80 up: every ASCII byte
    // passes them, so each mask is taken with `high`.
    auto atLeast = [&](int b) { return Mask(_mm_cmpgt_epi8(v, Bytes(b - 1))) & high; };
    unsigned lead = atLeast(0xC0);
    unsigned trail = high & ~lead;
    unsigned fromC2 = atLeast(0xC2), fromE0 = atLeast(0xE0);
    // Text of two-byte characters, the most common, needs no more tests.
    unsigned fromF0 = fromE0 ? atLeast(0xF0) : 0;
    unsigned fromF5 = fromF0 ? atLeast(0xF5) : 0;
    unsigned lead2 = fromC2 & ~fromE0;
    unsigned lead3 = fromE0 & ~fromF0;
    unsigned lead4 = fromF0 & ~fromF5;
    // Where a trail byte must stand, by the leads before it.
    unsigned wanted = (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | (lead4 << 1) | (lead4 << 2) |
                      (lead4 << 3);
    // C0, C1 and F5 up begin no character.
    unsigned bad = (lead & ~fromC2) | fromF5;
    if (fromE0) {
      // The values the length alone does not rule out, marked at a trail byte.
      unsigned below90 = Mask(_mm_cmplt_epi8(v, Bytes(0x90)));
      unsigned belowA0 = Mask(_mm_cmplt_epi8(v, Bytes(0xA0)));
      unsigned e0 = Mask(_mm_cmpeq_epi8(v, Bytes(0xE0)));
      unsigned ed = Mask(_mm_cmpeq_epi8(v, Bytes(0xED)));
      unsigned ef = Mask(_mm_cmpeq_epi8(v, Bytes(0xEF)));
      unsigned f0 = Mask(_mm_cmpeq_epi8(v, Bytes(0xF0)));
      unsigned f4 = Mask(_mm_cmpeq_epi8(v, Bytes(0xF4)));
      unsigned bf = Mask(_mm_cmpeq_epi8(v, Bytes(0xBF)));
      unsigned be = Mask(_mm_cmpeq_epi8(v, Bytes(0xBE)));
      bad |= ((e0 << 1) & belowA0) | ((ed << 1) & trail & ~belowA0) | ((f0 << 1) & below90) |
             ((f4 << 1) & trail & ~below90) | ((ef << 2) & (bf << 1) & (be | bf));
    }
    // Characters that the sixteen bytes cut off.
    unsigned cut = (lead2 & 0x8000) | (lead3 & 0xC000) | (lead4 & 0xE000);
    unsigned problem = ((trail ^ wanted) | bad | ascii | cut) & 0xFFFF;
    if (!problem) return 16;
    // The last character boundary at or before the first problem: every
    // byte before it belongs to a character proven whole and well formed.
    int first = __builtin_ctz(problem);
    unsigned boundaries = ~trail & ~wanted & ((2u << first) - 1);
    return boundaries ? 31 - __builtin_clz(boundaries) : 0;
  }
#endif

#if defined(__SSE2__)
  // The bytes of v that a body with stops A to E does not pass without a
  // look: controls (tab too when it is one of the stops), the stops, and
  // every byte from 0x80 up (negative as signed).
  template <char A, char B, char C, char D, char E>
  static __m128i Doubt(__m128i v) {
    constexpr bool kTabStops = A == '\t' || B == '\t' || C == '\t' || D == '\t' || E == '\t';
    __m128i doubt = _mm_cmplt_epi8(v, Bytes(0x20));
    if (!kTabStops) doubt = _mm_andnot_si128(_mm_cmpeq_epi8(v, Bytes('\t')), doubt);
    if (A != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(A)));
    if (B != A && B != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(B)));
    if (C != A && C != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(C)));
    if (D != A && D != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(D)));
    if (E != A && E != '\t') doubt = _mm_or_si128(doubt, _mm_cmpeq_epi8(v, Bytes(E)));
    return doubt;
  }
#endif

  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned m = Mask(Doubt<A, B, C, D, E>(v));
      if (!m) {
        p += 16;
        continue;
      }
      int n = ProvenPrefix(v, m, Mask(v));
      p += n;
      if (n < 16) return p;
    }
#endif
    while (p != end && PlainAscii<A, B, C, D, E>(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

#if defined(__SSE2__)
  static constexpr bool kTagBlocks = true;
  // TagBits of sixteen characters as bytes: from the UTF-8 text itself, or
  // from UTF-16 units narrowed so that none above 0xFF reads as ASCII.
  // The ASCII name characters among sixteen bytes, as AsciiNameLanes<1>
  // gives them, in fewer steps: a range takes one signed compare once adding
  // 0x80 - lo has moved [lo, hi] to the bottom of the signed bytes.
  static __m128i NameLanes(__m128i v) {
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, Bytes(0x20)), Bytes(0x80 - 'a')),
                                    Bytes(26 - 128));
    // "-", ".", "/", the digits and ":", less the "/".
    __m128i punct = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, Bytes('/')),
        _mm_cmplt_epi8(_mm_add_epi8(v, Bytes(0x80 - '-')), Bytes(':' - '-' + 1 - 128)));
    return _mm_or_si128(_mm_or_si128(letter, punct), _mm_cmpeq_epi8(v, Bytes('_')));
  }
  static void TagBlockBits(__m128i v, TagBits *b) {
    __m128i name = NameLanes(v);
    b->name = Mask(name);
    b->dq = ValueStops<'"'>(v);
    b->greater = Mask(_mm_cmpeq_epi8(v, Bytes('>'))) != 0;
  }
  // The units a value opened by the quote q cannot simply hold, and its end.
  template <char q>
  static unsigned ValueStops(__m128i v) {
    // Controls and, as negative bytes, everything from 0x80 up.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, Bytes(0x20)),
                                _mm_or_si128(_mm_cmpeq_epi8(v, Bytes('<')), _mm_cmpeq_epi8(v, Bytes('&'))));
    return Mask(_mm_or_si128(stop, _mm_cmpeq_epi8(v, Bytes(q))));
  }
  static void ReadTagBlock(const char *p, TagBits *b) {
    TagBlockBits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), b);
  }
  // TagBits::dq with "'" in place of '"', of the sixteen bytes at p.
  static unsigned ApostropheBits(const char *p) {
    return ValueStops<'\''>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  // The ASCII name characters among the sixteen bytes at p.
  static unsigned NameBits(const char *p) {
    return Mask(NameLanes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
  }
#endif

  static const char *SkipName(const char *p, const char *end) {
    const char *stop = end - p > 16 ? p + 16 : end;
    p = SkipInTable(kAsciiName.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLongName(p, end);
  }

  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned other = ~Mask(AsciiNameLanes<1>(v)) & 0xFFFF;
      if (other) return p + __builtin_ctz(other);
      p += 16;
    }
#endif
    while (p != end && kAsciiName.v[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }
};

// UTF-16, eight units at a time: units below 0x100 that are plain ASCII or
// Latin-1 (the table of units below 0x100 is the ISO-8859-1 one), and units
// above 0xFF that are neither surrogates nor U+FFFE/U+FFFF. A surrogate pair
// is left to the loop.
template <bool kBigEndian>
struct Utf16PlainRuns
#if !defined(__SSE2__)
    : NoTagBlocks
#endif
{
  static constexpr bool kPasses = true;

  // The unit at p if it is below 0x80, else 0x80.
  static unsigned AsciiUnit(const char *p) {
    unsigned lo = static_cast<unsigned char>(p[kBigEndian ? 1 : 0]);
    unsigned hi = static_cast<unsigned char>(p[kBigEndian ? 0 : 1]);
    return hi || lo >= 0x80 ? 0x80 : lo;
  }

  // The units from p up to stop that a table of ASCII passes, four to a
  // round; every unit from 0x80 up stops it.
  static const char *SkipInTable(const bool *table, const char *p, const char *stop) {
    auto at = [&](int i) {
      unsigned u = AsciiUnit(p + 2 * i);
      return u < 0x80 && table[u];
    };
    for (; stop - p >= 8; p += 8) {
      if (!at(0)) return p;
      if (!at(1)) return p + 2;
      if (!at(2)) return p + 4;
      if (!at(3)) return p + 6;
    }
    while (p != stop && at(0)) p += 2;
    return p;
  }

  // Sixteen units as bytes, each unit above 0xFF made 0 or 0xFF, neither of
  // which is ASCII.
#if defined(__SSE2__)
  static __m128i Narrowed(const char *p) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    if (kBigEndian) {
      a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
      b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
    }
    return _mm_packus_epi16(a, b);
  }
#endif

#if defined(__SSE2__)
  static constexpr bool kTagBlocks = true;
  // Sixteen units, 32 bytes.
  static void ReadTagBlock(const char *p, TagBits *b) { Utf8PlainRuns::TagBlockBits(Narrowed(p), b); }
  static unsigned ApostropheBits(const char *p) {
    return Utf8PlainRuns::ValueStops<'\''>(Narrowed(p));
  }
  // The ASCII name units among the sixteen units at p.
  static unsigned NameBits(const char *p) {
    return Utf8PlainRuns::Mask(Utf8PlainRuns::NameLanes(Narrowed(p)));
  }
#endif

  // As in UTF-8: the first sixteen units through a table, then blocks.
  template <char A, char B, char C, char D, char E>
  static const char *SkipShort(const char *p, const char *end) {
    const char *stop = end - p > 32 ? p + 32 : WholeEnd(p, end);
    p = SkipInTable(Utf8PlainRuns::kPlainTable<A, B, C, D, E>.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLong<A, B, C, D, E>(p, end);
  }

  template <char A, char B, char C, char D, char E>
  [[gnu::noinline]] static const char *SkipLong(const char *p, const char *end) {
    return Skip<A, B, C, D, E>(p, end);
  }

  // As in UTF-8, over the eight units of one block of Skip.
  template <char A, char B, char C, char D, char E>
  static const char *FirstBlockStop(const char *p, const char *end) {
#if defined(__SSE2__)
    if (end - p < 16) return nullptr;
    const char *q = Skip<A, B, C, D, E>(p, p + 16);
    return q;
#else
    (void)p;
    (void)end;
    return nullptr;
#endif
  }

  // end, less a last odd byte.
  static const char *WholeEnd(const char *p, const char *end) {
    return ((end - p) & 1) ? end - 1 : end;
  }
  template <char A, char B, char C, char D, char E>
  static const char *Skip(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      auto units = [](int u) { return _mm_set1_epi16(short(u)); };
      __m128i narrow = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFF00)), _mm_setzero_si128());
      // Below 0x100 the compares are of small non-negative numbers.
      __m128i control = _mm_and_si128(
          narrow, _mm_andnot_si128(_mm_cmpeq_epi16(v, units('\t')), _mm_cmplt_epi16(v, units(0x20))));
      __m128i doubt = _mm_or_si128(control, _mm_cmpeq_epi16(v, units(A)));
      if (B != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(B)));
      if (C != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(C)));
      if (D != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(D)));
      if (E != A) doubt = _mm_or_si128(doubt, _mm_cmpeq_epi16(v, units(E)));
      __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xF800)), units(0xD800));
      __m128i nonChar = _mm_cmpeq_epi16(_mm_or_si128(v, units(1)), units(0xFFFF));
      doubt = _mm_or_si128(doubt, _mm_or_si128(surrogate, nonChar));
      unsigned m = unsigned(_mm_movemask_epi8(doubt));
      if (!m) {
        p += 16;
        continue;
      }
      return p + __builtin_ctz(m);
    }
#endif
    (void)end;
    return p;
  }

  static const char *SkipName(const char *p, const char *end) {
    const char *stop = end - p > 32 ? p + 32 : WholeEnd(p, end);
    p = SkipInTable(kAsciiName.v, p, stop);
    if (p != stop || p == end) return p;
    return SkipLongName(p, end);
  }

  [[gnu::noinline]] static const char *SkipLongName(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      unsigned other = ~unsigned(_mm_movemask_epi8(AsciiNameLanes<2>(v))) & 0xFFFF;
      if (other) return p + __builtin_ctz(other);
      p += 16;
    }
#endif
    (void)end;
    return p;
  }
};

// The policy of each family.
template <class F>
struct PlainRunsOf {
  using Type = NoPlainRuns;
};
template <>
struct PlainRunsOf<Utf8Family> {
  using Type = Utf8PlainRuns;
};
template <bool kBigEndian>
struct PlainRunsOf<Utf16Family<kBigEndian>> {
  using Type = Utf16PlainRuns<kBigEndian>;
};

}  // namespace sprax

#endif
