// Declarations of every backend's table; only the dispatcher and tests include this.
#pragma once

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include "x25519/cpu.hpp"
#endif
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

// Radix 2^51 on 64-bit limbs (src/x25519/portable): runs everywhere and is the reference.
const Backend& portable_backend();

// Radix 2^64 with MULX/ADCX/ADOX (src/x25519/adx); needs BMI2 and ADX.
const Backend& adx_backend();

// Radix 2^51, four field operations per AVX-512 IFMA instruction (src/x25519/ifma);
// needs AVX-512 F, VL and IFMA and an OS that saves the vector state.
const Backend& ifma_backend();

// Radix 2^25.5, four field operations per AVX2 vector (src/x25519/avx2); needs
// AVX2 and an OS that saves the YMM state.
const Backend& avx2_backend();

#if defined(__x86_64__)
constexpr std::size_t kBackendCount = 4;

// The order in which dispatch tries the backends on a CPU of this identity,
// fastest first; it takes the first one supported(). portable comes last.
std::array<const Backend*, kBackendCount> preference(const cpu::Identity& id);
#else
// Off x86-64 the portable backend is the only one built.
constexpr std::size_t kBackendCount = 1;
#endif

}  // namespace kestrune::x25519
