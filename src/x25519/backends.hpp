// Declarations of every backend's table; only the dispatcher and tests include this.
#pragma once

#include "kestrune/x25519.hpp"

namespace kestrune::x25519 {

const Backend& portable_backend();

// Radix 2^64 with MULX/ADCX/ADOX (src/x25519/fe64_adx); needs BMI2 and ADX.
const Backend& adx_backend();

// Radix 2^51, four field operations per AVX-512 IFMA instruction (src/x25519/ifma);
// needs AVX-512 F, VL and IFMA and an OS that saves the vector state.
const Backend& ifma_backend();

}  // namespace kestrune::x25519
