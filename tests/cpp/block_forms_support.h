// Every form of the block scans that this build and processor have, for the
// tests that hold each to the unit-by-unit reference.
#ifndef SPRAX_TESTS_CPP_BLOCK_FORMS_SUPPORT_H
#define SPRAX_TESTS_CPP_BLOCK_FORMS_SUPPORT_H

#include "tokenizer/block_forms.h"

namespace sprax::test {

using AdvanceFn = void (*)(const Encoding *, const char *, const char *, TextPosition *);

// Calls fn.template operator()<Runs>(name, advance) for the portable and
// build policies of F and for each wide form the processor has, with the
// position counter that goes with it.
template <class F, class Fn>
void ForEachForm(Fn &&fn) {
  fn.template operator()<typename PlainRunsOf<F>::Portable>("portable",
                                                            &Helpers<F>::AdvancePositionScalar);
  fn.template operator()<typename PlainRunsOf<F>::Type>("build", &Helpers<F>::AdvancePosition);
#if defined(__x86_64__) && defined(__SSE2__)
  if constexpr (!std::is_same_v<typename PlainRunsOf<F>::Type, NoPlainRuns>) {
    using W = WideForms<F>;
    if (BlockFormSupported("avx2"))
      fn.template operator()<typename W::Avx2>("avx2", &AdvancePositionAvx2<F, typename W::Avx2>);
    if (BlockFormSupported("avx512"))
      fn.template operator()<typename W::Avx512>("avx512",
                                                 &AdvancePositionAvx512<F, typename W::Avx512>);
  }
#endif
}

}  // namespace sprax::test

#endif
