// The plain-run policies of AVX2: thirty-two bytes a block, for UTF-8 and
// for UTF-16 (sixteen units). The build targets baseline x86-64, so every
// function here that uses the wider registers carries its own target
// attribute and is entered only when the processor has them (the choice is
// encodings.cpp's). Those functions cannot be inlined into the baseline
// bodies that call them: each long run costs one direct call (and a UTF-8
// run with bytes from 0x80 up a jump more), while the short runs
// (FirstBlockStop) and the element names of tags stay with SSE2, whose
// sixteen-unit blocks they are shaped for and which inline. A start tag's
// attribute window (TagBlocks) is one call (ReadTagWindow), which classifies
// its blocks two at a time. Answers are exactly those of the SSE2 policies;
// in UTF-8 both pass every run to its end, which the reference
// (plain_runs.h) shows.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_AVX2_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_AVX2_H

#include <cstdint>

#include "tokenizer/helpers.h"
#include "tokenizer/plain_runs_sse2.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#define SPRAX_AVX2 gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")

namespace sprax {

// The tag classification (Avx2Bytes::TagWindowOf) by nibbles: a byte's
// high nibble picks bits from kRowHighBits and its low nibble from
// kRowNameLow and kRowStopLow; the byte is an ASCII name character where
// the first pair shares a bit, and a dq stop (Sse2Bytes::ValueStops<'"'>:
// controls, "<", "&", '"' and every byte from 0x80 up) where the second
// does. The name lookup takes the byte itself as its index, so that every
// byte from 0x80 up finds 0 there; the stop lookup takes its low nibble.
// Three compares and an add each for the two ranges, as it was, cost more.
namespace tag_nibbles {
// Bits of the high nibble's entry: one for each high nibble that holds
// name characters (4 and 6 hold the same ones, 0x41-0x4F and 0x61-0x6F),
// one for the nibbles where every byte is a stop (0, 1 and 8 up), one each
// for the stops among 0x20-0x3F.
constexpr uint8_t kName2 = 1 << 0, kName3 = 1 << 1, kName46 = 1 << 2, kName5 = 1 << 3,
                  kName7 = 1 << 4, kAllStop = 1 << 5, kStop2 = 1 << 6, kStop3 = 1 << 7;
constexpr uint8_t kNameBits = kName2 | kName3 | kName46 | kName5 | kName7;
constexpr uint8_t HighBits(int h) {
  constexpr uint8_t kByHigh[8] = {kAllStop, kAllStop, kName2 | kStop2, kName3 | kStop3,
                                  kName46,  kName5,   kName46,         kName7};
  return h < 8 ? kByHigh[h] : kAllStop;
}
constexpr bool IsTagStop(int b) {
  return b < 0x20 || b >= 0x80 || b == '<' || b == '&' || b == '"';
}
constexpr uint8_t NameLow(int l) {
  uint8_t bits = 0;
  for (int h = 2; h < 8; ++h)
    if (IsAsciiNameChar(h << 4 | l)) bits |= HighBits(h) & kNameBits;
  return bits;
}
constexpr uint8_t StopLow(int l) {
  uint8_t bits = kAllStop;
  if (IsTagStop(0x20 | l)) bits |= kStop2;
  if (IsTagStop(0x30 | l)) bits |= kStop3;
  return bits;
}
// Every byte, classified so, is what it should be.
constexpr bool Exact() {
  for (int b = 0; b < 256; ++b) {
    int h = b >> 4, l = b & 15;
    bool name = b < 0x80 && (NameLow(l) & HighBits(h));
    bool stop = (StopLow(l) & HighBits(h)) != 0;
    if (name != IsAsciiNameChar(b) || stop != IsTagStop(b)) return false;
  }
  return true;
}
static_assert(Exact());
}  // namespace tag_nibbles

// The rows the tag classification reads, thirty-two bytes each: the
// compares take them from memory, where GCC would otherwise build each
// from a register at every call.
struct alignas(32) TagRow {
  char b[32];
};
// A table of sixteen, by nibble, twice; or one byte repeated.
template <class Fn>
constexpr TagRow TagTableRow(Fn byNibble) {
  TagRow r{};
  for (int i = 0; i < 32; ++i) r.b[i] = char(byNibble(i % 16));
  return r;
}
constexpr TagRow TagRowOf(int c) {
  return TagTableRow([c](int) { return c; });
}
enum TagRowIndex {
  kRowHighBits,
  kRowNameLow,
  kRowStopLow,
  kRowNibble,
  kRowSignOfAny,
  kRowGreater,
  kRows
};
inline constexpr TagRow kTagRows[kRows] = {
    TagTableRow([](int h) { return int(tag_nibbles::HighBits(h)); }),
    TagTableRow([](int l) { return int(tag_nibbles::NameLow(l)); }),
    TagTableRow([](int l) { return int(tag_nibbles::StopLow(l)); }),
    TagRowOf(0x0F),
    // Added with unsigned saturation: any bit but the sign's gives the sign.
    TagRowOf(0x7F),
    TagRowOf('>'),
};

// Compares over thirty-two bytes. No lambdas: GCC gives a lambda the
// baseline target whatever its enclosing function has.
struct Avx2Bytes {
  [[SPRAX_AVX2]] static uint32_t Mask(__m256i m) { return uint32_t(_mm256_movemask_epi8(m)); }
  [[SPRAX_AVX2]] static __m256i Bytes(int b) { return _mm256_set1_epi8(char(b)); }
  [[SPRAX_AVX2]] static __m256i Units(int u) { return _mm256_set1_epi16(short(u)); }
  [[SPRAX_AVX2]] static __m256i Load(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  // Bytes of v at least b, for b from 0x80 up: signed, so no ASCII byte is.
  [[SPRAX_AVX2]] static uint32_t AtLeast(__m256i v, int b) {
    return Mask(_mm256_cmpgt_epi8(v, Bytes(b - 1)));
  }
  [[SPRAX_AVX2]] static uint32_t Equal(__m256i v, int b) {
    return Mask(_mm256_cmpeq_epi8(v, Bytes(b)));
  }
  // The ASCII name characters, as Sse2Bytes::NameLanes has them.
  [[SPRAX_AVX2]] static __m256i NameLanes(__m256i v) {
    __m256i letter = _mm256_cmpgt_epi8(
        Bytes(26 - 128), _mm256_add_epi8(_mm256_or_si256(v, Bytes(0x20)), Bytes(0x80 - 'a')));
    __m256i punct = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(v, Bytes('/')),
        _mm256_cmpgt_epi8(Bytes(':' - '-' + 1 - 128), _mm256_add_epi8(v, Bytes(0x80 - '-'))));
    return _mm256_or_si256(_mm256_or_si256(letter, punct), _mm256_cmpeq_epi8(v, Bytes('_')));
  }
  [[SPRAX_AVX2]] static __m256i Swapped(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
  }

  // The masks of up to four sixteen-unit blocks of a start tag, as
  // TagBlocks::FillWindow gathers them from ReadTagBlock: one call for the
  // whole window, whose blocks are classified two at a time, in place of
  // four inlined SSE2 classifications. Block gives the 32 units at a block
  // pair as bytes, Half the sixteen of a single block.
  // The rows where GCC cannot see their values, so that it reads them.
  static const TagRow *TagRows() {
    const TagRow *rows = kTagRows;
    asm("" : "+r"(rows));
    return rows;
  }
  [[SPRAX_AVX2]] static __m256i Row32(const TagRow *rows, int i) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(rows[i].b));
  }
  [[SPRAX_AVX2]] static __m128i Row16(const TagRow *rows, int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(rows[i].b));
  }
  // NameLanes and the dq stops (Sse2Bytes::TagBlockBits) over 32 bytes and
  // over 16, from the rows, by nibbles (tag_nibbles): the lanes of each
  // have the sign bit set where the byte is one.
  struct TagLanes {
    __m256i name, stop;
  };
  [[SPRAX_AVX2]] static TagLanes TagLanesOf(__m256i v, const TagRow *rows) {
    __m256i nibble = Row32(rows, kRowNibble), sign = Row32(rows, kRowSignOfAny);
    __m256i high = _mm256_shuffle_epi8(Row32(rows, kRowHighBits),
                                       _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    __m256i name = _mm256_and_si256(_mm256_shuffle_epi8(Row32(rows, kRowNameLow), v), high);
    __m256i stop = _mm256_and_si256(
        _mm256_shuffle_epi8(Row32(rows, kRowStopLow), _mm256_and_si256(v, nibble)), high);
    return {_mm256_adds_epu8(name, sign), _mm256_adds_epu8(stop, sign)};
  }
  struct TagLanes16 {
    __m128i name, stop;
  };
  [[SPRAX_AVX2]] static TagLanes16 TagLanesOf16(__m128i v, const TagRow *rows) {
    __m128i nibble = Row16(rows, kRowNibble), sign = Row16(rows, kRowSignOfAny);
    __m128i high =
        _mm_shuffle_epi8(Row16(rows, kRowHighBits), _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    __m128i name = _mm_and_si128(_mm_shuffle_epi8(Row16(rows, kRowNameLow), v), high);
    __m128i stop =
        _mm_and_si128(_mm_shuffle_epi8(Row16(rows, kRowStopLow), _mm_and_si128(v, nibble)), high);
    return {_mm_adds_epu8(name, sign), _mm_adds_epu8(stop, sign)};
  }

  template <class Block, class Half>
  [[SPRAX_AVX2]] static TagWindowMasks TagWindowOf(const char *p, long blocks, bool toGreater,
                                                   int unit, Block block, Half half) {
    const TagRow *rows = TagRows();
    if (blocks < 2) {
      TagLanes16 t = TagLanesOf16(half(p), rows);
      return {uint64_t(_mm_movemask_epi8(t.name)), uint64_t(_mm_movemask_epi8(t.stop)), 1};
    }
    __m256i v = block(p);
    TagLanes t = TagLanesOf(v, rows);
    uint64_t name = Mask(t.name), dq = Mask(t.stop);
    uint32_t greater = toGreater ? Mask(_mm256_cmpeq_epi8(v, Row32(rows, kRowGreater))) : 0;
    // A block with a ">" ends the window.
    if (greater & 0xFFFF) return {name & 0xFFFF, dq & 0xFFFF, 1};
    if (greater || blocks == 2) return {name, dq, 2};
    if (blocks == 3) {
      rows = TagRows();
      TagLanes16 u = TagLanesOf16(half(p + 32 * unit), rows);
      return {name | uint64_t(_mm_movemask_epi8(u.name)) << 32,
              dq | uint64_t(_mm_movemask_epi8(u.stop)) << 32, 3};
    }
    // Read the rows again rather than keep them in registers for a block
    // pair that most tags never reach.
    rows = TagRows();
    v = block(p + 32 * unit);
    t = TagLanesOf(v, rows);
    uint64_t name2 = Mask(t.name), dq2 = Mask(t.stop);
    greater = toGreater ? Mask(_mm256_cmpeq_epi8(v, Row32(rows, kRowGreater))) : 0;
    if (greater & 0xFFFF) return {name | (name2 & 0xFFFF) << 32, dq | (dq2 & 0xFFFF) << 32, 3};
    return {name | name2 << 32, dq | dq2 << 32, 4};
  }
};

// What the wide UTF-8 policies share: the tables of a check of whole blocks
// by nibble lookups (byte shuffles), after the published way of validating
// UTF-8 in less than an instruction a byte, and the place a run ends once a
// block shows where its first doubtful byte is.
//
// Every byte j is checked against the three before it, which the block
// before (or, at a run's start, ASCII) supplies, so a character that crosses
// from one block into the next costs nothing. Three lookups, on the high and
// low nibbles of byte j - 1 and the high nibble of byte j, give the classes
// of error that pair can show; they have a class in common only where the
// pair is wrong.
// Sixty-four bytes, a block of either width: a table of sixteen repeated,
// or one byte repeated.
struct alignas(64) ByteRow {
  uint8_t v[64];
};
constexpr ByteRow RepeatedRow(const uint8_t (&t)[16]) {
  ByteRow r{};
  for (int i = 0; i < 64; ++i) r.v[i] = t[i % 16];
  return r;
}

struct Utf8Nibbles {
  using Row = ByteRow;
  static constexpr uint8_t kTooShort = 1 << 0;      // a lead, then no continuation
  static constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
  static constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
  static constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, or a lead from F5
  static constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
  static constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation
  static constexpr uint8_t kTooLarge1000 = 1 << 6;  // from F5, then 80..8F
  static constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
  static constexpr uint8_t kTwoConts = 1 << 7;      // two continuations
  // The classes that the low nibble of byte j - 1 never rules out.
  static constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

  static constexpr uint8_t kC3 = kCarry | kTooLarge | kTooLarge1000;
  static constexpr uint8_t kConts8 =
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
  static constexpr uint8_t kConts9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
  static constexpr uint8_t kContsAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  // By the high nibble of byte j - 1.
  static constexpr uint8_t kPrevHighNibble[16] = {
      kTooLong,
      kTooLong,
      kTooLong,
      kTooLong,
      kTooLong,
      kTooLong,
      kTooLong,
      kTooLong,
      kTwoConts,
      kTwoConts,
      kTwoConts,
      kTwoConts,
      kTooShort | kOverlong2,
      kTooShort,
      kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  // By the low nibble of byte j - 1.
  static constexpr uint8_t kPrevLowNibble[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                 kCarry | kOverlong2,
                                                 kCarry,
                                                 kCarry,
                                                 kCarry | kTooLarge,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3,
                                                 kC3 | kSurrogate,
                                                 kC3,
                                                 kC3};
  // By the high nibble of byte j.
  static constexpr uint8_t kHighNibble[16] = {
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kConts8,   kConts9,   kContsAB,  kContsAB,  kTooShort, kTooShort, kTooShort, kTooShort};
  static constexpr Row kPrevHigh = RepeatedRow(kPrevHighNibble);
  static constexpr Row kPrevLow = RepeatedRow(kPrevLowNibble);
  static constexpr Row kHigh = RepeatedRow(kHighNibble);

  // The ASCII bytes that a body with stops A to E does not pass, by nibbles:
  // byte b is one where low[b & 15] and high[b >> 4] share a bit (a bit for
  // each high nibble). In highOrUtf8 every byte from 0x80 up is one too
  // (every entry of low has the bit of the controls 0x10 to 0x1F).
  struct Stops {
    Row low, high, highOrUtf8;
  };
  template <char A, char B, char C, char D, char E>
  static constexpr Stops MakeStops() {
    static_assert(((A | B | C | D | E) & 0x80) == 0, "the stops are ASCII");
    uint8_t low[16] = {}, high[16] = {}, highOrUtf8[16] = {};
    for (int b = 0; b < 0x80; ++b)
      if (!Utf8Bytes::PlainAscii<A, B, C, D, E>(static_cast<unsigned char>(b)))
        low[b & 15] |= uint8_t(1 << (b >> 4));
    for (int h = 0; h < 16; ++h) {
      high[h] = h < 8 ? uint8_t(1 << h) : 0;
      highOrUtf8[h] = h < 8 ? uint8_t(1 << h) : 0xFF;
    }
    return {RepeatedRow(low), RepeatedRow(high), RepeatedRow(highOrUtf8)};
  }
  template <char A, char B, char C, char D, char E>
  static constexpr Stops kStops = MakeStops<A, B, C, D, E>();

  // Where a run from p ends, given the first byte e that a block check
  // flagged: everything before e is plain (no check flags a byte whose
  // character and the ones before it are plain). A byte is flagged at the
  // start of its character when it is an ASCII stop or a stray
  // continuation, and otherwise one to three bytes after a lead, at the
  // first byte that shows the character wrong (a byte that is no
  // continuation, the zero after the text's end, or a continuation of a
  // value that is not allowed). So the run ends at the lead just before e
  // when e falls within that lead's length, else at e. Bytes before p count
  // as ASCII, as the checks have them.
  static const char *RunEnd(const char *p, const char *e) {
    for (int k = 1; k <= 3 && e - k >= p; ++k) {
      unsigned b = static_cast<unsigned char>(e[-k]);
      if (Utf8IsTrail(static_cast<unsigned char>(b))) continue;
      return Utf8MayTake(b, k) ? e - k : e;
    }
    return e;
  }
};

// Bytes repeated over 64, for the checks of Utf8Nibbles. These live in
// plain_runs_splats.cpp, out of sight: a repeated byte that the compiler
// can see it builds in a register at every call, three instructions each
// (and spills), where one it cannot see is read as an operand for nothing.
struct Utf8Splats {
  ByteRow nibble;  // 0x0F
  ByteRow third;   // 0xE0 - 0x80: from a lead of three bytes on, with saturation
  ByteRow fourth;  // 0xF0 - 0x80: the same for four
  ByteRow top;     // 0x80
  ByteRow ef, bf, one;
};
extern const Utf8Splats kUtf8Splats;
// kUtf8Splats where GCC cannot see that it is the same at every block, so
// that a loop reads the rows as operands rather than load them all before
// it, where they take registers that the loop then spills to the stack.
inline const Utf8Splats *HiddenSplats() {
  const Utf8Splats *s = &kUtf8Splats;
  asm("" : "+r"(s));
  return s;
}

// UTF-8, thirty-two bytes at a time. Plain ASCII blocks take one test by
// nibbles; from the first block with a byte from 0x80 up the run goes on
// under the check of Utf8Nibbles, to its exact end: the last bytes, fewer
// than a block, are copied into a block of zeros, which stop every run.
struct Utf8PlainRunsAvx2 : Utf8PlainRunsSse2, Avx2Bytes {
  using Avx2Bytes::Bytes;
  using Avx2Bytes::Mask;
  using Avx2Bytes::NameLanes;
  using Utf8PlainRunsSse2::ApostropheBits;
  using Utf8PlainRunsSse2::FirstBlockStop;
  using Utf8PlainRunsSse2::NameBits;
  using Utf8PlainRunsSse2::ReadTagBlock;
  using N = Utf8Nibbles;

  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX2, gnu::noinline]] static void ReadTagWindow(const char *p, long blocks,
                                                          bool toGreater, TagWindowBits *w) {
    ReadTagWindowHere(p, blocks, toGreater, w);
  }
  [[SPRAX_AVX2]] static inline void ReadTagWindowHere(const char *p, long blocks, bool toGreater,
                                                      TagWindowBits *w) {
    TagWindowMasks m = TagWindowOf(p, blocks, toGreater, 1, Loaded, LoadedHalf);
    *w = {~m.name, m.dq, m.blocks * 16};
  }
  // The name bits of the sixteen bytes at p (NameBits) by the nibble
  // tables, for the start-tag reader of this target.
  [[SPRAX_AVX2]] static inline unsigned NameBitsHere(const char *p) {
    return unsigned(_mm_movemask_epi8(
        TagLanesOf16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), TagRows()).name));
  }
  // The start-tag reader (Scan::StartTag, Scan::StartTagAfterName) in this
  // target, with the element name's block and the window read inline.
  static constexpr bool kTargetedTagReader = true;
  template <class S, class P>
  [[SPRAX_AVX2, gnu::noinline]] static int StartTag(const Encoding *enc, P p, P end, P *out,
                                                    ScanResume *resume, AttributeSink *sink) {
    return S::template StartTagHere<true>(enc, p, end, out, resume, sink);
  }
  template <class S, class P, class Rec>
  [[SPRAX_AVX2, gnu::noinline]] static int StartTagAfterName(const Encoding *enc, P p, P q, P end,
                                                             P *out, const Rec &rec) {
    return S::template StartTagAfterNameHere<true>(enc, p, q, end, out, rec);
  }
  [[SPRAX_AVX2]] static __m256i Loaded(const char *p) { return Load(p); }
  [[SPRAX_AVX2]] static __m128i LoadedHalf(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }

  [[SPRAX_AVX2]] static __m256i Row(const ByteRow &r) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(r.v));
  }
  [[SPRAX_AVX2]] static __m256i HighNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), Row(kUtf8Splats.nibble));
  }
  [[SPRAX_AVX2]] static __m256i LowNibbles(__m256i v) {
    return _mm256_and_si256(v, Row(kUtf8Splats.nibble));
  }
  [[SPRAX_AVX2]] static __m256i Lookup(__m256i table, __m256i index) {
    return _mm256_shuffle_epi8(table, index);
  }
  // The bytes of v that are not zero.
  [[SPRAX_AVX2]] static uint32_t NonZero(__m256i v) {
    return ~Mask(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
  }
  // The 32 bytes before q, as the check takes them: the block before where
  // there is one after p, which was proven plain ASCII or checked; else
  // zeros, which answer as ASCII does.
  [[SPRAX_AVX2]] static __m256i Before(const char *p, const char *q) {
    return q - p >= 32 ? Load(q - 32) : _mm256_setzero_si256();
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX2]] static const char *Skip(const char *p, const char *end) {
    constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
    const char *q = p;
    if (end - q < 32) return q == end ? q : LastBlockEnd<A, B, C, D, E>(p, q, end);
    // Runs that start at a byte from 0x80 up go to the check at once, at
    // an entry that knows a block is left and nothing lies before it.
    if (static_cast<signed char>(*q) < 0) return Utf8Run<A, B, C, D, E, true>(q, q, end);
    __m256i low = Row(kStops.low), high = Row(kStops.highOrUtf8);
    for (; end - q >= 32; q += 32) {
      __m256i v = Load(q);
      __m256i lo = Lookup(low, LowNibbles(v)), hi = Lookup(high, HighNibbles(v));
      if (_mm256_testz_si256(lo, hi)) continue;
      if (!Mask(v)) return q + __builtin_ctz(NonZero(_mm256_and_si256(lo, hi)));
      break;
    }
    return Utf8Run<A, B, C, D, E>(p, q, end);
  }

  // The record's textRun (tokenizer.h): Skip with the stops of character
  // data, which passes every run to its end.
  [[SPRAX_AVX2]] static const char *ContentText(const Encoding *, const char *p, const char *end) {
    return Skip<'<', '&', ']', '<', '<'>(p, end);
  }

  // The check of the block v, given the bytes one, two and three before
  // each of its bytes: `wrong` is not zero at the bytes where it fails, and
  // `ef` at those that an EF two bytes back might make U+FFFE or U+FFFF,
  // which Exact looks at; `utf8` is the part of `wrong` that the
  // characters give, without the stops.
  struct Checked {
    __m256i wrong, ef, prev1, utf8;
  };
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX2]] static inline Checked Check(
      __m256i prev1, __m256i prev2, __m256i prev3, __m256i v, const Utf8Splats &s = kUtf8Splats) {
    constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
    __m256i high = HighNibbles(v);
    __m256i pair = _mm256_and_si256(_mm256_and_si256(Lookup(Row(N::kPrevHigh), HighNibbles(prev1)),
                                                     Lookup(Row(N::kPrevLow), LowNibbles(prev1))),
                                    Lookup(Row(N::kHigh), high));
    __m256i within = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, Row(s.third)),
                                                      _mm256_subs_epu8(prev3, Row(s.fourth))),
                                      Row(s.top));
    // Indexed by v itself, the low table gives nothing from 0x80 up.
    __m256i stop = _mm256_and_si256(Lookup(Row(kStops.low), v), Lookup(Row(kStops.high), high));
    __m256i utf8 = _mm256_xor_si256(pair, within);
    return {_mm256_or_si256(utf8, stop), _mm256_cmpeq_epi8(prev2, Row(s.ef)), prev1, utf8};
  }
  // Check of v after the 32 bytes prev, which are in no memory before it.
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX2]] static inline Checked CheckAfter(
      __m256i prev, __m256i v, const Utf8Splats &s = kUtf8Splats) {
    __m256i across = _mm256_permute2x128_si256(prev, v, 0x21);
    return Check<A, B, C, D, E>(_mm256_alignr_epi8(v, across, 15),
                                _mm256_alignr_epi8(v, across, 14),
                                _mm256_alignr_epi8(v, across, 13), v, s);
  }
  // An EF is rare enough to send the block to Exact without a closer look.
  [[gnu::always_inline, SPRAX_AVX2]] static inline bool Doubtful(const Checked &c) {
    __m256i doubt = _mm256_or_si256(c.wrong, c.ef);
    return !_mm256_testz_si256(doubt, doubt);
  }
  // The bytes of the block v where the check fails, U+FFFE and U+FFFF
  // (EF BF BE, EF BF BF) included.
  [[gnu::always_inline, SPRAX_AVX2]] static inline uint32_t Exact(const Checked &c, __m256i v) {
    uint32_t m = NonZero(c.wrong);
    if (_mm256_testz_si256(c.ef, c.ef)) return m;
    __m256i nonChar = _mm256_and_si256(
        c.ef, _mm256_cmpeq_epi8(_mm256_and_si256(c.prev1, _mm256_or_si256(v, Row(kUtf8Splats.one))),
                                Row(kUtf8Splats.bf)));
    return m | NonZero(nonChar);
  }
  // The end of the run from p at a doubtful block v at q.
  template <char A, char B, char C, char D, char E>
  [[gnu::always_inline, SPRAX_AVX2]] static inline const char *DoubtfulEnd(
      const char *p, const char *q, const char *end, const Checked &c, __m256i v) {
    if (uint32_t m = Exact(c, v)) {
      int at = __builtin_ctz(m);
      // A byte flagged for its stop alone, where the characters show
      // nothing wrong, ends the run where it lies: no character before it
      // is cut off there, which is what RunEnd would look back for.
      if ((NonZero(c.wrong) & ~NonZero(c.utf8)) >> at & 1) return q + at;
      return N::RunEnd(p, q + at);
    }
    // Only an EF that begins no U+FFFE or U+FFFF: the run goes on.
    return Utf8RunOn<A, B, C, D, E>(p, q + 32, end);
  }

  // The run from p on from q, a character boundary, by the check of
  // Utf8Nibbles.
  // With kAtStart, q is p and a whole block is left there (Skip's tests).
  template <char A, char B, char C, char D, char E, bool kAtStart = false>
  [[gnu::noinline, SPRAX_AVX2]] static const char *Utf8Run(const char *p, const char *q,
                                                           const char *end) {
    if (!kAtStart && end - q < 32) return LastBlockEnd<A, B, C, D, E>(p, q, end);
    // Below `limit` a whole block is left.
    const char *const limit = end - 31;
    // Each block is checked after the one before it, which stays in its
    // register: the first and every later block take the same path, so the
    // check's constants are loaded once.
    __m256i prev = kAtStart ? _mm256_setzero_si256() : Before(p, q);
    for (;;) {
      __m256i v = Load(q);
      Checked c = CheckAfter<A, B, C, D, E>(prev, v, *HiddenSplats());
      if (Doubtful(c)) return DoubtfulEnd<A, B, C, D, E>(p, q, end, c, v);
      q += 32;
      if (q >= limit) return LastBlockEnd<A, B, C, D, E>(p, q, end);
      prev = v;
    }
  }
  // Utf8Run again after an EF, out of the loop so that its constants stay
  // out of the loop too.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline, SPRAX_AVX2]] static const char *Utf8RunOn(const char *p, const char *q,
                                                             const char *end) {
    return Utf8Run<A, B, C, D, E>(p, q, end);
  }

  // The bytes from q to the end, fewer than a block. Out of line, as it
  // needs room on the stack: most runs end before the text does, but the
  // texts of entities are short. Where the run has three bytes before the block
  // that ends at the end, that block is checked where it lies (its bytes
  // before q were proven, and so show nothing), and the end itself ends
  // the run unless it cuts a character off; else the bytes are copied into
  // a block of zeros, the first of which ends the run if nothing before
  // does, and a short run of ASCII needs only its stops.
  template <char A, char B, char C, char D, char E>
  [[gnu::noinline, SPRAX_AVX2]] static const char *LastBlockEnd(const char *p, const char *q,
                                                                const char *end) {
    constexpr const N::Stops &kStops = N::kStops<A, B, C, D, E>;
    if (end - p >= 35) {
      const char *b = end - 32;
      __m256i v = Load(b);
      uint32_t m = Exact(Check<A, B, C, D, E>(Load(b - 1), Load(b - 2), Load(b - 3), v), v);
      return N::RunEnd(p, m ? b + __builtin_ctz(m) : end);
    }
    // Unaligned, so that it needs no frame of its own.
    char bytes[32] = {};
    CopyShort(bytes, q, size_t(end - q));
    __m256i v = Load(bytes);
    if (q == p && !Mask(v))
      return q + __builtin_ctz(NonZero(_mm256_and_si256(Lookup(Row(kStops.low), v),
                                                        Lookup(Row(kStops.high), HighNibbles(v)))));
    return N::RunEnd(p, q + __builtin_ctz(Exact(CheckAfter<A, B, C, D, E>(Before(p, q), v), v)));
  }

  [[gnu::noinline, SPRAX_AVX2]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 32) {
      uint32_t other = ~Mask(NameLanes(Load(p)));
      if (other) return p + __builtin_ctz(other);
      p += 32;
    }
    return Utf8PlainRunsSse2::SkipLongName(p, end);
  }

  // The UnitBlock of the 64 bytes at p, as Helpers::ReadUnitBlock gives it;
  // false where only the sequential count is right.
  [[SPRAX_AVX2]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    __m256i v0 = Load(p), v1 = Load(p + 32);
    auto both = [](uint32_t lo, uint32_t hi) { return uint64_t(lo) | uint64_t(hi) << 32; };
    b->lf = both(Equal(v0, '\n'), Equal(v1, '\n'));
    b->cr = crBreaks ? both(Equal(v0, '\r'), Equal(v1, '\r')) : 0;
    b->inner = 0;
    b->carry = 0;
    uint64_t high = both(Mask(v0), Mask(v1));
    if (!high) return true;
    uint64_t lead = both(AtLeast(v0, 0xC0), AtLeast(v1, 0xC0)) & high;
    if (!lead) return true;
    uint64_t lead34 = both(AtLeast(v0, 0xE0), AtLeast(v1, 0xE0)) & high, lead4 = 0;
    if (lead34) {
      lead4 = both(AtLeast(v0, 0xF0), AtLeast(v1, 0xF0)) & high;
      if (lead4) {
        uint64_t fromF5 = both(AtLeast(v0, 0xF5), AtLeast(v1, 0xF5)) & high;
        lead &= ~fromF5;
        lead34 &= ~fromF5;
        lead4 &= ~fromF5;
      }
    }
    return TakeUtf8Leads(lead, lead34, lead4, b);
  }
};

// UTF-16, sixteen units at a time, as Utf16PlainRunsSse2.
template <bool kBigEndian>
struct Utf16PlainRunsAvx2 : Utf16PlainRunsSse2<kBigEndian>, Avx2Bytes {
  using Sse2 = Utf16PlainRunsSse2<kBigEndian>;
  using Avx2Bytes::Mask;
  using Avx2Bytes::Units;
  using Sse2::ApostropheBits;
  using Sse2::FirstBlockStop;
  using Sse2::NameBits;
  using Sse2::ReadTagBlock;

  [[SPRAX_AVX2]] static __m256i LoadUnits(const char *p) {
    __m256i v = Load(p);
    return kBigEndian ? Swapped(v) : v;
  }

  // Thirty-two units as bytes, as Sse2::Narrowed makes sixteen.
  [[SPRAX_AVX2]] static __m256i NarrowedPair(const char *p) {
    __m256i packed = _mm256_packus_epi16(LoadUnits(p), LoadUnits(p + 32));
    return _mm256_permute4x64_epi64(packed, 0xD8);
  }
  [[SPRAX_AVX2]] static __m128i NarrowedHalf(const char *p) { return Sse2::Narrowed(p); }

  static constexpr bool kTagWindow = true;
  [[SPRAX_AVX2, gnu::noinline]] static TagWindowMasks ReadTagWindow(const char *p, long blocks,
                                                                    bool toGreater) {
    return TagWindowOf(p, blocks, toGreater, 2, NarrowedPair, NarrowedHalf);
  }

  template <char A, char B, char C, char D, char E>
  [[SPRAX_AVX2]] static const char *Skip(const char *p, const char *end) {
    while (end - p >= 32) {
      __m256i v = LoadUnits(p);
      __m256i narrow =
          _mm256_cmpeq_epi16(_mm256_and_si256(v, Units(0xFF00)), _mm256_setzero_si256());
      __m256i control =
          _mm256_and_si256(narrow, _mm256_andnot_si256(_mm256_cmpeq_epi16(v, Units('\t')),
                                                       _mm256_cmpgt_epi16(Units(0x20), v)));
      __m256i doubt = _mm256_or_si256(control, _mm256_cmpeq_epi16(v, Units(A)));
      if (B != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(B)));
      if (C != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(C)));
      if (D != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(D)));
      if (E != A) doubt = _mm256_or_si256(doubt, _mm256_cmpeq_epi16(v, Units(E)));
      __m256i surrogate = _mm256_cmpeq_epi16(_mm256_and_si256(v, Units(0xF800)), Units(0xD800));
      __m256i nonChar = _mm256_cmpeq_epi16(_mm256_or_si256(v, Units(1)), Units(0xFFFF));
      doubt = _mm256_or_si256(doubt, _mm256_or_si256(surrogate, nonChar));
      uint32_t m = Mask(doubt);
      if (!m) {
        p += 32;
        continue;
      }
      return p + __builtin_ctz(m);
    }
    return Sse2::template Skip<A, B, C, D, E>(p, end);
  }

  // The ASCII name units, as Sse2Bytes::AsciiNameLanes<2>.
  [[SPRAX_AVX2]] static __m256i NameUnits(__m256i v) {
    __m256i lower = _mm256_or_si256(v, Units(0x20));
    __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi16(lower, Units('a' - 1)),
                                      _mm256_cmpgt_epi16(Units('z' + 1), lower));
    __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi16(v, Units('0' - 1)),
                                     _mm256_cmpgt_epi16(Units('9' + 1), v));
    __m256i punct = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(v, Units('-')), _mm256_cmpeq_epi16(v, Units('.'))),
        _mm256_or_si256(_mm256_cmpeq_epi16(v, Units('_')), _mm256_cmpeq_epi16(v, Units(':'))));
    return _mm256_or_si256(_mm256_or_si256(letter, digit), punct);
  }

  [[gnu::noinline, SPRAX_AVX2]] static const char *SkipLongName(const char *p, const char *end) {
    while (end - p >= 32) {
      uint32_t other = ~Mask(NameUnits(LoadUnits(p)));
      if (other) return p + __builtin_ctz(other);
      p += 32;
    }
    return Sse2::SkipLongName(p, end);
  }

  // Two vectors of sixteen 16-bit answers as one mask of 32 units: the
  // in-lane pack leaves the quarters in the order 0, 2, 1, 3.
  [[SPRAX_AVX2]] static uint32_t UnitMask(__m256i a, __m256i c) {
    return Mask(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, c), 0xD8));
  }

  // The UnitBlock of the 64 units at p, as Helpers::ReadUnitBlock.
  [[SPRAX_AVX2]] static bool ReadUnitBlock(bool crBreaks, const char *p, UnitBlock *b) {
    uint64_t lf = 0, cr = 0, high = 0;
    for (int i = 0; i < 2; ++i) {
      __m256i a = LoadUnits(p + 64 * i), c = LoadUnits(p + 64 * i + 32);
      lf |=
          uint64_t(UnitMask(_mm256_cmpeq_epi16(a, Units('\n')), _mm256_cmpeq_epi16(c, Units('\n'))))
          << 32 * i;
      cr |=
          uint64_t(UnitMask(_mm256_cmpeq_epi16(a, Units('\r')), _mm256_cmpeq_epi16(c, Units('\r'))))
          << 32 * i;
      __m256i top = Units(0xFC00), highSurrogate = Units(0xD800);
      high |= uint64_t(UnitMask(_mm256_cmpeq_epi16(_mm256_and_si256(a, top), highSurrogate),
                                _mm256_cmpeq_epi16(_mm256_and_si256(c, top), highSurrogate)))
              << 32 * i;
    }
    b->lf = lf;
    b->cr = crBreaks ? cr : 0;
    if (high & (high << 1)) return false;
    b->inner = high << 1;
    b->carry = int(high >> 63);
    return true;
  }
};

}  // namespace sprax

#endif
#endif
