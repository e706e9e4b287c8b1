// The four key operations, with no Python in them.
#pragma once

#include <array>

#include "kestrune/key_bytes.hpp"

namespace kestrune::keys {

// X25519(private_key, 9). The private-key value is wiped before returning.
KeyBytes public_from_private(const KeyBytes& private_key);

// X25519(private_key, public_key). The shared secret, then the private key, is
// wiped before returning; the returned copy is the caller's to wipe.
KeyBytes compute_dh(const KeyBytes& private_key, const KeyBytes& public_key);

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

}  // namespace kestrune::keys
