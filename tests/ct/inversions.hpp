// The two field inversions as functions on octets, for the constant-time checks to call and trace.
#pragma once

#include <cstdint>

namespace kestrune::ct_check {

// in^-1 mod 2^255 - 19 (0 for 0), in any 256-bit value, out canonical: the
// ladder's addition chain over the radix-2^51 field, and the divsteps one.
void fermat_invert(std::uint8_t out[32], const std::uint8_t in[32]);
void divsteps_invert(std::uint8_t out[32], const std::uint8_t in[32]);

}  // namespace kestrune::ct_check
