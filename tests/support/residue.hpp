// A slow, plainly correct model of arithmetic mod p = 2^255 - 19: the reference every field test compares with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/hex.hpp"

namespace kestrune::test {

// A canonical residue (below p) in eight 32-bit words. Products are formed on
// 64-bit words and wide values reduced by long division by p (reduce()), so
// the model shares nothing with the code under test: no limbs of 51 or 25.5
// bits, no folding of high parts by 19 or 38, no lazy bounds, no carry chains
// written in assembly.
class Residue {
    __extension__ typedef unsigned __int128 u128;

public:
    Residue() = default;  // zero
    explicit Residue(std::uint64_t v) {
        Wide w{};
        w[0] = static_cast<std::uint32_t>(v);
        w[1] = static_cast<std::uint32_t>(v >> 32);
        *this = reduce(w);
    }

    // sum limbs[i] * 2^(bits * i), each limb any 64-bit value: radix-2^51 limbs
    // past their nominal 51 bits, radix-2^64 words, four lanes' worth of limbs.
    // The integer must stay below 2^512.
    static Residue from_limbs(const std::uint64_t* limbs, std::size_t n, unsigned bits) {
        Wide w{};
        if (bits == 64 && n <= kWide / 2) {  // whole words: nothing to shift
            for (std::size_t i = 0; i < n; ++i) {
                w[2 * i] = static_cast<std::uint32_t>(limbs[i]);
                w[2 * i + 1] = static_cast<std::uint32_t>(limbs[i] >> 32);
            }
            return reduce(w);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = bits * i;
            if (limbs[i] != 0 && at + 64 - static_cast<std::size_t>(__builtin_clzll(limbs[i])) > 32 * kWide) {
                throw std::out_of_range("Residue::from_limbs: the value passes 2^512");
            }
            // limb << (at mod 32) spans three 32-bit words; add them in and ripple the carry.
            const u128 shifted = static_cast<u128>(limbs[i]) << (at % 32);
            std::uint64_t carry = 0;
            for (std::size_t j = at / 32, k = 0; j < kWide && (k < 3 || carry != 0); ++j, ++k) {
                const std::uint64_t piece = k < 3 ? static_cast<std::uint64_t>(shifted >> (32 * k)) & 0xffffffffu : 0;
                carry += std::uint64_t{w[j]} + piece;
                w[j] = static_cast<std::uint32_t>(carry);
                carry >>= 32;
            }
            if (carry != 0) throw std::out_of_range("Residue::from_limbs: the sum passes 2^512");
        }
        return reduce(w);
    }

    // All 256 bits of 32 little-endian octets (bit 255 included: this is
    // arithmetic, not RFC 7748 decoding).
    static Residue from_octets(const std::uint8_t in[32]) {
        std::uint64_t w[4] = {};
        for (int i = 0; i < 32; ++i) w[i / 8] |= std::uint64_t{in[i]} << (8 * (i % 8));
        return from_limbs(w, 4, 64);
    }

    static Residue p_minus(std::uint64_t i) { return Residue() - Residue(i); }

    std::array<std::uint8_t, 32> octets() const {
        std::array<std::uint8_t, 32> out{};
        for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(w_[i / 4] >> (8 * (i % 4)));
        return out;
    }
    std::string hex() const {
        const auto o = octets();
        return hex_of(o.data(), o.size());
    }
    bool is_zero() const { return *this == Residue(); }

    friend bool operator==(const Residue& a, const Residue& b) { return a.w_ == b.w_; }
    friend bool operator!=(const Residue& a, const Residue& b) { return !(a == b); }

    friend Residue operator+(const Residue& a, const Residue& b) {
        Wide w{};
        std::uint64_t c = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            c += std::uint64_t{a.w_[i]} + b.w_[i];
            w[i] = static_cast<std::uint32_t>(c);
            c >>= 32;
        }
        w[8] = static_cast<std::uint32_t>(c);
        return reduce(w);
    }
    // a - b = a + (p - b); p - b is below 2^255 for canonical b, never negative.
    friend Residue operator-(const Residue& a, const Residue& b) {
        Wide p_minus_b{};
        std::int64_t c = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            c += std::int64_t{kP[i]} - b.w_[i];
            p_minus_b[i] = static_cast<std::uint32_t>(c);
            c = c < 0 ? -1 : 0;
        }
        return a + reduce(p_minus_b);
    }
    Residue operator-() const { return Residue() - *this; }
    // Schoolbook on 64-bit words (the stored 32-bit words in pairs), then reduce().
    friend Residue operator*(const Residue& a, const Residue& b) {
        std::uint64_t x[4], y[4], prod[8] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            x[i] = std::uint64_t{a.w_[2 * i]} | std::uint64_t{a.w_[2 * i + 1]} << 32;
            y[i] = std::uint64_t{b.w_[2 * i]} | std::uint64_t{b.w_[2 * i + 1]} << 32;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            u128 c = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                c += static_cast<u128>(x[i]) * y[j] + prod[i + j];
                prod[i + j] = static_cast<std::uint64_t>(c);
                c >>= 64;
            }
            prod[i + 4] = static_cast<std::uint64_t>(c);
        }
        Wide w{};
        for (std::size_t k = 0; k < 8; ++k) {
            w[2 * k] = static_cast<std::uint32_t>(prod[k]);
            w[2 * k + 1] = static_cast<std::uint32_t>(prod[k] >> 32);
        }
        return reduce(w);
    }

    // this^e, square and multiply over e's 256 bits.
    Residue pow(const Residue& e) const {
        Residue r(1);
        for (int bit = 255; bit >= 0; --bit) {
            r = r * r;
            if ((e.w_[bit / 32] >> (bit % 32)) & 1) r = r * *this;
        }
        return r;
    }
    // z^(p - 2): the inverse, and 0 for 0, as the field's invert promises.
    Residue fermat_inverse() const { return pow(p_minus(2)); }

    friend void PrintTo(const Residue& r, std::ostream* os) { *os << r.hex(); }
    friend std::ostream& operator<<(std::ostream& os, const Residue& r) { return os << r.hex(); }

private:
    static constexpr std::size_t kWide = 16;  // 512 bits: room for a full product
    using Wide = std::array<std::uint32_t, kWide>;
    static constexpr std::array<std::uint32_t, 8> kP = {0xffffffedu, 0xffffffffu, 0xffffffffu, 0xffffffffu,
                                                        0xffffffffu, 0xffffffffu, 0xffffffffu, 0x7fffffffu};

    // Long division by p, 64 bits at a time from the top. The remainder r stays
    // below p; with the next 64 bits shifted in, s = r 2^64 + d is below p 2^64,
    // and the quotient digit is t = floor(s / 2^255) or t + 1, since
    // s - t p = (s mod 2^255) + 19 t < 2^255 + 19 2^64 < 2p. So s - t p (a
    // schoolbook multiply-subtract by p's own words) and at most one more p.
    // Plain arrays: sanitized builds do not always inline std::array's
    // operator[], and this loop is most of a field fuzz target's time.
    static Residue reduce(const Wide& a) {
        static constexpr std::uint64_t kP64[4] = {0xffffffffffffffedu, ~std::uint64_t{0}, ~std::uint64_t{0},
                                                  0x7fffffffffffffffu};
        const std::uint32_t* const in = a.data();
        std::uint64_t r[5] = {};  // s: below p 2^64 < 2^319
        std::size_t top = kWide / 2;
        while (top > 0 && (in[2 * top - 1] | in[2 * top - 2]) == 0) --top;
        for (std::size_t d = top; d-- > 0;) {
            for (std::size_t i = 4; i > 0; --i) r[i] = r[i - 1];
            r[0] = std::uint64_t{in[2 * d]} | std::uint64_t{in[2 * d + 1]} << 32;
            const std::uint64_t t = (r[4] << 1) | (r[3] >> 63);  // s >> 255: r[4] < 2^63, so below 2^64
            u128 product = 0;  // the running t p
            std::uint64_t borrow = 0;
            for (std::size_t i = 0; i < 5; ++i) {
                product += static_cast<u128>(t) * (i < 4 ? kP64[i] : 0);
                const u128 diff = static_cast<u128>(r[i]) - static_cast<std::uint64_t>(product) - borrow;
                r[i] = static_cast<std::uint64_t>(diff);
                borrow = static_cast<std::uint64_t>(diff >> 64) != 0 ? 1 : 0;
                product >>= 64;
            }
            bool at_least_p = r[4] != 0;
            if (!at_least_p) {
                int i = 3;
                while (i > 0 && r[i] == kP64[i]) --i;
                at_least_p = r[i] >= kP64[i];
            }
            if (at_least_p) {
                std::uint64_t b = 0;
                for (std::size_t i = 0; i < 5; ++i) {
                    const u128 diff = static_cast<u128>(r[i]) - (i < 4 ? kP64[i] : 0) - b;
                    r[i] = static_cast<std::uint64_t>(diff);
                    b = static_cast<std::uint64_t>(diff >> 64) != 0 ? 1 : 0;
                }
            }
        }
        Residue out;
        for (std::size_t i = 0; i < 8; ++i) out.w_[i] = static_cast<std::uint32_t>(r[i / 2] >> (32 * (i % 2)));
        return out;
    }
    std::array<std::uint32_t, 8> w_{};
};

}  // namespace kestrune::test
