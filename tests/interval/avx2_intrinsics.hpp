// The intrinsics the avx2 backend calls, over ranges of lanes: its interval build behind src/x25519/avx2/intrinsics.hpp.
//
// Reached only through that header with KESTRUNE_AVX2_INTERVAL defined
// (tests/interval/meson.build). Each intrinsic carries ranges the way the
// instruction carries values and records a failure, naming itself, the limb
// and the lane, wherever a result could leave its 64 (or 32) bits, a
// subtraction could borrow, or a vpmuludq multiplicand could have bits above
// the 32 it reads. Permutations keep ranges exactly; XOR bounds by bit
// length.
#pragma once

#include <cstdint>

#include "vector_intrinsics.hpp"

namespace kestrune::interval::avx2_ops {

using kestrune::interval::lanes;

// Runs fn once per 32-bit element and packs the 2N results into N lanes. Elements 2l and 2l + 1
// are the low and high half of lane l, so j / 2 names the lane a failure inside fn is reported
// under; j = 5 is the high half of lane 2.
template <int N, class Fn>
inline Lanes<N> halves(const char* name, Fn fn) {
    At at(name);
    Half d[2 * N];
    for (int j = 0; j < 2 * N; ++j) {
        at.lane(j / 2);
        d[j] = fn(j);
    }
    return from_halves<N>(d);
}

// a ^ b: exact for points, else below the next power of two of both.
template <int W>
inline Word<W> xor_word(const Word<W>& a, const Word<W>& b) {
    if (a.is_point() && b.is_point()) {
        U256 v;
        for (int i = 0; i < 4; ++i) v.w[i] = a.lo.w[i] ^ b.lo.w[i];
        // The result keeps a's limb label when it has one (not negative) and falls back to b's, so
        // later failures can still name a limb. The wrapped mark is inherited the same way.
        Word<W> r(v, v, a.limb >= 0 ? a.limb : b.limb);
        r.wrapped = a.wrapped >= 0 ? a.wrapped : b.wrapped;
        return r;
    }
    // The lower end has to be 0 because equal values cancel. The upper end is all ones at the
    // longer operand's bit length: with maxima 5 and 9 the length is 4, giving 15, which covers 5
    // ^ 9 = 12.
    Word<W> r(U256{}, U256::ones(max(a.hi, b.hi).bits()), a.limb >= 0 ? a.limb : b.limb);
    r.wrapped = a.wrapped >= 0 ? a.wrapped : b.wrapped;
    return r;
}

// x >> n or x << n for a per-lane count (a point); counts above 63 give 0.
inline Lane shift_var(const Lane& x, const Lane& count, bool left) {
    // A range of counts has no single shifted result, so only a point is accepted. The cast to int
    // below comes after the check for counts above 63, so it cannot truncate.
    if (!count.is_point()) unsupported("a variable shift by a range of counts");
    const std::uint64_t n = count.lo.low64();
    if (n > 63) return Lane(0);
    return left ? x << static_cast<int>(n) : x >> static_cast<int>(n);
}

// Multiplies two lanes as vpmuludq does, but demands that the whole lane fit 32 bits. The
// instruction would silently ignore higher bits, so here a maximum of 2^32 or more is recorded as
// a failure against the operand's limb.
inline Lane mul32(const Lane& a0, const Lane& b0) {
    const Lane a = a0.whole("is read by vpmuludq"), b = b0.whole("is read by vpmuludq");
    const U256 lim = U256::pow2(32);
    for (const Lane* x : {&a, &b}) {
        if (!(x->hi < lim)) {
            checker().fail(std::string("multiplicand ") + (x == &a ? "a" : "b"), x->limb,
                           x->text() + " has bits above the 32 that vpmuludq reads");
        }
    }
    // After a failure the operands are cut back to 32 bits so the checking can go on: [2^32 + 5,
    // 2^32 + 9] becomes [0, 2^32 - 1]. The largest product is then (2^32 - 1)^2, which is below
    // 2^64. Operands that passed the check keep their ranges.
    Lane x = a, y = b;
    x.hi = min(x.hi, U256::ones(32));
    y.hi = min(y.hi, U256::ones(32));
    if (U256::ones(32) < x.lo) x.lo = U256{};
    if (U256::ones(32) < y.lo) y.lo = U256{};
    x.wrapped = y.wrapped = -1;
    return x * y;
}

}  // namespace kestrune::interval::avx2_ops

namespace avx2_ops = kestrune::interval::avx2_ops;

// Arguments run from the highest element down, while point4 takes lane 0 first, hence e0 and e1
// make up the first lane.
inline __m256i _mm256_set_epi32(int e7, int e6, int e5, int e4, int e3, int e2, int e1, int e0) {
    auto q = [](int lo, int hi) {
        // Going through uint32_t stops sign extension: lo = -1 with hi = 0 must give
        // 0x00000000ffffffff, not a lane of all ones.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(lo)) |
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32);
    };
    return kestrune::interval::point4(q(e0, e1), q(e2, e3), q(e4, e5), q(e6, e7));
}
inline __m256i _mm256_set1_epi32(int e) { return _mm256_set_epi32(e, e, e, e, e, e, e, e); }
// The result carries both views of the low 128 bits, two lane ranges and four half ranges, and is
// marked as having halves.
inline __m128i _mm256_castsi256_si128(__m256i a) {
    __m128i r;
    r.l[0] = a.l[0];
    r.l[1] = a.l[1];
    for (int j = 0; j < 4; ++j) r.d[j] = kestrune::interval::half(a, j);
    r.halves = true;
    return r;
}
inline __m128i _mm256_extracti128_si256(__m256i a, int imm) {
    // Only bit 0 of the immediate counts. With h = 1 the result takes lanes 2 and 3, which are
    // halves 4 to 7.
    const int h = imm & 1;
    __m128i r;
    r.l[0] = a.l[2 * h];
    r.l[1] = a.l[2 * h + 1];
    for (int j = 0; j < 4; ++j) r.d[j] = kestrune::interval::half(a, 4 * h + j);
    r.halves = true;
    return r;
}
// vpmovzxdq: four 32-bit elements zero-extended to 64-bit lanes.
inline __m256i _mm256_cvtepu32_epi64(__m128i a) {
    __m256i r;
    for (int l = 0; l < 4; ++l) {
        const kestrune::interval::Half h = kestrune::interval::half(a, l);
        // Zero extension leaves the value unchanged, so the half's range and limb label serve as
        // the lane's.
        r.l[l] = kestrune::interval::Lane(h.lo, h.hi, h.limb);
    }
    return r;
}
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) {
    return avx2_ops::lanes("_mm256_add_epi64", [&](int l) { return a.l[l] + b.l[l]; });
}
inline __m256i _mm256_sub_epi64(__m256i a, __m256i b) {
    return avx2_ops::lanes("_mm256_sub_epi64", [&](int l) { return a.l[l] - b.l[l]; });
}
// Each half is added on its own, so a carry out of a low half never reaches the high one; it would
// be a 32-bit overflow of that element.
inline __m256i _mm256_add_epi32(__m256i a, __m256i b) {
    return avx2_ops::halves<4>("_mm256_add_epi32", [&](int j) {
        return kestrune::interval::half(a, j) + kestrune::interval::half(b, j);
    });
}
inline __m256i _mm256_sub_epi32(__m256i a, __m256i b) {
    return avx2_ops::halves<4>("_mm256_sub_epi32", [&](int j) {
        return kestrune::interval::half(a, j) - kestrune::interval::half(b, j);
    });
}
inline __m256i _mm256_mul_epu32(__m256i a, __m256i b) {
    return avx2_ops::lanes("_mm256_mul_epu32", [&](int l) { return avx2_ops::mul32(a.l[l], b.l[l]); });
}
inline __m256i _mm256_and_si256(__m256i a, __m256i b) {
    // One operand tracked by halves is enough to work by halves, which keeps two limbs packed in
    // one lane apart instead of merging them into a single 64-bit range.
    if (a.halves || b.halves) {
        return avx2_ops::halves<4>("_mm256_and_si256", [&](int j) {
            kestrune::interval::Half x = kestrune::interval::half(a, j), y = kestrune::interval::half(b, j);
            // The either mark sits on the lane, so it is copied to both of its halves before &
            // sees them.
            if (a.l[j / 2].either) x.either = true;
            if (b.l[j / 2].either) y.either = true;
            return x & y;
        });
    }
    return avx2_ops::lanes("_mm256_and_si256", [&](int l) { return a.l[l] & b.l[l]; });
}
inline __m256i _mm256_xor_si256(__m256i a, __m256i b) {
    if (a.halves || b.halves) {
        return avx2_ops::halves<4>("_mm256_xor_si256", [&](int j) {
            return avx2_ops::xor_word(kestrune::interval::half(a, j), kestrune::interval::half(b, j));
        });
    }
    return avx2_ops::lanes("_mm256_xor_si256", [&](int l) { return avx2_ops::xor_word(a.l[l], b.l[l]); });
}
inline __m256i _mm256_srli_epi64(__m256i a, int imm) {
    // Counts above 63 clear the lane, as the instruction does, and so never reach the range shift.
    return avx2_ops::lanes("_mm256_srli_epi64", [&](int l) { return imm > 63 ? kestrune::interval::Lane(0) : a.l[l] >> imm; });
}
inline __m256i _mm256_slli_epi64(__m256i a, int imm) {
    return avx2_ops::lanes("_mm256_slli_epi64", [&](int l) { return imm > 63 ? kestrune::interval::Lane(0) : a.l[l] << imm; });
}
inline __m256i _mm256_srlv_epi64(__m256i a, __m256i n) {
    return avx2_ops::lanes("_mm256_srlv_epi64", [&](int l) { return avx2_ops::shift_var(a.l[l], n.l[l], false); });
}
inline __m256i _mm256_sllv_epi64(__m256i a, __m256i n) {
    return avx2_ops::lanes("_mm256_sllv_epi64", [&](int l) { return avx2_ops::shift_var(a.l[l], n.l[l], true); });
}
// vpshufd: within each 128-bit half, 32-bit element i is the half's element
// imm[2i+1:2i]; whole 64-bit lanes when the immediate moves pairs.
inline __m256i _mm256_shuffle_epi32(__m256i a, int imm) {
    // Element j stays in its own 128-bit half: (j / 4) * 4 is the half's first element and two
    // immediate bits choose the offset.
    auto src = [&](int j) { return (j / 4) * 4 + ((imm >> (2 * (j % 4))) & 3); };
    bool whole = true;
    // A pair moves as a whole lane when its source starts at an even element and the next one
    // follows. 0x4E gives sources 2, 3, 0, 1 and swaps the lanes of each half, keeping their
    // 64-bit ranges; 0xB1 gives 1, 0, 3, 2 and must go by halves.
    for (int j = 0; j < 8; j += 2) whole = whole && src(j) % 2 == 0 && src(j + 1) == src(j) + 1;
    if (whole) {
        const __m256i* const from[4] = {&a, &a, &a, &a};
        const int idx[4] = {src(0) / 2, src(2) / 2, src(4) / 2, src(6) / 2};
        return kestrune::interval::pick<4>(from, idx);
    }
    return avx2_ops::halves<4>("_mm256_shuffle_epi32", [&](int j) { return kestrune::interval::half(a, src(j)); });
}
// vpshufb with a constant control that moves or clears whole 64-bit lanes
// within each half (all the backend uses).
inline __m256i _mm256_shuffle_epi8(__m256i a, __m256i control) {
    __m256i r;
    for (int l = 0; l < 4; ++l) {
        if (!control.l[l].is_point()) kestrune::interval::unsupported("vpshufb with a control that is not constant");
        const std::uint64_t c = control.l[l].lo.low64();
        bool zero = true, whole = true;
        // The first control byte fixes the source lane. A whole move needs eight consecutive
        // indices starting at 0 or 8, while clearing needs the top bit set in all eight bytes, so
        // the two cases cannot both hold.
        const unsigned first = c & 0xff;
        for (int b = 0; b < 8; ++b) {
            const unsigned byte = (c >> (8 * b)) & 0xff;
            zero = zero && (byte & 0x80) != 0;
            whole = whole && byte == first + b && first % 8 == 0 && first < 16;
        }
        if (zero) {
            r.l[l] = kestrune::interval::Lane(0);
        } else if (whole) {
            // For l = 3 and first = 8 this is lane 2 + 1 = 3; the index never leaves the lane's
            // own 128-bit half.
            r.l[l] = a.l[(l / 2) * 2 + first / 8];
        } else {
            kestrune::interval::unsupported("vpshufb splitting a 64-bit lane");
        }
    }
    return r;
}
inline __m256i _mm256_blend_epi32(__m256i a, __m256i b, int imm) {
    bool whole = true;
    // A lane stays whole when both its immediate bits agree. 0xCC takes lanes 1 and 3 from b,
    // whereas 0xAA takes only the high halves from b and needs the path by halves.
    for (int l = 0; l < 4; ++l) whole = whole && ((imm >> (2 * l)) & 1) == ((imm >> (2 * l + 1)) & 1);
    if (whole) {
        const __m256i* from[4];
        const int idx[4] = {0, 1, 2, 3};
        for (int l = 0; l < 4; ++l) from[l] = ((imm >> (2 * l)) & 1) ? &b : &a;
        return kestrune::interval::pick<4>(from, idx);
    }
    return avx2_ops::halves<4>("_mm256_blend_epi32", [&](int j) {
        return ((imm >> j) & 1) ? kestrune::interval::half(b, j) : kestrune::interval::half(a, j);
    });
}
// The table lookup's byte blend keyed on lane-wide compare masks.
inline __m256i _mm256_blendv_epi8(__m256i a, __m256i b, __m256i m) {
    // A set mask takes b, so b is passed ahead of a.
    return avx2_ops::lanes("_mm256_blendv_epi8",
                           [&](int l) { return kestrune::interval::select_lane(m.l[l], b.l[l], a.l[l]); });
}
// Compares whole lanes although the instruction compares 32-bit elements. The two agree when both
// halves of a lane compare alike, as with operands that repeat one value in both halves.
inline __m256i _mm256_cmpeq_epi32(__m256i a, __m256i b) {
    return avx2_ops::lanes("_mm256_cmpeq_epi32", [&](int l) { return kestrune::interval::equal_lane(a.l[l], b.l[l]); });
}
inline __m256i _mm256_permute4x64_epi64(__m256i a, int imm) {
    const __m256i* const from[4] = {&a, &a, &a, &a};
    // Two immediate bits per result lane, lowest first: 0x4E gives 2, 3, 0, 1, which exchanges the
    // 128-bit halves.
    const int idx[4] = {imm & 3, (imm >> 2) & 3, (imm >> 4) & 3, (imm >> 6) & 3};
    return kestrune::interval::pick<4>(from, idx);
}
inline __m256i _mm256_permutevar8x32_epi32(__m256i a, __m256i idx) {
    return avx2_ops::halves<4>("_mm256_permutevar8x32_epi32", [&](int j) {
        const kestrune::interval::Half i = kestrune::interval::half(idx, j);
        if (!i.is_point()) kestrune::interval::unsupported("vpermd with a secret index (the proof swaps by a join)");
        // Only the low three index bits count, and they reach across all eight elements, not just
        // one 128-bit half.
        return kestrune::interval::half(a, static_cast<int>(i.lo.low64() & 7));
    });
}
inline __m256i _mm256_unpacklo_epi64(__m256i a, __m256i b) {
    const __m256i* const from[4] = {&a, &b, &a, &b};
    // Lanes alternate between a and b within each 128-bit half, giving a0, b0, a2, b2.
    const int idx[4] = {0, 0, 2, 2};
    return kestrune::interval::pick<4>(from, idx);
}
inline __m256i _mm256_unpackhi_epi64(__m256i a, __m256i b) {
    const __m256i* const from[4] = {&a, &b, &a, &b};
    const int idx[4] = {1, 1, 3, 3};
    return kestrune::interval::pick<4>(from, idx);
}
inline __m256i _mm256_unpackhi_epi32(__m256i a, __m256i b) {
    return avx2_ops::halves<4>("_mm256_unpackhi_epi32", [&](int j) {
        const int h = j / 4, k = j % 4;  // within each half: a2, b2, a3, b3
        // For j = 5, h = 1 and k = 1 give s = 6, so the result takes element 6 of b.
        const int s = 4 * h + 2 + k / 2;
        return k % 2 == 0 ? kestrune::interval::half(a, s) : kestrune::interval::half(b, s);
    });
}
