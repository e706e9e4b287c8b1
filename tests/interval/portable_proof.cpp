// The interval proof of the portable field: its routines, one ladder step and one fixed-base addition over ranges of limbs.
//
// The shipped templates (portable/field.hpp, ladder.hpp, fixed_base.hpp) run
// unchanged on BasicPortableField<Word<64>, Word<128>>. Only what has no
// arithmetic is given here for the ranges: the conditional swap (a join:
// after it either operand may hold either value), wiping, the octet store,
// and from_bytes, whose every limb is masked to 51 bits, so [0, 2^51) for
// any 32 octets.
#include <cstdint>
#include <cstdio>
#include <string>

#include "interval.hpp"
#include "proof.hpp"
#include "x25519/ct.hpp"
#include "x25519/portable/field.hpp"
#include "fermat.hpp"

namespace kestrune::interval {
using IField = x25519::portable::BasicPortableField<Word<64>, Word<128>>;
}

namespace kestrune::x25519::portable {
template <>
inline interval::IField interval::IField::from_bytes(const std::uint8_t*) {
    interval::IField r;
    for (int i = 0; i < 5; ++i) r.limb[i] = interval::below<64>(interval::U256::pow2(51), i);
    return r;
}
}  // namespace kestrune::x25519::portable

namespace kestrune::interval {

// The ladder's state at the top of its steps, seen through the swap that
// opens each one (see prove_ladder).
struct LadderWatch {
    bool on = false;
    int calls = 0;
    IField invariant;
    std::string found;
};
LadderWatch& ladder_watch() {
    static LadderWatch w;
    return w;
}

namespace {
void ladder_observe(IField& a, IField& b);
}

// Found by argument-dependent lookup before the shipped templates, which
// would compute on the masks bit by bit.
void cswap(x25519::ct::Mask, IField& a, IField& b) {
    ladder_observe(a, b);
    for (int i = 0; i < 5; ++i) a.limb[i] = b.limb[i] = join(a.limb[i], b.limb[i]);
}
void wipe(IField&) {}
// The octets written are the high bounds' low words: values the proof never reads.
inline void store64_le(std::uint8_t out[8], const Word<64>& w) {
    const std::uint64_t v = w.hi.low64();
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kestrune::interval

// After the overloads above, so that the templates see them.
#include "x25519/fixed_base.hpp"
#include "x25519/ladder.hpp"

namespace kestrune::interval {
namespace {

const U256 kTight = U256::pow2(52);  // portable/field.hpp: tight, every limb < 2^52
const U256 kLoose = U256::pow2(54);  //                     loose, every limb < 2^54

IField all_below(const U256& bound) {
    IField f;
    for (int i = 0; i < 5; ++i) f.limb[i] = below<64>(bound, i);
    return f;
}
IField tight() { return all_below(kTight); }
IField loose() { return all_below(kLoose); }

std::string expect(const std::string& op, const IField& f, const U256& bound, const std::string& contract) {
    return expect_limbs(op, f.limb, 5, [&](int) { return bound; }, contract);
}
std::string expect_tight(const std::string& op, const IField& f) {
    return expect(op, f, kTight, "tight (every limb < 2^52)");
}
std::string expect_loose(const std::string& op, const IField& f) {
    return expect(op, f, kLoose, "loose (every limb < 2^54)");
}

// Top of the ladder's steps. Calls 2s + 1 and 2s + 2 are step s's swaps
// of (x_2, x_3) and (z_2, z_3); calls 511 and 512 the swap after the loop.
// At step 0 the state -- (1, 0) and (x_1, 1) -- is checked against the
// invariant and then widened to all of it, so step 0 runs from every state
// the invariant allows; the top of step 1 then shows where that lands. That
// one step is the proof for all 255 (by induction); the later tops are
// checked too, which costs nothing.
void ladder_observe(IField& a, IField& b) {
    LadderWatch& w = ladder_watch();
    if (!w.on) return;
    const int call = ++w.calls;
    const char* names[2][2] = {{"x_2", "x_3"}, {"z_2", "z_3"}};
    if (call <= 510) {
        for (int k = 0; k < 2; ++k) {
            IField& f = k == 0 ? a : b;
            for (int i = 0; i < 5; ++i) {
                if (!f.limb[i].within(w.invariant.limb[i])) {
                    checker().fail(std::string("ladder step ") + (call <= 2 ? "start " : "output ") +
                                       names[(call - 1) % 2][k],
                                   i, f.limb[i].text() + " outside the invariant " + w.invariant.limb[i].text());
                }
            }
        }
        if (call <= 2) {
            a = w.invariant;
            b = w.invariant;
        }
    }
    if (call == 2) {
        proofs().end("start state (1, 0, x_1, 1) inside the invariant; widened to all of it");
        proofs().begin("ladder step from the invariant: x_2, z_2, x_3, z_3 tight -> tight");
    }
    if (call == 3 || call == 4) {
        for (int k = 0; k < 2; ++k) {
            w.found += std::string(w.found.empty() ? "" : "; ") + names[call - 3][k] + "' " +
                       expect_limbs("ladder step output", (k ? b : a).limb, 5, [](int) { return kTight; },
                                    "the invariant");
        }
    }
    if (call == 4) {
        proofs().end("one step from every tight state lands in tight, so all 255 do: " + w.found);
        proofs().begin("ladder, remaining steps (implied; checked anyway)");
    }
    if (call == 510) {
        proofs().end("every step top inside the invariant");
        proofs().begin("ladder tail: final swap, divsteps quotient, canonical encoding");
    }
}

void prove_routines() {
    ProofLog& log = proofs();

    log.begin("add(tight, tight) -> loose");
    log.end(expect_loose("add", add(tight(), tight())));

    log.begin("sub(tight, tight) -> loose");
    log.end(expect_loose("sub", sub(tight(), tight())));

    log.begin("mul(loose, loose) -> tight");
    log.end(expect_tight("mul", mul(loose(), loose())));

    log.begin("sqr(loose) -> tight");
    log.end(expect_tight("sqr", sqr(loose())));

    log.begin("mul_a24(loose) -> tight");
    log.end(expect_tight("mul_a24", mul_a24(loose())));

    log.begin("carry_wide(r0..r3 < 77 * 2^108, r4 < 5 * 2^108) -> tight");
    {
        const U256 c = U256{77} * U256::pow2(108), c4 = U256{5} * U256::pow2(108);
        const IField h = x25519::portable::detail::carry_wide<Word<64>>(
            below<128>(c, 0), below<128>(c, 1), below<128>(c, 2), below<128>(c, 3), below<128>(c4, 4));
        log.end(expect_tight("carry_wide", h));
    }

    log.begin("to_bytes(loose): carry pass, the subtraction of p, packing");
    {
        std::uint8_t out[32];
        loose().to_bytes(out);
        log.end("no limb leaves 64 bits; the packing's shifts drop bits only into masks and stores");
    }

    log.begin("invert_fermat(tight) -> tight (254 sqr, 11 mul)");
    log.end(expect_tight("invert_fermat", x25519::invert_fermat(tight())));
}

void prove_ladder() {
    LadderWatch& w = ladder_watch();
    w.on = true;
    w.calls = 0;
    w.invariant = tight();
    proofs().begin("ladder start: (x_2, z_2, x_3, z_3) = (1, 0, x_1, 1), x_1 = from_bytes(u)");
    std::uint8_t out[32], scalar[32] = {}, u[32] = {9};
    x25519::ladder<IField>(out, scalar, u);
    proofs().end("x_2 / z_2 encoded: mul and to_bytes took what they were given");
    w.on = false;
}

void prove_fixed_base() {
    using namespace x25519::fixed_base_detail;
    ProofLog& log = proofs();

    log.begin("fixed-base addition from the invariant: p tight, table entry tight, either sign -> tight");
    Extended<IField> p{tight(), tight(), tight(), tight()};
    const Niels<IField> q{tight(), tight(), tight()};
    add_niels(p, q, 0);  // the mask is ignored: every swap joins
    const IField* coords[4] = {&p.X, &p.Y, &p.Z, &p.T};
    const char* names[4] = {"X", "Y", "Z", "T"};
    std::string found;
    for (int c = 0; c < 4; ++c) {
        found += std::string(c ? "; " : "") + names[c] + "' " + expect_tight("add_niels output", *coords[c]);
    }
    log.end("one addition from every tight point lands in tight, so all 51 do: " + found);

    log.begin("fixed_base whole: table decode, 51 lookups and additions, quotient, encoding");
    std::uint8_t out[32], scalar[32] = {1};
    x25519::fixed_base<IField>(out, scalar);
    log.end("table start and entries tight; num = Z + Y and den = Z - Y loose, as mul and to_bytes take them");
}

}  // namespace
}  // namespace kestrune::interval

int main(int argc, char** argv) {
    using namespace kestrune::interval;
    checker().limbs = 5;
    return run_proofs(argc, argv, "portable", [] {
        prove_routines();
        prove_ladder();
        prove_fixed_base();
    });
}
