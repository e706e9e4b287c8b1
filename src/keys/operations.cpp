// The key operations over the X25519 core, the random source and Base64.
#include <cstring>
#include <tuple>

#include "kestrune/keys.hpp"
#include "kestrune/support.hpp"
#include "x25519/x25519.hpp"

#include "base64.hpp"
#include "random_source.hpp"

namespace kestrune::keys {

void public_from_private(SecretBytes& private_key, KeyBytes& public_key) {
    x25519::scalarmult_base(public_key.data(), private_key.data());
    private_key.wipe();
}

void compute_dh(SecretBytes& private_key, const KeyBytes& public_key, KeyBytes& out) {
    {
        SecretBytes shared;
        x25519::scalarmult(shared.data(), private_key.data(), public_key.data());
        out = shared.value();
    }  // the shared secret is wiped as its scope closes: once, and before the private key
    private_key.wipe();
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
    // private_key is wiped as it goes out of scope, now, before the caller builds
    // the lists: a wipe() here would only be done twice.
}

void get_x_y(const KeyBytes& public_key, HalfText& first, HalfText& second) {
    std::uint8_t half[2][16];
    std::memcpy(half[0], public_key.data(), 16);
    std::memcpy(half[1], public_key.data() + 16, 16);
    // The encoder writes exactly encoded_size(16) characters.
    static_assert(base64::encoded_size(16) == std::tuple_size<HalfText>::value, "a half's text is 24 characters");
    base64::encode(half[0], 16, first.data());
    base64::encode(half[1], 16, second.data());
}

}  // namespace kestrune::keys
