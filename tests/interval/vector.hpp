// Four 64-bit lanes of ranges, the vector register of the interval models of the ifma and avx2 intrinsics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interval.hpp"
#include "proof.hpp"

namespace kestrune::interval {

using Lane = Word<64>;
using Half = Word<32>;

// N 64-bit lanes. Instructions on 32-bit elements (avx2's table words) see
// each lane as two halves: exact when the lane was built from halves
// (`halves` set, d holds them), else split from the lane's range.
template <int N>
struct Lanes {
    Lane l[N];
    Half d[2 * N];
    bool halves = false;
};
using Vec = Lanes<4>;
using Vec128 = Lanes<2>;

inline Vec lanes4(const Lane& a, const Lane& b, const Lane& c, const Lane& d) {
    Vec r;
    r.l[0] = a;
    r.l[1] = b;
    r.l[2] = c;
    r.l[3] = d;
    return r;
}
inline Vec128 lanes2(const Lane& a, const Lane& b) {
    Vec128 r;
    r.l[0] = a;
    r.l[1] = b;
    return r;
}

// 32-bit element j of v.
template <int N>
Half half(const Lanes<N>& v, int j) {
    if (v.halves) return v.d[j];
    const Lane& x = v.l[j / 2];
    const U256 m = U256::ones(32);
    Half h(U256{}, m, x.limb);
    if (j % 2 == 1) {
        h = Half(x.lo >> 32, x.hi >> 32, x.limb);
    } else if ((x.lo >> 32) == (x.hi >> 32)) {
        h = Half(x.lo & m, x.hi & m, x.limb);
    }
    h.wrapped = x.wrapped;  // either half of a lane that lost bits stays suspect
    h.either = x.either;
    return h;
}

// Lane k of the result is lane idx[k] of *src[k], its halves kept when a
// source has them: the lane moves and blends.
template <int N>
Lanes<N> pick(const Lanes<N>* const (&src)[N], const int (&idx)[N]) {
    Lanes<N> r;
    bool halves = false;
    for (int k = 0; k < N; ++k) halves = halves || src[k]->halves;
    for (int k = 0; k < N; ++k) {
        r.l[k] = src[k]->l[idx[k]];
        if (halves) {
            r.d[2 * k] = half(*src[k], 2 * idx[k]);
            r.d[2 * k + 1] = half(*src[k], 2 * idx[k] + 1);
        }
    }
    r.halves = halves;
    return r;
}

// The vector of these 32-bit elements; each lane's range is that of
// low + 2^32 high over the two halves' ranges.
template <int N>
Lanes<N> from_halves(const Half (&d)[2 * N]) {
    Lanes<N> r;
    for (int q = 0; q < N; ++q) {
        r.l[q] = Lane(d[2 * q].lo + (d[2 * q + 1].lo << 32), d[2 * q].hi + (d[2 * q + 1].hi << 32),
                      d[2 * q].limb >= 0 ? d[2 * q].limb : d[2 * q + 1].limb);
        r.l[q].either = d[2 * q].either && d[2 * q + 1].either;
        r.l[q].wrapped = d[2 * q + 1].wrapped >= 0 ? d[2 * q + 1].wrapped : d[2 * q].wrapped;
    }
    for (int j = 0; j < 2 * N; ++j) r.d[j] = d[j];
    r.halves = true;
    return r;
}

// While an intrinsic runs: its name and the lane, for the failures it records.
struct At {
    explicit At(const char* name) { checker().instruction = name; }
    ~At() {
        checker().instruction.clear();
        checker().lane = -1;
    }
    void lane(int l) const { checker().lane = l; }
};

// A modelled instruction used in a way the ranges cannot follow (a shuffle
// that splits a 64-bit lane, a select on a non-mask): the model stops, since
// going on would prove nothing.
[[noreturn]] inline void unsupported(const char* what) {
    std::fprintf(stderr, "interval model: unsupported use: %s\n", what);
    std::abort();
}

inline Vec point4(std::uint64_t l0, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
    return lanes4(Lane(l0), Lane(l1), Lane(l2), Lane(l3));
}

// m ? a : b for a lane of a select mask: a join when the mask is unknown.
inline Lane select_lane(const Lane& m, const Lane& a, const Lane& b) {
    if (m.either) return join(a, b);
    if (m.is_point() && m.lo == Lane::top()) return a;
    if (m.is_point() && m.lo == U256{}) return b;
    unsupported("select on a lane that is not a mask");
}

// All ones or zeros where a and b are equal, a mask of unknown value when the
// ranges cannot tell.
inline Lane equal_lane(const Lane& a, const Lane& b) {
    if (a.is_point() && b.is_point()) return Lane(a.lo == b.lo ? ~std::uint64_t{0} : 0);
    return Lane::mask();
}

// Vectors in ordinary memory (loads of tables and workspaces) enter as
// points; stores write each lane's upper bound, which no proof reads back.
inline Vec load4(const void* p) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    return point4(w[0], w[1], w[2], w[3]);
}
inline void store4(void* p, const Vec& a) {
    std::uint64_t w[4];
    for (int i = 0; i < 4; ++i) w[i] = a.l[i].hi.low64();
    std::memcpy(p, w, sizeof w);
}

// A lane range for inputs: [0, bound) with a limb tag.
inline Vec below4(const U256& bound, int limb) {
    const Lane x = below<64>(bound, limb);
    return lanes4(x, x, x, x);
}

// Lane l of every vector of f within [0, bound(limb, lane)), else a failure of op.
template <class F, class Bound>
std::string expect_lanes(const std::string& op, const F& f, int limbs, const int* lanes, int nlanes, Bound bound,
                         const std::string& contract, const char* const* lane_names) {
    std::string per_lane[4];
    for (int k = 0; k < nlanes; ++k) {
        const int l = lanes[k];
        for (int i = 0; i < limbs; ++i) {
            const Lane& x = f.v[i].l[l];
            checker().lane = l;
            x.whole("reaches the output of " + op);
            if (!(x.hi < bound(i, l))) checker().fail(op, i, "output " + x.text() + " outside " + contract);
            checker().lane = -1;
            per_lane[k] += std::string(i ? ", " : " ") + upper(x);
        }
    }
    // Lanes with the same bounds (the usual case) are reported once.
    std::string found;
    for (int k = 0; k < nlanes; ++k) {
        std::string names = lane_names[lanes[k]];
        bool shown = false;
        for (int j = 0; j < k; ++j) shown = shown || per_lane[j] == per_lane[k];
        if (shown) continue;
        for (int j = k + 1; j < nlanes; ++j) {
            if (per_lane[j] == per_lane[k]) names += std::string(", ") + lane_names[lanes[j]];
        }
        found += std::string(found.empty() ? "" : "; ") + names + ": limbs <" + per_lane[k];
    }
    return found;
}

}  // namespace kestrune::interval
