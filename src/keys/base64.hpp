// Base64 of RFC 4648 section 4: standard alphabet, "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::base64 {

constexpr std::size_t encoded_size(std::size_t n) { return 4 * ((n + 2) / 3); }

// Writes encoded_size(n) characters to out (no terminating NUL) and returns that count.
std::size_t encode(const std::uint8_t* in, std::size_t n, char* out);

}  // namespace kestrune::base64
