// The block-at-a-time start-tag reader. Where the family's policy
// classifies sixteen units at once (kTagBlocks), most start tags are read
// from masks: ASCII names, "=" straight after the name, the quote straight
// after it, and values of plain ASCII. Whatever else a tag holds, or where
// the input ends, is left to the unit loops of scan.h, from the start of the
// attribute at hand; they answer as they would have from the start.
#ifndef SPRAX_TOKENIZER_TAG_BLOCKS_H
#define SPRAX_TOKENIZER_TAG_BLOCKS_H

#include <cstdint>
#include <cstring>

#include "tokenizer/plain_runs.h"
#include "tokenizer/scan_steps.h"
#include "tokenizer/tokenizer.h"

namespace sprax {

template <class F, class Runs>
struct TagBlocks : ScanSteps<F, Runs> {
  using Steps = ScanSteps<F, Runs>;
  using Steps::ClassAt;
  using Steps::In;
  using Steps::Is;
  using Steps::IsSpace;
  using Steps::kNameStartUnits;
  using Steps::U;
  using typename Steps::P;

  // Where the element name of a tag ends when it starts at p with an ASCII
  // name start and ends within the sixteen units from p, the most common
  // case; else null, and the name is left to the unit loops.
  // kInTarget: as for FillWindow, the name's block is classified in the
  // policy's target (NameBitsHere).
  template <bool kInTarget = false>
  [[gnu::always_inline]] static P NameEndInBlock(const Encoding *enc, P p, P end) {
    if (!Runs::kTagBlocks || end - p < 16 * U || !In(kNameStartUnits, ClassAt(enc, p)))
      return nullptr;
    unsigned name;
    if constexpr (kInTarget) name = Runs::NameBitsHere(p);
    else name = Runs::NameBits(p);
    int e = __builtin_ctz(~name & ~1u);
    return e < 16 ? p + e * U : nullptr;
  }

  // Up to 64 units of a tag from `base`, classified.
  // other: units that are not ASCII name units, and those past the window;
  // dq: TagBits::dq of the units; size: units classified, 16, 32, 48 or 64.
  struct TagWindow {
    P base;  // unit 0
    TagWindowBits bits;
  };

  // Classifies the units from base, sixteen at a time, as far as the input
  // and the window reach; false when fewer than sixteen units are left.
  // With toGreater it stops after a block with a ">": the tag most likely
  // ends there.
  // kInTarget: the caller carries the policy's target (kTargetedTagReader), and
  // the window is read inline.
  template <bool kInTarget = false>
  [[gnu::always_inline]] static bool FillWindow(TagWindow *w, P base, P end, bool toGreater) {
    long blocks = long(size_t(end - base) / (16 * U));
    if (blocks == 0) return false;
    if (blocks > 4) blocks = 4;
    if constexpr (kInTarget) {
      Runs::ReadTagWindowHere(base, blocks, toGreater, &w->bits);
      w->base = base;
      return true;
    } else if constexpr (requires { Runs::kTagWindow; }) {
      // The UTF-8 policy writes the window in place; for UTF-16 that
      // cost more than the masks handed back.
      if constexpr (requires { Runs::ReadTagWindow(base, blocks, toGreater, &w->bits); }) {
        Runs::ReadTagWindow(base, blocks, toGreater, &w->bits);
        w->base = base;
      } else {
        TagWindowMasks m = Runs::ReadTagWindow(base, blocks, toGreater);
        w->base = base;
        w->bits.other = ~m.name;
        w->bits.dq = m.dq;
        w->bits.size = m.blocks * 16;
      }
      return true;
    }
    uint64_t name = 0, dq = 0;
    long b = 0;
    while (b < blocks) {
      TagBits t;
      Runs::ReadTagBlock(base + 16 * b * U, &t);
      name |= uint64_t(t.name) << (16 * b);
      dq |= uint64_t(t.dq) << (16 * b);
      ++b;
      if (toGreater && t.greater) break;
    }
    w->base = base;
    w->bits.other = ~name;
    w->bits.dq = dq;
    w->bits.size = b * 16;
    return true;
  }

  // FillWindow for the windows read again, which are rare (PERFORMANCE.md).
  [[gnu::noinline, gnu::cold]] static bool RefillWindow(TagWindow *w, P base, P end,
                                                        bool toGreater) {
    return FillWindow(w, base, end, toGreater);
  }

  // The dq mask of the window with "'" in place of '"'.
  [[gnu::noinline]] static uint64_t ApostropheStops(const TagWindow *w) {
    uint64_t sq = 0;
    for (long b = 0; b < w->bits.size; b += 16)
      sq |= uint64_t(Runs::ApostropheBits(w->base + b * U)) << b;
    return sq;
  }

  // The place of m's lowest set bit, m not 0, as a place in the window:
  // GCC widens the int of the builtin with its sign at every use, an
  // instruction each. The encoding is that of "rep bsf", which gives the
  // same for any m but 0 where the processor has no tzcnt.
  // Only in UTF-8: the UTF-16 reader, whose places are scaled by the
  // unit, cost more for it.
  [[gnu::always_inline]] static long LowBit(uint64_t m) {
#if defined(__x86_64__)
    if constexpr (U == 1) {
      long at;
      asm("tzcnt %1, %0" : "=r"(at) : "r"(m) : "cc");
      return at;
    }
#endif
    return __builtin_ctzll(m);
  }

  // The units at p are '="', the most common start of a value: one
  // compare of both bytes in UTF-8.
  [[gnu::always_inline]] static bool EqualsAndQuote(P p) {
    if constexpr (U == 1) {
      static constexpr char kPair[2] = {'=', '"'};
      uint16_t two, pair;
      std::memcpy(&two, p, 2);
      std::memcpy(&pair, kPair, 2);
      return two == pair;
    } else {
      return Is(p, '=') && Is(p + U, '"');
    }
  }

  // Reads the attributes of a start tag from `name`, the first unit of an
  // attribute's name and a name start of one unit, while they have the
  // common form, putting each in the sink (if any) as Attributes does; the
  // tag starts at `token`. Gives the tag's code, with *at after its end, once
  // it has read the tag to its end; else 0, with *at at the name of the
  // attribute to read unit by unit, everything before it read and put in
  // the sink.
  static int QuickAttributes(const Encoding *enc, P name, P end, AttributeSink *sink, P token,
                             P *at) {
    return QuickAttributesHere(enc, name, end, sink, token, at, false);
  }

  // QuickAttributes inlined into the start-tag reader, which most tags with
  // attributes reach: one frame and one call fewer. With `first`, the
  // sink (if any) has no attribute of the tag yet.
  template <bool kInTarget = false>
  [[gnu::always_inline]] static int QuickAttributesHere(const Encoding *enc, P name, P end,
                                                        AttributeSink *sink, P token, P *at,
                                                        bool first) {
    TagWindow w;
    if (!FillWindow<kInTarget>(&w, name, end, true)) {
      *at = name;
      return 0;
    }
    // The sink's fields in locals: the spans' byte stores could alias them.
    // Each attribute is written as it is read, into its span or, past the
    // room, into one that is dropped; an attribute left to the unit loops
    // is written again there. `last` is the sink's last span, or the
    // dropped one once that is past.
    int count = sink && !first ? sink->count : 0;
    AttributeSpan dropped;
    AttributeSpan *span = &dropped, *last = &dropped;
    if (sink && count < sink->capacity) {
      span = sink->spans + count;
      last = sink->spans + (sink->capacity - 1);
    }
    auto unit = [&](long k) { return w.base + k * U; };
    for (long i = 0;;) {
      long e, o, c, a, next;
      uint64_t m;
      int code;
      // The name, then "=" and a quote straight after it.
      // The units past the window count as `other`, so a name that runs to
      // its end stops there; the shifts are split so that neither is by 64.
      if (!(m = (w.bits.other >> i) >> 1)) goto window;
      e = i + 1 + LowBit(m);
      o = e + 1;
      if (o >= w.bits.size) goto window;
      span->name = unit(i);
      span->nameEnd = unit(e);
      // The value up to its quote, if nothing stops it before.
      // No unit past the window is in the dq mask. Each quote has its
      // own compare, with the quote a constant.
      if (EqualsAndQuote(unit(e))) [[likely]] {
        if (!(m = (w.bits.dq >> o) >> 1)) goto window;
        c = o + 1 + LowBit(m);
        if (!Is(unit(c), '"')) goto unusual;
      } else if (Is(unit(e), '=') && Is(unit(o), '\'')) {
        if (!(m = (ApostropheStops(&w) >> o) >> 1)) goto window;
        c = o + 1 + LowBit(m);
        if (!Is(unit(c), '\'')) goto unusual;
      } else {
        goto unusual;
      }
      span->valueStart = unit(o + 1);
      span->valueEnd = unit(c);
      // Only the space can be white space in such a value: it changes the
      // value first or last. An empty value has its quotes there.
      span->normalized = !Is(unit(o + 1), ' ') & !Is(unit(c - 1), ' ');
      // What follows: the next name after white space, or the tag's end.
      a = c + 1;
      if (a + 1 >= w.bits.size) goto window;
      if (Is(unit(a), ' ') && In(kNameStartUnits, ClassAt(enc, unit(a + 1)))) {
        // The usual single space.
        code = 0;
        next = a + 1;
      } else if (Is(unit(a), '>')) {
        code = TokStartTagWithAttributes;
        next = a + 1;
      } else {
        int k = ClassAt(enc, unit(a));
        if (IsSpace(k)) {
          do {
            if (++a >= w.bits.size) goto window;
            k = ClassAt(enc, unit(a));
          } while (IsSpace(k));
          if (In(kNameStartUnits, k)) {
            code = 0;
            next = a;
            goto read;
          }
          if (k == BtGreater) {
            code = TokStartTagWithAttributes;
            next = a + 1;
            goto read;
          }
        }
        if (k != BtSlash) goto unusual;
        if (a + 1 >= w.bits.size) goto window;
        if (!Is(unit(a + 1), '>')) goto unusual;
        code = TokEmptyElementWithAttributes;
        next = a + 2;
      }
    read:
      ++count;
      if (span == last) [[unlikely]]
        span = last = &dropped;
      else ++span;
      if (code) {
        if (sink) {
          sink->count = count;
          sink->tag = token;
        }
        *at = unit(next);
        return code;
      }
      i = next;
      continue;
    window:
      // A window cut short at a ">" in a value is classified in full; an
      // attribute that runs past a full window is read in a new one that
      // begins with it.
      if (w.bits.size < 64 && end - w.base >= (w.bits.size + 16) * U) {
        RefillWindow(&w, w.base, end, false);
        continue;
      }
      if (w.bits.size == 64 && i > 0 && RefillWindow(&w, unit(i), end, true)) {
        i = 0;
        continue;
      }
    unusual:
      if (sink) sink->count = count;
      *at = unit(i);
      return 0;
    }
  }
};

}  // namespace sprax

#endif
