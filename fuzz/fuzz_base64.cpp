// libFuzzer target: the Base64 encoder on arbitrary octets, checked by a strict decoder written here.
//
// The encoder must write exactly encoded_size(n) characters and return that
// count; the text must be canonical RFC 4648 section 4 Base64 (alphabet
// characters, "=" only as the padding of the last group, zero bits under the
// padding) and decode back to the input. Input and output are heap blocks of
// exactly their size, so AddressSanitizer reports a read or write past either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base64.hpp"

namespace {

// The value of one alphabet character, or -1. By ranges, not by a table, so it
// shares nothing with the encoder's alphabet string.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict decoding: a multiple of 4 characters; "=" only at the end of the last
// group, one or two of them; the bits the padding leaves over must be zero.
// Returns false on any deviation.
bool decode(const char* text, std::size_t len, std::vector<std::uint8_t>& out) {
    if (len % 4 != 0) return false;
    out.clear();
    for (std::size_t g = 0; g < len; g += 4) {
        const bool last = g + 4 == len;
        std::size_t pad = 0;
        if (last && text[g + 3] == '=') pad = text[g + 2] == '=' ? 2 : 1;
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 4 - pad; ++j) {
            const int v = sextet(text[g + j]);
            if (v < 0) return false;
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
        }
        // 24, 18 or 12 bits gathered; 3, 2 or 1 octets come out of them.
        const std::size_t bits = 6 * (4 - pad);
        const std::size_t octets = 3 - pad;
        const std::size_t spare = bits - 8 * octets;  // 0, 2 or 4 bits under the padding
        if ((acc & ((1u << spare) - 1)) != 0) return false;
        acc >>= spare;
        for (std::size_t j = octets; j-- > 0;) out.push_back(static_cast<std::uint8_t>(acc >> (8 * j)));
    }
    return true;
}

[[noreturn]] void fail(const char* what, std::size_t n, const char* text, std::size_t len) {
    std::fprintf(stderr, "fuzz_base64: %s (input %zu octets, output \"%.*s\")\n", what, n,
                 static_cast<int>(len), text);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size]);
    if (size != 0) std::memcpy(in.get(), data, size);
    const std::size_t want = kestrune::base64::encoded_size(size);
    if (want % 4 != 0 || want < size + (size + 2) / 3 || want > size + (size + 2) / 3 + 2) {
        fail("encoded_size is not 4 * ceil(n / 3)", size, "", 0);
    }
    const std::unique_ptr<char[]> text(new char[want]);
    const std::size_t got = kestrune::base64::encode(in.get(), size, text.get());
    if (got != want) fail("encode returned a length other than encoded_size", size, text.get(), want);

    std::vector<std::uint8_t> back;
    if (!decode(text.get(), got, back)) fail("output is not canonical Base64", size, text.get(), got);
    if (back.size() != size || (size != 0 && std::memcmp(back.data(), data, size) != 0)) {
        fail("output does not decode to the input", size, text.get(), got);
    }
    return 0;
}
