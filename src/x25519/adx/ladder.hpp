// The adx backend's Montgomery ladder step: one assembly routine over a state block, for the ladder and its tests.
//
// Compiled with -mbmi2 -madx (adx/ladder.cpp): call only after
// adx_backend().supported() returned true.
#pragma once

#include <cstdint>

#include "x25519/ct.hpp"

namespace kestrune::x25519::adx {

// The ladder's whole state, radix 2^64 as AdxField (adx/field.hpp): the
// projective pairs and u, then the step's temporaries. The step reads and
// writes it through one pointer, so no operand is handed between registers and
// the stack by the compiler.
//
// Bounds (AdxField's names): x1 < 2^255 (from_bytes); x2, z2, x3, z3 tight
// (< 2^255 + 2^23) on entry and < 2^255 + 1463 on exit, so steps chain.
struct LadderState {
    std::uint64_t x1[4], x2[4], z2[4], x3[4], z3[4];
    std::uint64_t tmp[10][4];
};

// One RFC 7748 ladder step on (x2 : z2), (x3 : z3) after swapping the two pairs
// when swap is all ones (kept when it is zero), with no branch or index on it.
// Leaves the results in the pairs' places, as the C++ ladder (x25519/ladder.hpp)
// leaves them in its variables; tmp holds secrets afterwards.
void ladder_step(LadderState& s, ct::Mask swap);

}  // namespace kestrune::x25519::adx
