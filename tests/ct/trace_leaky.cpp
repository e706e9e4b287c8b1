// A planted leak for trace_check only: a 32-octet vector load from a table at an index taken from the scalar.
//
// The sanitizer-coverage load callbacks stop at 16 octets, so a leak through
// a 256-bit load -- the width the ifma backend works in -- is seen only
// through the access instrumentation that trace_check adds for wider accesses.
// This variant shows that it is. The result is X25519 as the portable backend
// computes it; the table holds zeros, so XORing the loaded entry in changes
// nothing but the address read.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "x25519/backends.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::ct_check {

// AVX2 for this one function only, so that the file builds with the default
// flags; trace_check calls it only when the CPU has AVX2.
__attribute__((target("avx2"), noinline)) void leaky_vector_index_scalarmult(
    std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    x25519::portable_backend().scalarmult(out, scalar, u);

    alignas(32) std::uint8_t table[4][32] = {};
    // Hides the contents from the optimiser, which would otherwise fold every
    // load of a known zero table into a constant and drop the access.
    __asm__ volatile("" : : "r"(table) : "memory");
    const std::size_t i = (scalar[1] >> 2) & 3;  // LEAK: an address from two scalar bits
    const __m256i entry = _mm256_load_si256(reinterpret_cast<const __m256i*>(table[i]));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(r, entry));
}

}  // namespace kestrune::ct_check
