// Shared pieces of the field-level fuzz targets: an input reader, values steered to the contracts' edges, the Residue reference, failure reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "support/hex.hpp"
#include "support/residue.hpp"

namespace kestrune::fuzz {

using kestrune::test::Residue;

// The input, octet by octet; zeros once it runs out, so every prefix of an
// input is a complete program and libFuzzer's shrinking keeps working.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    std::uint64_t word() {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w |= std::uint64_t{byte()} << (8 * i);
        return w;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// A 256-bit integer in four little-endian words, for the edge values.
struct U256 {
    std::uint64_t w[4];

    // Bits [from, from + count) for count <= 64; bits past 255 read as zero.
    std::uint64_t bits(int from, int count) const {
        if (from >= 256) return 0;
        const int word = from / 64, shift = from % 64;
        std::uint64_t v = w[word] >> shift;
        if (shift != 0 && word < 3) v |= w[word + 1] << (64 - shift);
        return count >= 64 ? v : v & ((std::uint64_t{1} << count) - 1);
    }
    void to_octets(std::uint8_t out[32]) const {
        for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(w[i / 8] >> (8 * (i % 8)));
    }
};

// v + k mod 2^256, k small and of either sign.
inline U256 plus(U256 v, std::int64_t k) {
    const std::uint64_t add = static_cast<std::uint64_t>(k), fill = k < 0 ? ~std::uint64_t{0} : 0;
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t term = i == 0 ? add : fill;
        const std::uint64_t s = v.w[i] + term;
        const unsigned c1 = s < v.w[i];
        v.w[i] = s + carry;
        carry = c1 | (v.w[i] < s);
    }
    return v;
}

constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// Where reductions and carries turn: 0, 1, p = 2^255 - 19, 2^255 - 1, 2^255,
// 2^255 + 2^23 (the radix-2^64 tight bound), 2p = 2^256 - 38, 2^256 - 1, and
// the single 51- and 64-bit boundaries; each then moved by -4 .. +3, so p - 1,
// p + 1, 2p - 1, 2^255 - 2 and the rest are there too.
inline U256 edge_value(Input& in) {
    static const U256 kEdges[] = {
        {{0, 0, 0, 0}},
        {{1, 0, 0, 0}},
        {{kOnes - 18, kOnes, kOnes, kOnes >> 1}},      // p
        {{kOnes, kOnes, kOnes, kOnes >> 1}},           // 2^255 - 1
        {{0, 0, 0, std::uint64_t{1} << 63}},           // 2^255
        {{std::uint64_t{1} << 23, 0, 0, std::uint64_t{1} << 63}},  // 2^255 + 2^23
        {{kOnes - 37, kOnes, kOnes, kOnes}},           // 2p
        {{kOnes, kOnes, kOnes, kOnes}},                // 2^256 - 1
        {{std::uint64_t{1} << 51, 0, 0, 0}},
        {{0, std::uint64_t{1} << 38, 0, 0}},           // 2^102
        {{0, 1, 0, 0}},                                 // 2^64
        {{0, 0, 0, std::uint64_t{1} << 12}},           // 2^204
    };
    constexpr std::size_t n = sizeof(kEdges) / sizeof(kEdges[0]);
    const U256 base = kEdges[in.byte() % n];
    return plus(base, static_cast<std::int64_t>(in.byte() % 8) - 4);
}

// One limb below cap, steered: the cap itself and its neighbours, all ones in
// the nominal width w (2^w - 1) and 2^w, zero, small values, or input bits of
// a random width. An inner edge below the cap (where the operation producing
// such limbs stops, inside the class it promises) takes turns with the cap on
// one more octet; inner = 0 means none, and spends no octet.
inline std::uint64_t steered_limb(Input& in, std::uint64_t cap, int w, std::uint64_t inner = 0) {
    const std::uint64_t nominal = (std::uint64_t{1} << w) - 1;
    const auto edge = [&] { return inner != 0 && (in.byte() & 1) ? inner : cap; };
    std::uint64_t v;
    switch (in.byte() % 8) {
        case 0: v = edge(); break;
        case 1: v = edge(); v -= in.byte() % 4; break;  // two reads, in this order
        case 2: v = nominal; break;
        case 3: v = nominal + 1 - (in.byte() % 3); break;
        case 4: v = 0; break;
        case 5: v = in.byte(); break;
        case 6: v = in.word() >> (in.byte() % 64); break;
        default: v = in.word(); break;
    }
    return v > cap ? cap : v;
}

// The residue of sum limb[i] 2^weight[i], limbs of any 64 bits: the
// reference's view of a limb vector whose radix is not uniform.
inline Residue value_at(const std::uint64_t* limb, const int* weight, int n) {
    __extension__ typedef unsigned __int128 u128;
    std::uint64_t acc[6] = {};  // weights stay below 2^256, so sums below 2^320
    for (int i = 0; i < n; ++i) {
        const int word = weight[i] / 64, shift = weight[i] % 64;
        const u128 shifted = static_cast<u128>(limb[i]) << shift;
        u128 carry = static_cast<std::uint64_t>(shifted);
        carry += acc[word];
        acc[word] = static_cast<std::uint64_t>(carry);
        carry = (carry >> 64) + static_cast<std::uint64_t>(shifted >> 64);
        for (int j = word + 1; j < 6 && carry != 0; ++j) {
            carry += acc[j];
            acc[j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
    }
    return Residue::from_limbs(acc, 6, 64);
}

// The operations of one input, kept so that a failure can name the path to it.
class Trace {
public:
    void add(const char* op) {
        if (n_ < kMax) ops_[n_] = op;
        ++n_;
    }
    void print() const {
        std::fprintf(stderr, "  operations:");
        for (int i = 0; i < n_ && i < kMax; ++i) std::fprintf(stderr, " %s", ops_[i]);
        std::fprintf(stderr, "\n");
    }

private:
    static constexpr int kMax = 64;
    const char* ops_[kMax] = {};
    int n_ = 0;
};

inline void print_limbs(const char* label, const std::uint64_t* limb, int n) {
    std::fprintf(stderr, "  %-8s", label);
    for (int i = 0; i < n; ++i) std::fprintf(stderr, " %016llx", static_cast<unsigned long long>(limb[i]));
    std::fprintf(stderr, "\n");
}

inline void print_residue(const char* label, const Residue& r) {
    std::fprintf(stderr, "  %-8s %s (little-endian octets)\n", label, r.hex().c_str());
}

// A named vector of a vector field fuzzer: N limbs in rows of four lanes
// (limb[i][lane]), of which a report shows one lane.
template <class Lanes>
struct Shown {
    const char* label;
    const Lanes& v;
};

// The vector fuzzers' failure report: what failed, the operations so far,
// one lane of each vector shown, then that lane's value against the
// reference's; then the abort that libFuzzer catches.
template <int N, class Lanes>
[[noreturn]] void fail_lane(const char* target, const char* what, int limb, int lane, const Trace& trace,
                            std::initializer_list<Shown<Lanes>> shown, const Residue& got, const Residue& want) {
    std::fprintf(stderr, "%s: %s (limb %d, lane %d)\n", target, what, limb, lane);
    trace.print();
    for (const Shown<Lanes>& s : shown) {
        std::uint64_t l[N];
        for (int i = 0; i < N; ++i) l[i] = s.v.limb[i][lane];
        print_limbs(s.label, l, N);
    }
    print_residue("got", got);
    print_residue("want", want);
    std::abort();
}

}  // namespace kestrune::fuzz
