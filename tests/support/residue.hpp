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

// A canonical residue (below p) in eight 32-bit words. Wide values are reduced
// by long division, a 32-bit word at a time (reduce()), so the model shares
// nothing with the code under test: another word size, no folding of high
// parts by 19 or 38, no lazy bounds.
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
    friend Residue operator*(const Residue& a, const Residue& b) {
        Wide w{};
        for (std::size_t i = 0; i < 8; ++i) {
            std::uint64_t c = 0;
            for (std::size_t j = 0; j < 8; ++j) {
                c += std::uint64_t{a.w_[i]} * b.w_[j] + w[i + j];
                w[i + j] = static_cast<std::uint32_t>(c);
                c >>= 32;
            }
            w[i + 8] = static_cast<std::uint32_t>(c);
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

    // Long division by p, one 32-bit word at a time from the top. The remainder
    // r stays below p; with the next word shifted in, s = r 2^32 + word is below
    // p 2^32, and the quotient digit is t = floor(s / 2^255) or t + 1, since
    // s - t p = (s mod 2^255) + 19 t < 2^255 + 19 2^32 < 2p. So s - t p (a
    // schoolbook multiply-subtract by p's own words) and at most one more p.
    static Residue reduce(const Wide& a) {
        // Plain arrays and pointers: the fuzz targets' sanitized builds do not
        // inline std::array's operator[], and this loop is most of their time.
        std::uint32_t r[9] = {};  // s: below p 2^32 < 2^287
        const std::uint32_t* const in = a.data();
        const std::uint32_t* const p = kP.data();
        std::size_t top = kWide;
        while (top > 0 && in[top - 1] == 0) --top;
        for (std::size_t word = top; word-- > 0;) {
            for (std::size_t i = 8; i > 0; --i) r[i] = r[i - 1];
            r[0] = in[word];
            const std::uint64_t t = (std::uint64_t{r[8]} << 1) | (r[7] >> 31);  // s >> 255, below 2^32
            std::int64_t borrow = 0;
            std::uint64_t carry = 0;  // the running t * p
            for (std::size_t i = 0; i < 9; ++i) {
                carry += t * (i < 8 ? p[i] : 0);
                borrow += std::int64_t{r[i]} - static_cast<std::int64_t>(carry & 0xffffffffu);
                carry >>= 32;
                r[i] = static_cast<std::uint32_t>(borrow);
                borrow = borrow < 0 ? -1 : 0;
            }
            if (at_least_p(r)) {
                std::int64_t c = 0;
                for (std::size_t i = 0; i < 9; ++i) {
                    c += std::int64_t{r[i]} - (i < 8 ? p[i] : 0);
                    r[i] = static_cast<std::uint32_t>(c);
                    c = c < 0 ? -1 : 0;
                }
            }
        }
        Residue out;
        for (std::size_t i = 0; i < 8; ++i) out.w_[i] = r[i];
        return out;
    }
    static bool at_least_p(const std::uint32_t r[9]) {
        if (r[8] != 0) return true;
        const std::uint32_t* const p = kP.data();
        for (int i = 7; i >= 0; --i) {
            if (r[i] != p[i]) return r[i] > p[i];
        }
        return true;
    }

    std::array<std::uint32_t, 8> w_{};
};

}  // namespace kestrune::test
