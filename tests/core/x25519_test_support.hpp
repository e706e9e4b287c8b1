// Helpers shared by the X25519 test programs: octet strings, the backend list, a seeded generator.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/splitmix.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519::test {

// 32 octets; a type of our own so that gtest prints failures as hex (PrintTo below).
struct Octets : std::array<std::uint8_t, 32> {};

inline Octets from_hex(const char* hex) {
    Octets out{};
    if (!kestrune::test::parse_hex(hex, out.data(), out.size())) {
        throw std::invalid_argument(std::string("from_hex wants 64 hex digits: ") + hex);
    }
    return out;
}

inline std::string to_hex(const Octets& b) { return kestrune::test::hex_of(b.data(), b.size()); }

inline void PrintTo(const Octets& b, std::ostream* os) { *os << to_hex(b); }

// The little-endian encoding of a small integer.
inline Octets small_int(std::uint64_t v) {
    Octets out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

// p + i for 0 <= i <= 18 (p + 18 = 2^255 - 1), the non-canonical u values below 2^255.
inline Octets p_plus(unsigned i) {
    Octets out;
    out.fill(0xff);
    out[0] = static_cast<std::uint8_t>(0xed + i);
    out[31] = 0x7f;
    return out;
}

inline Octets x25519(const Backend& b, const Octets& k, const Octets& u) {
    Octets out{};
    b.scalarmult(out.data(), k.data(), u.data());
    return out;
}

inline Octets x25519_base(const Backend& b, const Octets& k) {
    Octets out{};
    b.scalarmult_base(out.data(), k.data());
    return out;
}

inline std::vector<const Backend*> backend_list() {
    std::size_t n = 0;
    const Backend* const* all = all_backends(&n);
    return std::vector<const Backend*>(all, all + n);
}

// gtest instance names: the backend name, anything but letters and digits as '_'.
inline std::string backend_param_name(const ::testing::TestParamInfo<const Backend*>& info) {
    std::string s = info.param->name;
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// A fixed seed keeps failures reproducible; a generator per pair (seeded from
// its index) makes that pair's octets independent of the thread computing it.
class Generator : public kestrune::test::SplitMix64 {
public:
    using SplitMix64::SplitMix64;

    Octets octets() {
        Octets out;
        fill(out.data(), out.size());
        return out;
    }
};

// Base fixture: one instance per backend, skipped where the CPU cannot run it.
class PerBackend : public ::testing::TestWithParam<const Backend*> {
protected:
    void SetUp() override {
        if (!GetParam()->supported()) {
            GTEST_SKIP() << "backend '" << GetParam()->name
                         << "' needs CPU features this machine does not have";
        }
    }
    const Backend& backend() const { return *GetParam(); }
};

}  // namespace kestrune::x25519::test
