// KeyBytes: 32 octets of a key or shared secret, and a holder that wipes them.
#pragma once

#include <array>
#include <cstdint>

#include "x25519/ct.hpp"

namespace kestrune {

struct KeyBytes {
    std::array<std::uint8_t, 32> octets{};

    std::uint8_t* data() noexcept { return octets.data(); }
    const std::uint8_t* data() const noexcept { return octets.data(); }
};

// A secret value: wiped by wipe() once used, and again on every way out of its
// scope, so an unwinding failure cannot leave it behind.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const KeyBytes& k) : value_(k) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    KeyBytes& value() noexcept { return value_; }
    const KeyBytes& value() const noexcept { return value_; }
    std::uint8_t* data() noexcept { return value_.data(); }
    const std::uint8_t* data() const noexcept { return value_.data(); }
    void wipe() noexcept { x25519::ct::wipe(value_.data(), value_.octets.size()); }

private:
    KeyBytes value_;
};

}  // namespace kestrune
