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

struct Vec {
    Lane l[4];
};
struct Vec128 {
    Lane l[2];
};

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
    return Vec{{Lane(l0), Lane(l1), Lane(l2), Lane(l3)}};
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
    return Vec{{x, x, x, x}};
}

// Lane l of every vector of f within [0, bound(limb, lane)), else a failure of op.
template <class F, class Bound>
std::string expect_lanes(const std::string& op, const F& f, int limbs, const int* lanes, int nlanes, Bound bound,
                         const std::string& contract, const char* const* lane_names) {
    std::string found;
    for (int k = 0; k < nlanes; ++k) {
        const int l = lanes[k];
        found += std::string(k ? "; " : "") + lane_names[l] + " <";
        for (int i = 0; i < limbs; ++i) {
            const Lane& x = f.v[i].l[l];
            if (!(x.hi < bound(i, l))) {
                checker().lane = l;
                checker().fail(op, i, "output " + x.text() + " outside " + contract);
                checker().lane = -1;
            }
            found += std::string(i ? ", " : " ") + upper(x);
        }
    }
    return found;
}

}  // namespace kestrune::interval
