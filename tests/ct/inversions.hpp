// The field inversions as functions on octets, for the constant-time checks to call and trace.
#pragma once

#include <cstdint>

namespace kestrune::ct_check {

// in^-1 mod 2^255 - 19 (0 for 0), in any 256-bit value, out canonical: the
// ladder's addition chain over the radix-2^51 field, and the divsteps one
// (with the x86-64 asm steps where they build), and the divsteps one with
// the plain C++ steps, which is what other CPUs run.
void fermat_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_cxx_invert(std::uint8_t out[32], const std::uint8_t in[32]);

}  // namespace kestrune::ct_check
