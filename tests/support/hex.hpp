// Hex text to octets and back, for the test programs and the constant-time checks (no gtest here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune::test {

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2n hex digits into out[0..n); false, with out partly written, on
// anything else, so a mistyped vector fails loudly instead of reading short.
inline bool parse_hex(const char* hex, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (hex[2 * i] == '\0') return false;
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return hex[2 * n] == '\0';
}

inline std::string hex_of(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace kestrune::test
