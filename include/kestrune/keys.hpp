// The key operations' interface, with no Python in it: key values and the four operations.
#pragma once

#include <array>
#include <cstdint>

#include "kestrune/support.hpp"

namespace kestrune {

// 32 octets of a key or shared secret, in the byte order of RFC 7748.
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
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    KeyBytes& value() noexcept { return value_; }
    const KeyBytes& value() const noexcept { return value_; }
    std::uint8_t* data() noexcept { return value_.data(); }
    const std::uint8_t* data() const noexcept { return value_.data(); }
    void wipe() noexcept { kestrune::wipe<sizeof value_.octets>(value_.data()); }

private:
    KeyBytes value_;
};

namespace keys {

// X25519(private_key, 9) into public_key; then wipes the private-key value.
void public_from_private(SecretBytes& private_key, KeyBytes& public_key);

// X25519(private_key, public_key): the shared secret's octets are copied into
// out, then the shared secret and the private-key value are wiped, in this
// order. out is the caller's to wipe.
void compute_dh(SecretBytes& private_key, const KeyBytes& public_key, KeyBytes& out);

struct KeyPair {
    SecretBytes private_key;  // the caller's copy for the result, wiped with it
    KeyBytes public_key;
};

// A fresh private key from the OS random source and its public key. A failing
// source raises an internal failure "Error: <text>".
void generate_keypair(KeyPair& out);

// Base64 of octets 0..15 and 16..31, 24 characters each.
using HalfText = std::array<char, 24>;
void get_x_y(const KeyBytes& public_key, HalfText& first, HalfText& second);

}  // namespace keys

}  // namespace kestrune
