// The one always-inline marker of the core's hot code.
#pragma once

// A field operation left to the inliner's size heuristics may become a call,
// which passes every operand through memory; in the ladder steps and the
// limb kernels that costs more than the operation. So where a function must
// disappear into its caller, that is not left to the heuristics.
#define KS_INLINE inline __attribute__((always_inline))
