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
//
// Each instruction set has a file of its own that defines the policies of
// both families over its blocks (plain_runs_sse2.h, plain_runs_avx2.h,
// plain_runs_avx512.h); plain_runs_portable.h holds the reference, the
// tables every policy takes short runs through and the policies of a
// machine without blocks. This file picks one policy per family for the
// build, and names the portable one beside it so that the tests hold every
// policy the build has to the reference. The wider sets are chosen at run
// time instead (block_forms.h): the tokenizers are built once per policy and
// the process takes the Encoding records of one, which is why each policy is
// a type of its own rather than a branch inside one.
#ifndef SPRAX_TOKENIZER_PLAIN_RUNS_H
#define SPRAX_TOKENIZER_PLAIN_RUNS_H

#include "tokenizer/plain_runs_portable.h"
#include "tokenizer/plain_runs_sse2.h"
#include "tokenizer/unit_families.h"

namespace sprax {

#if defined(__SSE2__)
using Utf8PlainRuns = Utf8PlainRunsSse2;
template <bool kBigEndian>
using Utf16PlainRuns = Utf16PlainRunsSse2<kBigEndian>;
#else
using Utf8PlainRuns = Utf8PlainRunsPortable;
template <bool kBigEndian>
using Utf16PlainRuns = Utf16PlainRunsPortable<kBigEndian>;
#endif

// The policy of each family (Type), and the one it falls back to where the
// machine has no blocks (Portable).
template <class F>
struct PlainRunsOf {
  using Type = NoPlainRuns;
  using Portable = NoPlainRuns;
};
template <class Names>
struct PlainRunsOf<OneByteFamily<Utf8TestsOf<Names>>> {
  using Type = Utf8PlainRuns;
  using Portable = Utf8PlainRunsPortable;
};
template <bool kBigEndian, class Names>
struct PlainRunsOf<Utf16Family<kBigEndian, Names>> {
  using Type = Utf16PlainRuns<kBigEndian>;
  using Portable = Utf16PlainRunsPortable<kBigEndian>;
};

}  // namespace sprax

#endif
