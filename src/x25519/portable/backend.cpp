// The portable backend: the RFC 7748 ladder over radix-2^51 field elements; runs on any 64-bit CPU.
#include "x25519/x25519.hpp"

#include "x25519/backends.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/ladder.hpp"

namespace kestrune::x25519 {

namespace {

using portable::PortableField;

void portable_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                         const std::uint8_t u[kKeyBytes]) {
    ladder<PortableField>(out, scalar, u);
}

// X25519(k, 9) from the precomputed base-point table (x25519/fixed_base.hpp).
void portable_scalarmult_base(std::uint8_t out[kKeyBytes],
                              const std::uint8_t scalar[kKeyBytes]) {
    fixed_base<PortableField>(out, scalar);
}

bool portable_supported() { return true; }

constexpr Backend kPortable = {
    "portable",
    portable_scalarmult,
    portable_scalarmult_base,
    portable_supported,
};

}  // namespace

const Backend& portable_backend() { return kPortable; }

}  // namespace kestrune::x25519
