// The key operations over the X25519 core, the random source and Base64.
#include "kestrune/operations.hpp"

#include <cstring>

#include "kestrune/base64.hpp"
#include "kestrune/failure.hpp"
#include "kestrune/random_source.hpp"
#include "kestrune/x25519.hpp"

namespace kestrune::keys {

KeyBytes public_from_private(const KeyBytes& private_key) {
    SecretBytes scalar(private_key);
    KeyBytes public_key;
    x25519::scalarmult_base(public_key.data(), scalar.data());
    scalar.wipe();
    return public_key;
}

KeyBytes compute_dh(const KeyBytes& private_key, const KeyBytes& public_key) {
    SecretBytes scalar(private_key);
    SecretBytes shared;
    x25519::scalarmult(shared.data(), scalar.data(), public_key.data());
    KeyBytes out = shared.value();
    shared.wipe();
    scalar.wipe();
    return out;
}

void generate_keypair(KeyPair& out) {
    // The zeroed buffer, once filled, is the private key exactly as drawn:
    // X25519 clamps its own copy.
    SecretBytes private_key;
    random::FillError error{};
    if (!random::fill(private_key.data(), private_key.value().octets.size(), &error)) {
        raise_failure("Error: " + random::error_text(error));
    }
    x25519::scalarmult_base(out.public_key.data(), private_key.data());
    out.private_key.value() = private_key.value();
    private_key.wipe();
}

void get_x_y(const KeyBytes& public_key, HalfText& first, HalfText& second) {
    std::uint8_t half[2][16];
    std::memcpy(half[0], public_key.data(), 16);
    std::memcpy(half[1], public_key.data() + 16, 16);
    if (base64::encode(half[0], 16, first.data()) != first.size() ||
        base64::encode(half[1], 16, second.data()) != second.size()) {
        raise_failure("Base64 encoder returned an unexpected length");
    }
}

}  // namespace kestrune::keys
