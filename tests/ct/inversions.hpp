// The field inversions as functions on octets, for the constant-time checks to call and trace.
#pragma once

#include <cstdint>

namespace kestrune::ct_check {

// in^-1 mod 2^255 - 19 (0 for 0), in any 256-bit value, out canonical: the
// ladder's addition chain over the radix-2^51 field; the divsteps one as
// invert() picks its form; its scalar form (with the x86-64 asm steps where
// they build) and its AVX2 form, each on its own; and the divsteps one with
// the plain C++ steps, which is what other CPUs run.
void fermat_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_scalar_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_cxx_invert(std::uint8_t out[32], const std::uint8_t in[32]);
#if defined(__x86_64__)
// Only once avx2_supported() says yes.
void divsteps_avx2_invert(std::uint8_t out[32], const std::uint8_t in[32]);
bool avx2_inversion_supported();
#endif

}  // namespace kestrune::ct_check
