// The test hooks of ifma_probe.hpp over the ifma backend's inline vector code.
#include "ifma_probe.hpp"

#include <cstdint>

#include "x25519/ifma/addition.hpp"
#include "x25519/ifma/field.hpp"
#include "x25519/ifma/intrinsics.hpp"
#include "x25519/ifma/ladder_step.hpp"

namespace kestrune::x25519::ifma {

namespace {

IfmaField load(const Lanes& a) {
    IfmaField r;
    for (int i = 0; i < 5; ++i) r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limb[i]));
    return r;
}

Lanes store(const IfmaField& a) {
    Lanes r;
    for (int i = 0; i < 5; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.limb[i]), a.v[i]);
    return r;
}

IfmaField mul_carry(const IfmaField& a, const IfmaField& b) { return carry(mul(a, b)); }

// ready -> ready after n squarings.
IfmaField sqr_n(IfmaField a, int n) {
    for (int i = 0; i < n; ++i) a = carry(sqr(a));
    return a;
}

// z^(p-2) in every lane: z^-1 for z != 0 and 0 for z = 0 (mod p). ready -> ready.
// p - 2 = 2^255 - 21, by the fixed chain z^(2^k - 1) for k = 5, 10, 20, 40, 50,
// 100, 200, 250, then z^(2^255 - 32) * z^11: 254 squarings, 11 multiplications,
// the same for every z. The backend divides with the shared divsteps
// inversion instead; this 4-lane one stays for the tests of the vector
// products over long chains, and for the benchmarks' comparison.
IfmaField invert(const IfmaField& z) {
    const IfmaField z2 = sqr_n(z, 1);                       // z^2
    const IfmaField z9 = mul_carry(sqr_n(z2, 2), z);        // z^9
    const IfmaField z11 = mul_carry(z9, z2);                // z^11
    const IfmaField z_5 = mul_carry(sqr_n(z11, 1), z9);     // z^(2^5 - 1)
    const IfmaField z_10 = mul_carry(sqr_n(z_5, 5), z_5);   // z^(2^10 - 1)
    const IfmaField z_20 = mul_carry(sqr_n(z_10, 10), z_10);
    const IfmaField z_40 = mul_carry(sqr_n(z_20, 20), z_20);
    const IfmaField z_50 = mul_carry(sqr_n(z_40, 10), z_10);
    const IfmaField z_100 = mul_carry(sqr_n(z_50, 50), z_50);
    const IfmaField z_200 = mul_carry(sqr_n(z_100, 100), z_100);
    const IfmaField z_250 = mul_carry(sqr_n(z_200, 50), z_50);
    return mul_carry(sqr_n(z_250, 5), z11);           // z^(2^255 - 21)
}

}  // namespace

namespace probe {

Lanes carry(const Lanes& a) { return store(ifma::carry(load(a))); }
Lanes mul(const Lanes& a, const Lanes& b) { return store(ifma::mul(load(a), load(b))); }
Lanes sqr(const Lanes& a) { return store(ifma::sqr(load(a))); }
Lanes invert(const Lanes& a) { return store(ifma::invert(load(a))); }

Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[5]) {
    return store(ifma::ladder_step(load(s), MaskedSwap{}.at(swap), IfmaLadder::make_k3(x1)));
}

Lanes mul_chain(const Lanes& a, const Lanes& b, long n) {
    IfmaField x = load(a);
    const IfmaField y = load(b);
    for (long i = 0; i < n; ++i) x = mul_carry(x, y);
    return store(x);
}

Lanes sqr_chain(const Lanes& a, long n) {
    IfmaField x = load(a);
    for (long i = 0; i < n; ++i) x = ifma::carry(ifma::sqr(x));
    return store(x);
}

Lanes add_niels(const Lanes& p, const Lanes& entry, bool neg) {
    const __m256i m = bcast(four_way::mask_of(static_cast<std::uint64_t>(neg)));
    return store(ifma::add_niels(load(p), entry_operand(load(entry), m)));
}

}  // namespace probe

}  // namespace kestrune::x25519::ifma
