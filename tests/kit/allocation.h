// Running code under test while one of its memory requests fails. Free of GoogleTest.
#pragma once

#include "common/memory.h"

namespace zx::test {

// Runs `step` while the `n`-th memory request from now on fails (0: none fails), and switches
// failing off as soon as `step` returns or raises, before anything else allocates: what `step`
// raises passes through. `served`, if given, receives how many requests `step` made.
template <class Step>
void WithAllocationFailing(long n, Step&& step, long* served = nullptr) {
  FailAllocation(n);
  try {
    step();
  } catch (...) {
    const long requests = FailAllocation(0);
    if (served != nullptr) *served = requests;
    throw;
  }
  const long requests = FailAllocation(0);
  if (served != nullptr) *served = requests;
}

}  // namespace zx::test
