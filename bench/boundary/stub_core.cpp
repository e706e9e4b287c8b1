// A stand-in X25519 core that only copies its input, so a module built over it times the boundary alone.
#include <cstring>

#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace {

// Copies keep the call's data flow (octets in, octets out) at the cost of a memcpy.
void copy_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                     const std::uint8_t u[kKeyBytes]) {
    for (std::size_t i = 0; i < kKeyBytes; ++i) out[i] = static_cast<std::uint8_t>(scalar[i] ^ u[i]);
}

void copy_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    std::memcpy(out, scalar, kKeyBytes);
}

bool always() { return true; }

constexpr Backend kStub{"stub", copy_scalarmult, copy_scalarmult_base, always};
const Backend* const kAll[] = {&kStub};

}  // namespace

const Backend* const* all_backends(std::size_t* count) {
    *count = 1;
    return kAll;
}

const Backend& active() { return kStub; }

}  // namespace kestrune::x25519
