// The interval proof of the avx2 backend: its field routines, one 4-way ladder step and one 4-way fixed-base addition over ranges of lanes.
//
// The backend's own headers compile against tests/interval/avx2_intrinsics.hpp
// (KESTRUNE_AVX2_INTERVAL): every product, carry and permutation is the
// shipped code. The point swap, a permutation chosen by a secret mask, is
// the one policy given here, as a join of the two points' lanes; the table
// entry's sign, a select on a secret mask, is covered by joining the
// entry operands of both signs.
#include <cstdint>
#include <string>

#include "proof.hpp"
#include "vector.hpp"
#include "x25519/avx2/addition.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/ladder.hpp"

namespace kestrune::interval {
namespace {

using x25519::avx2::Avx2Field;
using x25519::avx2::Avx2Pairs;
namespace avx2 = x25519::avx2;

int width(int i) { return (i & 1) ? 25 : 26; }

// avx2/field.hpp's classes, per limb i (w_i = 26 even, 25 odd).
U256 tight_bound(int i) { return U256::pow2(width(i)) + U256::pow2(17); }
U256 loose_bound(int i) { return U256{3} * U256::pow2(width(i)) + U256::pow2(17); }
U256 canonical_bound(int i) { return U256::pow2(width(i)); }  // the table's and x_1's limbs

template <class Bound>
Avx2Field field_below(Bound bound) {
    Avx2Field f;
    for (int i = 0; i < 10; ++i) f.v[i] = below4(bound(i), i);
    return f;
}
Avx2Field tight() { return field_below(tight_bound); }
Avx2Field loose() { return field_below(loose_bound); }

const int kAll[4] = {0, 1, 2, 3};
const char* const kLaneNames[4] = {"lane 0", "lane 1", "lane 2", "lane 3"};

template <class Bound>
std::string expect(const std::string& op, const Avx2Field& f, Bound bound, const std::string& contract,
                   const int* lanes, int n, const char* const* names) {
    return expect_lanes(op, f, 10, lanes, n, [&](int i, int) { return bound(i); }, contract, names);
}
std::string expect_tight(const std::string& op, const Avx2Field& f, const int* lanes = kAll, int n = 4,
                         const char* const* names = kLaneNames) {
    return expect(op, f, tight_bound, "tight (< 2^w_i + 2^17)", lanes, n, names);
}

// Pairs: vector d holds limbs d (lanes 0, 2) and d + 5 (lanes 1, 3).
template <class Bound>
std::string expect_pairs(const std::string& op, const Avx2Pairs& p, Bound bound, const std::string& contract) {
    Avx2Field f;  // as limbs: limb d from lane 0/2, limb d + 5 from lane 1/3, of alpha (lane 0) and beta (lane 2)
    for (int d = 0; d < 5; ++d) {
        f.v[d] = lanes4(p.v[d].l[0], p.v[d].l[0], p.v[d].l[2], p.v[d].l[2]);
        f.v[d + 5] = lanes4(p.v[d].l[1], p.v[d].l[1], p.v[d].l[3], p.v[d].l[3]);
    }
    const int lanes[2] = {0, 2};
    const char* const names[4] = {"alpha", "-", "beta", "-"};
    return expect(op, f, bound, contract, lanes, 2, names);
}

template <class Bound>
Avx2Pairs pairs_below(Bound bound) {
    Avx2Pairs p;
    for (int d = 0; d < 5; ++d) {
        const Lane lo = below<64>(bound(d), d), hi = below<64>(bound(d + 5), d + 5);
        p.v[d] = lanes4(lo, hi, lo, hi);
    }
    return p;
}

// The ladder's point swap under a secret bit: each lane may end up holding
// its own value or its partner's in the other point, (0, 1) <-> (2, 3).
struct JoinSwap {
    Avx2Field operator()(const Avx2Field& s, std::uint64_t) const {
        Avx2Field r;
        for (int i = 0; i < 10; ++i) {
            for (int l = 0; l < 4; ++l) r.v[i].l[l] = join(s.v[i].l[l], s.v[i].l[l ^ 2]);
        }
        return r;
    }
};

void prove_field() {
    ProofLog& log = proofs();
    log.begin("carry(any < 2^63) -> tight");
    log.end(expect_tight("carry", avx2::carry(field_below([](int) { return U256::pow2(63); }))));

    log.begin("mul(loose, loose) -> tight");
    log.end(expect_tight("mul", avx2::mul(loose(), loose())));

    log.begin("sqr(loose) -> tight");
    log.end(expect_tight("sqr", avx2::sqr(loose())));

    log.begin("carry(pairs, any < 2^63) -> tight");
    log.end(expect_pairs("carry (pairs)", avx2::carry(pairs_below([](int) { return U256::pow2(63); })), tight_bound,
                         "tight (< 2^w_i + 2^17)"));

    log.begin("carry_once(pairs, limbs < 2^47) -> loose");
    log.end(expect_pairs("carry_once", avx2::carry_once(pairs_below([](int) { return U256::pow2(47); })), loose_bound,
                         "loose (< 3 2^w_i + 2^17)"));

    log.begin("mul_pair(loose pairs, loose pairs, tight pass) -> tight");
    {
        const Avx2Field r = avx2::mul_pair(pairs_below(loose_bound), pairs_below(loose_bound), tight());
        log.end(expect_tight("mul_pair", r));
    }
}

void prove_ladder() {
    ProofLog& log = proofs();
    static const char* const kPoints[4] = {"x_2'", "z_2'", "x_3'", "z_3'"};

    log.begin("ladder start: lanes (1, 0, x_1, 1), x_1 limbs < 2^w_i, inside tight");
    {
        Avx2Field s;
        for (int i = 0; i < 10; ++i) {
            const std::uint64_t one = i == 0 ? 1 : 0;
            s.v[i] = lanes4(Lane(one), Lane(0), below<64>(canonical_bound(i), i), Lane(one));
        }
        log.end(expect_tight("ladder start", s));
    }

    log.begin("ladder step from the invariant: (x_2, z_2, x_3, z_3) tight, either swap -> tight");
    {
        // make_k3: x_1 as the beta element of pairs, lanes 0 and 1 zero.
        Avx2Pairs k3;
        for (int d = 0; d < 5; ++d) {
            k3.v[d] = lanes4(Lane(0), Lane(0), below<64>(canonical_bound(d), d), below<64>(canonical_bound(d + 5), d + 5));
        }
        const Avx2Field out = avx2::Avx2Ladder::step(tight(), 0, JoinSwap{}, k3);
        log.end("one step from every tight state lands in tight, so all 255 do: " +
                expect_tight("ladder_step output", out, kAll, 4, kPoints));
    }

    log.begin("ladder finish and hand-off: last swap, limbs 2i + 2^26 limb 2i+1 -> radix 2^51 tight (< 2^52)");
    {
        Avx2Field s = tight();
        avx2::Avx2Ladder::finish(s, 0, JoinSwap{});
        // four_way_frame.hpp's LimbSplit<10>::join, over the ranges.
        std::string found;
        for (int k = 0; k < 2; ++k) {
            Lane joined[5];
            for (int i = 0; i < 5; ++i) {
                checker().instruction = "LimbSplit<10>::join";
                joined[i] = s.v[2 * i].l[k] + (s.v[2 * i + 1].l[k] << 26);
                joined[i].limb = i;
                checker().instruction.clear();
            }
            found += std::string(k ? "; " : "") + (k ? "z_2" : "x_2") + " " +
                     expect_limbs("ladder hand-off", joined, 5, [](int) { return U256::pow2(52); },
                                  "portable tight (< 2^52)");
        }
        log.end(found);
    }
}

// A table entry with every limb below 2^w_i, in BaseEntry's packed layout:
// vector j holds limbs 2j (words 0..2) and 2j + 1 (words 4..6) of (ymx, ypx,
// xyd), and limbs 8 (word 3) and 9 (word 7) of element j (none for j = 3).
avx2::PackedEntry entry_ranges() {
    avx2::PackedEntry e;
    for (int j = 0; j < 4; ++j) {
        Half d[8];
        for (int c = 0; c < 3; ++c) {
            d[c] = below<32>(canonical_bound(2 * j), 2 * j);
            d[4 + c] = below<32>(canonical_bound(2 * j + 1), 2 * j + 1);
        }
        d[3] = j < 3 ? below<32>(canonical_bound(8), 8) : Half(0);
        d[7] = j < 3 ? below<32>(canonical_bound(9), 9) : Half(0);
        e.w[j] = from_halves<4>(d);
    }
    return e;
}

void prove_fixed_base() {
    ProofLog& log = proofs();
    static const char* const kEntry[4] = {"ymx", "ypx", "xyd", "one"};
    static const char* const kPoint[4] = {"X3", "Y3", "T3", "Z3"};

    log.begin("entry_operand(table entry < 2^w_i, either sign) -> loose (< 2^(w_i + 1))");
    Avx2Field q;
    {
        const Avx2Field pos = avx2::entry_operand(entry_ranges(), 0);
        const Avx2Field neg = avx2::entry_operand(entry_ranges(), ~std::uint64_t{0});
        for (int i = 0; i < 10; ++i) {
            for (int l = 0; l < 4; ++l) q.v[i].l[l] = join(pos.v[i].l[l], neg.v[i].l[l]);
        }
        log.end(expect("entry_operand", q, [](int i) { return U256::pow2(width(i) + 1); }, "< 2^(w_i + 1)", kAll, 4,
                       kEntry));
    }

    log.begin("fixed-base start: 2^254 B, limbs < 2^w_i, inside tight");
    log.end(expect_tight("fixed-base start", field_below(canonical_bound), kAll, 4, kPoint));

    log.begin("fixed-base addition from the invariant: p tight, q any entry operand -> tight");
    log.end("one addition from every tight point lands in tight, so all 51 do: " +
            expect_tight("add_niels output", avx2::Avx2FixedBase::add(tight(), q), kAll, 4, kPoint));

    log.begin("fixed-base quotient: Z + Y and Z - Y of a tight point -> tight");
    {
        const int lanes[2] = {1, 3};
        static const char* const kOut[4] = {"-", "den", "-", "num"};
        log.end(expect_tight("quotient", avx2::Avx2FixedBase::quotient(tight()), lanes, 2, kOut));
    }
}

}  // namespace
}  // namespace kestrune::interval

int main(int argc, char** argv) {
    using namespace kestrune::interval;
    checker().limbs = 10;
    return run_proofs(argc, argv, "avx2", [] {
        prove_field();
        prove_ladder();
        prove_fixed_base();
    });
}
