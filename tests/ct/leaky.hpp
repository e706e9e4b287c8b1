// Deliberately leaky X25519 variants that exist only to show the memcheck check catches leaks.
#pragma once

#include <cstdint>

#include "x25519/avx2/avx2.hpp"

namespace kestrune::ct_check {

// The library's ladder over the radix-2^51 field, except that the conditional
// swap branches on the ladder's swap bit (a scalar bit): memcheck must report
// "Conditional jump or move depends on uninitialised value(s)".
void leaky_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                             const std::uint8_t u[32]);

// The same ladder with a conditional swap that picks its operands by indexing
// an array with the swap bit: memcheck must report "Use of uninitialised value
// of size 8" (a secret-dependent address).
void leaky_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                            const std::uint8_t u[32]);

// The divsteps inversion after a branch on the parity of its (secret) input,
// which is also the parity the first divstep reads: both checks must report it.
void leaky_branch_invert(std::uint8_t out[32], const std::uint8_t in[32]);
// The avx2 backend with a point swap that branches on the swap bit
// (leaky_avx2.cpp, built with -mavx2): call only where the CPU has AVX2.
// Memcheck must report the conditional jump, trace_check a control-flow
// difference.
void leaky_avx2_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                                  const std::uint8_t u[32]);
// The avx2 backend's fixed-base path (scalarmult_base) with a table lookup that
// reads the entry at the secret digit's index (leaky_avx2.cpp, -mavx2): call
// only where the CPU has AVX2. Memcheck must report "Use of uninitialised
// value of size 8" in avx2_indexed_lookup, trace_check an address difference.
void leaky_avx2_index_scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]);
// Their vector halves (leaky_avx2.cpp): the backend's loops with the leaky
// swap and lookup, which the two above run inside the backend's frames.
void leaky_avx2_ladder(x25519::avx2::Workspace& ws);
void leaky_avx2_fixed_base(x25519::avx2::BaseWorkspace& ws, const x25519::avx2::BaseTable& t);
// leaky_ifma.cpp, only in programs linked with the intrinsics-model build:
// the IFMA backend's own ladder loop and frame, whose lane swap branches on
// the swap bit (memcheck: "Conditional jump or move depends on uninitialised
// value(s)" in branching_lane_swap), resp. picks the swapped state by an index
// ("Use of uninitialised value of size 8" in indexing_lane_swap).
void leaky_ifma_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                                  const std::uint8_t u[32]);
void leaky_ifma_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                                 const std::uint8_t u[32]);

}  // namespace kestrune::ct_check
