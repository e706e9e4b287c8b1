// A plain-C++ model of the AVX-512 intrinsics the IFMA backend calls, each with the effect Intel documents for it.
//
// Values are 256-bit vectors of four 64-bit elements (element l = bits 64 l ..
// 64 l + 63, as in the registers). The functions are named after their
// intrinsics without the _mm256_ prefix, so that this header can sit beside
// <immintrin.h> in one file (test_model_vs_hardware.cpp compares the two);
// model_intrinsics.hpp gives them the intrinsics' own names for the IFMA
// sources. Only what those sources use is here, and only their operand widths.
//
// Secrets flow through these functions in the model build that valgrind and
// the trace check examine, so nothing here branches on or indexes by a vector
// value: only immediates and the masks (constants in every caller) choose paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestrune::ifma_model {

struct V256 {
    std::uint64_t q[4];
};
struct V128 {
    std::uint64_t q[2];
};
using Mask8 = std::uint8_t;  // one bit per element (or per 32-bit element for epi32 forms)

namespace detail {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kLow52 = (std::uint64_t{1} << 52) - 1;

inline bool bit(unsigned k, int i) { return ((k >> i) & 1u) != 0; }

inline std::uint32_t dword(const V256& a, int j) {
    return static_cast<std::uint32_t>(a.q[j / 2] >> (32 * (j % 2)));
}

inline V256 from_dwords(const std::uint32_t d[8]) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = std::uint64_t{d[2 * l]} | (std::uint64_t{d[2 * l + 1]} << 32);
    return r;
}

// b[51:0] * c[51:0], the 104-bit product both vpmadd52 forms start from.
inline u128 product52(std::uint64_t b, std::uint64_t c) {
    return static_cast<u128>(b & kLow52) * (c & kLow52);
}

}  // namespace detail

// --- Construction, loads and stores ---------------------------------------------

inline V256 setzero_si256() { return V256{{0, 0, 0, 0}}; }

// vpbroadcastq: every element e.
inline V256 set1_epi64x(long long e) {
    const auto v = static_cast<std::uint64_t>(e);
    return V256{{v, v, v, v}};
}

// Arguments from the highest element down: element 0 is e0.
inline V256 set_epi64x(long long e3, long long e2, long long e1, long long e0) {
    return V256{{static_cast<std::uint64_t>(e0), static_cast<std::uint64_t>(e1), static_cast<std::uint64_t>(e2),
                 static_cast<std::uint64_t>(e3)}};
}

// vmovdqu: 32 octets from any address.
inline V256 loadu_si256(const void* p) {
    V256 r;
    std::memcpy(r.q, p, sizeof r.q);
    return r;
}

inline void storeu_si256(void* p, const V256& a) { std::memcpy(p, a.q, sizeof a.q); }

// vmovdqa: the address must be 32-octet aligned, else the instruction faults;
// the model stops the program the same way (the aligned load likewise).
inline V256 load_si256(const void* p) {
    if (reinterpret_cast<std::uintptr_t>(p) % 32 != 0) std::abort();
    return loadu_si256(p);
}

inline void store_si256(void* p, const V256& a) {
    if (reinterpret_cast<std::uintptr_t>(p) % 32 != 0) std::abort();
    std::memcpy(p, a.q, sizeof a.q);
}

// The low 128 bits; the upper half is dropped.
inline V128 castsi256_si128(const V256& a) { return V128{{a.q[0], a.q[1]}}; }

// vinserti128: a with its 128-bit half imm[0] replaced by b.
inline V256 inserti128_si256(const V256& a, const V128& b, int imm) {
    V256 r = a;
    const int h = imm & 1;
    r.q[2 * h] = b.q[0];
    r.q[2 * h + 1] = b.q[1];
    return r;
}

// --- Integer arithmetic and logic -------------------------------------------------

inline V256 add_epi64(const V256& a, const V256& b) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = a.q[l] + b.q[l];  // modulo 2^64
    return r;
}

inline V256 and_si256(const V256& a, const V256& b) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = a.q[l] & b.q[l];
    return r;
}

// vpsrlq/vpsllq by an immediate: counts above 63 (of imm[7:0]) give 0.
inline V256 srli_epi64(const V256& a, unsigned imm) {
    const unsigned n = imm & 0xff;
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = n > 63 ? 0 : a.q[l] >> n;
    return r;
}

inline V256 slli_epi64(const V256& a, unsigned imm) {
    const unsigned n = imm & 0xff;
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = n > 63 ? 0 : a.q[l] << n;
    return r;
}

// vpcmpeqq: all ones where the elements are equal, else zero. Computed, not
// branched on: d | -d has its top bit set exactly when d != 0.
inline V256 cmpeq_epi64(const V256& a, const V256& b) {
    V256 r;
    for (int l = 0; l < 4; ++l) {
        const std::uint64_t d = a.q[l] ^ b.q[l];
        r.q[l] = ((d | (0 - d)) >> 63) - 1;
    }
    return r;
}

// vpternlogq: bit j of the result is bit (a_j << 2 | b_j << 1 | c_j) of imm[7:0],
// built as the OR of the minterms that imm selects.
inline V256 ternarylogic_epi64(const V256& a, const V256& b, const V256& c, int imm) {
    V256 r;
    for (int l = 0; l < 4; ++l) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            if (!detail::bit(static_cast<unsigned>(imm), i)) continue;
            v |= (detail::bit(i, 2) ? a.q[l] : ~a.q[l]) & (detail::bit(i, 1) ? b.q[l] : ~b.q[l]) &
                 (detail::bit(i, 0) ? c.q[l] : ~c.q[l]);
        }
        r.q[l] = v;
    }
    return r;
}

// vpmadd52luq: a + bits 0..51 of b[51:0] * c[51:0] (modulo 2^64).
inline V256 madd52lo_epu64(const V256& a, const V256& b, const V256& c) {
    V256 r;
    for (int l = 0; l < 4; ++l) {
        r.q[l] = a.q[l] + static_cast<std::uint64_t>(detail::product52(b.q[l], c.q[l]) & detail::kLow52);
    }
    return r;
}

// vpmadd52huq: a + bits 52..103 of b[51:0] * c[51:0] (modulo 2^64).
inline V256 madd52hi_epu64(const V256& a, const V256& b, const V256& c) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = a.q[l] + static_cast<std::uint64_t>(detail::product52(b.q[l], c.q[l]) >> 52);
    return r;
}

// --- Masked forms: element l of the result is the operation's where k[l] is
// set, else src's (mask_) or zero (maskz_).

inline V256 mask_add_epi64(const V256& src, Mask8 k, const V256& a, const V256& b) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = detail::bit(k, l) ? a.q[l] + b.q[l] : src.q[l];
    return r;
}

inline V256 mask_sub_epi64(const V256& src, Mask8 k, const V256& a, const V256& b) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = detail::bit(k, l) ? a.q[l] - b.q[l] : src.q[l];
    return r;
}

inline V256 mask_mov_epi64(const V256& src, Mask8 k, const V256& a) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = detail::bit(k, l) ? a.q[l] : src.q[l];
    return r;
}

inline V256 maskz_mov_epi64(Mask8 k, const V256& a) {
    V256 r;
    for (int l = 0; l < 4; ++l) r.q[l] = detail::bit(k, l) ? a.q[l] : 0;
    return r;
}

// --- Permutations -------------------------------------------------------------------

// vpshufd: within each 128-bit half, 32-bit element i is the half's element imm[2i+1:2i].
inline V256 shuffle_epi32(const V256& a, int imm) {
    std::uint32_t d[8];
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < 4; ++i) d[4 * h + i] = detail::dword(a, 4 * h + ((imm >> (2 * i)) & 3));
    }
    return detail::from_dwords(d);
}

// The same, then 32-bit element j zeroed unless k[j] is set (k has one bit per 32-bit element).
inline V256 maskz_shuffle_epi32(Mask8 k, const V256& a, int imm) {
    const V256 s = shuffle_epi32(a, imm);
    std::uint32_t d[8];
    for (int j = 0; j < 8; ++j) d[j] = detail::bit(k, j) ? detail::dword(s, j) : 0;
    return detail::from_dwords(d);
}

// vpermq: 64-bit element i is a's element imm[2i+1:2i], across the halves.
inline V256 permute4x64_epi64(const V256& a, int imm) {
    V256 r;
    for (int i = 0; i < 4; ++i) r.q[i] = a.q[(imm >> (2 * i)) & 3];
    return r;
}

}  // namespace kestrune::ifma_model
