// The test hooks of ifma_probe.hpp over the ifma backend's inline vector code.
#include "ifma_probe.hpp"

#include <cstdint>

#include "x25519/ifma/addition.hpp"
#include "x25519/ifma/field.hpp"
#include "x25519/ifma/ladder_step.hpp"
#include "x25519/ifma/intrinsics.hpp"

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

}  // namespace

namespace probe {

Lanes carry(const Lanes& a) { return store(ifma::carry(load(a))); }
Lanes mul(const Lanes& a, const Lanes& b) { return store(ifma::mul(load(a), load(b))); }
Lanes sqr(const Lanes& a) { return store(ifma::sqr(load(a))); }
Lanes invert(const Lanes& a) { return store(ifma::invert(load(a))); }

Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[5]) {
    return store(ifma::ladder_step(load(s), bcast(mask_of(static_cast<std::uint64_t>(swap))), make_k3(x1)));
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
    const __m256i m = bcast(mask_of(static_cast<std::uint64_t>(neg)));
    return store(ifma::add_niels(load(p), entry_operand(load(entry), m)));
}

}  // namespace probe

}  // namespace kestrune::x25519::ifma
