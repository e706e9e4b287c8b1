// The adx backend table: CPUID gate (BMI2 + ADX) in front of the radix-2^64 ladder.
//
// Compiled with the default flags: supported() must run on any x86-64. The
// ladder itself lives in adx/field.cpp, built with -mbmi2 -madx.
#include "x25519/x25519.hpp"

#include "x25519/backends.hpp"
#include "x25519/cpu.hpp"
#include "x25519/adx/field.hpp"

namespace kestrune::x25519 {

namespace {

void adx_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                    const std::uint8_t u[kKeyBytes]) {
    adx::scalarmult(out, scalar, u);
}

// X25519(k, 9) from the precomputed base-point table over the radix-2^64 field.
void adx_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    adx::scalarmult_base(out, scalar);
}

// BMI2 (mulx) and ADX (adcx/adox): user-mode instructions on general
// registers, so no OS support (XGETBV) is involved.
bool query_cpu() {
    constexpr unsigned kBmi2 = 1u << 8;
    constexpr unsigned kAdx = 1u << 19;
    return (cpu::leaf7_ebx() & (kBmi2 | kAdx)) == (kBmi2 | kAdx);
}

bool adx_supported() {
    static const bool supported = query_cpu();
    return supported;
}

constexpr Backend kAdx = {
    "adx",
    adx_scalarmult,
    adx_scalarmult_base,
    adx_supported,
};

}  // namespace

const Backend& adx_backend() { return kAdx; }

}  // namespace kestrune::x25519
