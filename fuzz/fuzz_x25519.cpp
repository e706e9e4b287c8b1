// libFuzzer target: every supported X25519 backend against the portable one and against libsodium.
//
// Input: octets 0..31 are the scalar, 32..63 the u-coordinate; shorter inputs
// are padded with zeros, octets past 64 are ignored. For each input:
//   - portable X25519(k, u) agrees with libsodium's crypto_scalarmult, which
//     returns -1 exactly where the result is all zeros (small-order u), where
//     ours returns the zeros;
//   - every supported backend gives the portable result for scalarmult and
//     scalarmult_base, and the dispatcher's choice is one of them;
//   - scalarmult_base(k) = libsodium's crypto_scalarmult_base (= X25519(k, 9));
//   - no backend writes to its inputs.
// Each buffer is its own 32-octet heap block, so AddressSanitizer reports any
// read or write past it.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/hex.hpp"
#include "x25519/backends.hpp"
#include "x25519/x25519.hpp"

namespace {

using kestrune::x25519::Backend;

struct Buf {
    std::unique_ptr<std::uint8_t[]> p{new std::uint8_t[32]()};
    std::uint8_t* data() { return p.get(); }
    const std::uint8_t* data() const { return p.get(); }
    bool operator==(const Buf& o) const { return std::memcmp(p.get(), o.p.get(), 32) == 0; }
    bool operator!=(const Buf& o) const { return !(*this == o); }
};

void print_hex(const char* label, const std::uint8_t* b) {
    std::fprintf(stderr, "  %-10s %s\n", label, kestrune::test::hex_of(b, 32).c_str());
}

[[noreturn]] void mismatch(const char* what, const Buf& k, const Buf& u, const Buf& got, const Buf& want) {
    std::fprintf(stderr, "fuzz_x25519: %s\n", what);
    print_hex("scalar", k.data());
    print_hex("u", u.data());
    print_hex("got", got.data());
    print_hex("want", want.data());
    std::abort();
}

bool all_zero(const Buf& b) {
    std::uint8_t acc = 0;
    for (int i = 0; i < 32; ++i) acc |= b.data()[i];
    return acc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "fuzz_x25519: sodium_init failed\n");
        std::abort();
    }
    // The entry points call active(): checked once here, as one of the
    // supported backends below, rather than computed again per input.
    const Backend& chosen = kestrune::x25519::active();
    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    bool listed = false;
    for (std::size_t i = 0; i < count; ++i) listed = listed || all[i] == &chosen;
    if (!listed || !chosen.supported()) {
        std::fprintf(stderr, "fuzz_x25519: active() is not a supported backend of all_backends()\n");
        std::abort();
    }
    std::fprintf(stderr, "fuzz_x25519: active backend %s\n", chosen.name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Buf k, u;
    std::memcpy(k.data(), data, size < 32 ? size : 32);
    if (size > 32) std::memcpy(u.data(), data + 32, size < 64 ? size - 32 : 32);
    Buf k_copy, u_copy;
    std::memcpy(k_copy.data(), k.data(), 32);
    std::memcpy(u_copy.data(), u.data(), 32);

    const Backend& portable = kestrune::x25519::portable_backend();
    Buf want, want_base;
    portable.scalarmult(want.data(), k.data(), u.data());
    portable.scalarmult_base(want_base.data(), k.data());

    Buf sodium, sodium_base;
    const int rc = crypto_scalarmult(sodium.data(), k.data(), u.data());
    if (rc != 0 && !all_zero(want)) mismatch("libsodium rejects u but portable is not all zeros", k, u, want, sodium);
    if (rc == 0 && want != sodium) mismatch("portable differs from libsodium", k, u, want, sodium);
    if (crypto_scalarmult_base(sodium_base.data(), k.data()) != 0 || want_base != sodium_base) {
        mismatch("portable scalarmult_base differs from libsodium", k, u, want_base, sodium_base);
    }

    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const Backend& b = *all[i];
        if (!b.supported()) continue;
        Buf got, got_base;
        b.scalarmult(got.data(), k.data(), u.data());
        b.scalarmult_base(got_base.data(), k.data());
        if (got != want) {
            std::fprintf(stderr, "backend %s\n", b.name);
            mismatch("scalarmult differs from portable", k, u, got, want);
        }
        if (got_base != want_base) {
            std::fprintf(stderr, "backend %s\n", b.name);
            mismatch("scalarmult_base differs from portable", k, u, got_base, want_base);
        }
        if (k != k_copy) {
            std::fprintf(stderr, "backend %s\n", b.name);
            mismatch("the scalar was modified", k_copy, u_copy, k, k_copy);
        }
        if (u != u_copy) {
            std::fprintf(stderr, "backend %s\n", b.name);
            mismatch("the u-coordinate was modified", k_copy, u_copy, u, u_copy);
        }
    }
    return 0;
}
