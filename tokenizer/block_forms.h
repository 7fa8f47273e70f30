// The forms of the block scans that a process can run on. The build targets
// baseline x86-64, so SSE2 is what plain_runs.h picks at compile time; the
// wider forms are built beside it with function-level target attributes,
// and encodings.cpp builds the UTF-8 and UTF-16 records once per form and
// hands out those of one form, chosen once per process from the
// processor's features. Since the tokenizers are entered through a record
// anyway, the choice costs the hot loops nothing.
#ifndef SPRAX_TOKENIZER_BLOCK_FORMS_H
#define SPRAX_TOKENIZER_BLOCK_FORMS_H

#include "tokenizer/helpers.h"
#include "tokenizer/plain_runs.h"
#include "tokenizer/plain_runs_avx512.h"

namespace sprax {

// Positions over blocks read by the policy Runs, as
// Helpers<F>::AdvancePosition counts them with its own SSE2 blocks.
template <class F, class Runs>
[[gnu::always_inline]] inline void AdvanceByBlocks(const Encoding *enc, const char *p,
                                                   const char *end, TextPosition *pos) {
  using H = Helpers<F>;
  constexpr long kBlock = kPositionBlockUnits * F::kUnit;
  const bool crBreaks = enc->byteClasses[static_cast<unsigned char>('\r')] == BtCr;
  while (end - p >= kBlock) {
    UnitBlock b;
    if (!Runs::ReadUnitBlock(crBreaks, p, &b) || end - p < kBlock + b.carry * F::kUnit) {
      p = H::AdvanceCharacters(enc, p, p + kBlock, end, pos);
      if (!p) return;
      continue;
    }
    CountUnitBlock(b, pos);
    p += kBlock + b.carry * F::kUnit;
    if (((b.cr & ~b.inner) >> 63) && end - p >= F::kUnit && H::ClassAt(enc, p) == BtLf)
      p += F::kUnit;
  }
  H::AdvanceCharacters(enc, p, end, end, pos);
}

#if defined(__x86_64__) && defined(__SSE2__)
template <class F, class Runs>
[[SPRAX_AVX2]] void AdvancePositionAvx2(const Encoding *enc, const char *p, const char *end,
                                        TextPosition *pos) {
  AdvanceByBlocks<F, Runs>(enc, p, end, pos);
}
template <class F, class Runs>
[[SPRAX_AVX512]] void AdvancePositionAvx512(const Encoding *enc, const char *p, const char *end,
                                            TextPosition *pos) {
  AdvanceByBlocks<F, Runs>(enc, p, end, pos);
}

// The wide policies of the families that have them, for the tests that
// hold each to the reference, in either edition's families.
template <class F>
struct WideForms;
template <class Names>
struct WideForms<OneByteFamily<Utf8TestsOf<Names>>> {
  using Avx2 = Utf8PlainRunsAvx2;
  using Avx512 = Utf8PlainRunsAvx512;
};
template <bool kBigEndian, class Names>
struct WideForms<Utf16Family<kBigEndian, Names>> {
  using Avx2 = Utf16PlainRunsAvx2<kBigEndian>;
  using Avx512 = Utf16PlainRunsAvx512<kBigEndian>;
};
#endif

}  // namespace sprax

#endif
