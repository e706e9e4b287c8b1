// The interval proof of the ifma backend: its field routines, one 4-way ladder step and one 4-way fixed-base addition over ranges of lanes.
//
// The backend's own headers compile against tests/interval/ifma_intrinsics.hpp
// (KESTRUNE_IFMA_INTERVAL): every product, carry and permutation is the
// shipped code. The point swap, a select on a secret mask, is the one policy
// given here, as a join of the two points' lanes.
#include <cstdint>
#include <string>

#include "proof.hpp"
#include "vector.hpp"
#include "x25519/ifma/addition.hpp"
#include "x25519/ifma/field.hpp"
#include "x25519/ifma/ladder_step.hpp"

namespace kestrune::interval {
namespace {

using x25519::ifma::IfmaField;
namespace ifma = x25519::ifma;

// ifma/field.hpp's classes, per limb and lane.
const U256 kReady = U256::pow2(52);                     // a vpmadd52 multiplicand
const U256 kWide = U256{268} * U256::pow2(52);          // reduce(): below 268 * 2^52 < 2^60.07
const U256 kAny = U256::pow2(64);
const U256 kTable = U256::pow2(51);                     // table limbs and x_1

IfmaField all_below(const U256& bound) {
    IfmaField f;
    for (int i = 0; i < 5; ++i) f.v[i] = below4(bound, i);
    return f;
}

const int kAll[4] = {0, 1, 2, 3};
const char* const kLaneNames[4] = {"lane 0", "lane 1", "lane 2", "lane 3"};

std::string expect(const std::string& op, const IfmaField& f, const U256& bound, const std::string& contract,
                   const int* lanes = kAll, int n = 4, const char* const* names = kLaneNames) {
    return expect_lanes(op, f, 5, lanes, n, [&](int, int) { return bound; }, contract, names);
}
std::string expect_ready(const std::string& op, const IfmaField& f, const int* lanes = kAll, int n = 4,
                         const char* const* names = kLaneNames) {
    return expect(op, f, kReady, "ready (< 2^52)", lanes, n, names);
}
std::string expect_wide(const std::string& op, const IfmaField& f, const int* lanes = kAll, int n = 4,
                        const char* const* names = kLaneNames) {
    return expect(op, f, kWide, "wide (< 268 * 2^52)", lanes, n, names);
}

// The ladder's point swap under a secret bit, limb by limb: each lane may
// end up holding its own value or its partner's in the other point,
// (0, 1) <-> (2, 3).
struct JoinSwap {
    struct Exchange {
        __m256i operator()(__m256i v) const {
            __m256i r;
            for (int l = 0; l < 4; ++l) r.l[l] = join(v.l[l], v.l[l ^ 2]);
            return r;
        }
    };
    Exchange at(std::uint64_t) const { return {}; }
};

void prove_field() {
    ProofLog& log = proofs();
    log.begin("carry(any < 2^64) -> ready");
    log.end(expect_ready("carry", ifma::carry(all_below(kAny))));

    log.begin("mul(ready, ready) -> wide");
    log.end(expect_wide("mul", ifma::mul(all_below(kReady), all_below(kReady))));

    log.begin("mul_add(ready, ready, ready) -> wide");
    log.end(expect_wide("mul_add", ifma::mul_add(all_below(kReady), all_below(kReady), all_below(kReady))));

    log.begin("sqr(ready) -> wide");
    log.end(expect_wide("sqr", ifma::sqr(all_below(kReady))));
}

// (1, 0, 1, x_1) with x_1 < 2^51: product 3's right factor (make_k3).
IfmaField k3_ranges() {
    IfmaField k3;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t one = i == 0 ? 1 : 0;
        k3.v[i] = lanes4(Lane(one), Lane(0), Lane(one), below<64>(kTable, i));
    }
    return k3;
}

void prove_ladder() {
    ProofLog& log = proofs();
    static const char* const kPoints[4] = {"x_2'", "z_2'", "x_3'", "z_3'"};

    log.begin("ladder start: lanes (1, 0, x_1, 1), x_1 < 2^51, inside wide");
    {
        IfmaField s;
        for (int i = 0; i < 5; ++i) {
            const std::uint64_t one = i == 0 ? 1 : 0;
            s.v[i] = lanes4(Lane(one), Lane(0), below<64>(kTable, i), Lane(one));
        }
        log.end(expect_wide("ladder start", s));
    }

    log.begin("ladder step from the invariant: (x_2, z_2, x_3, z_3) wide, either swap -> wide");
    log.end("one step from every wide state lands in wide, so all 255 do: " +
            expect_wide("ladder_step output", ifma::IfmaLadder::step(all_below(kWide), 0, JoinSwap{}, k3_ranges()),
                        kAll, 4, kPoints));

    log.begin("ladder finish: carry and the last swap, wide -> ready (the hand-off: tight for the portable field)");
    {
        const int lanes[2] = {0, 1};
        static const char* const kOut[4] = {"x_2", "z_2", "-", "-"};
        IfmaField s = all_below(kWide);
        ifma::IfmaLadder::finish(s, 0, JoinSwap{});
        log.end(expect_ready("ladder finish", s, lanes, 2, kOut));
    }
}

void prove_fixed_base() {
    ProofLog& log = proofs();
    static const char* const kEntry[4] = {"ymx", "ypx", "xyd", "one"};
    static const char* const kPoint[4] = {"X3", "Y3", "T3", "Z3"};

    log.begin("entry_operand(table entry < 2^51, either sign) -> multiplicands (< 2^52)");
    const Lane neg = Lane::mask();  // all ones or all zeros, which one secret
    const IfmaField q = ifma::entry_operand(all_below(kTable), lanes4(neg, neg, neg, neg));
    log.end(expect_ready("entry_operand", q, kAll, 4, kEntry));

    log.begin("fixed-base start: 2^254 B, limbs < 2^51, inside wide");
    log.end(expect_wide("fixed-base start", all_below(kTable), kAll, 4, kPoint));

    log.begin("fixed-base addition from the invariant: p wide, q any entry operand -> wide");
    log.end("one addition from every wide point lands in wide, so all 51 do: " +
            expect_wide("add_niels output", ifma::IfmaFixedBase::add(all_below(kWide), q), kAll, 4, kPoint));

    log.begin("fixed-base quotient: Z + Y and Z - Y of a wide point -> ready (tight for the portable field)");
    {
        const int lanes[2] = {1, 3};
        static const char* const kOut[4] = {"-", "den", "-", "num"};
        log.end(expect_ready("quotient", ifma::IfmaFixedBase::quotient(all_below(kWide)), lanes, 2, kOut));
    }
}

}  // namespace
}  // namespace kestrune::interval

int main(int argc, char** argv) {
    using namespace kestrune::interval;
    checker().limbs = 5;
    return run_proofs(argc, argv, "ifma", [] {
        prove_field();
        prove_ladder();
        prove_fixed_base();
    });
}
