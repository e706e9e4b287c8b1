// z^(p-2) by Fermat's little theorem over any field type: the reference inversion of the tests, the constant-time checks and the benchmarks.
//
// The library divides by divsteps (x25519/safegcd.cpp, through
// invert_divsteps in x25519/ladder.hpp); this chain of squarings and
// multiplications stays here as its independent oracle and its yardstick.
// F is any field type of x25519/ladder.hpp (mul, sqr, wipe found by
// argument-dependent lookup).
#pragma once

namespace kestrune::x25519 {

// z^(p-2) = z^-1 for z != 0 (Fermat), and 0 for z == 0 -- which is what makes a
// small-order input come out as u = 0 without a special case.
// p - 2 = 2^255 - 21. The chain builds z^(2^k - 1) for k = 5, 10, 20, 40, 50,
// 100, 200, 250, then z^(2^255 - 32) * z^11: 254 squarings, 11 multiplications,
// the same sequence for every z.
template <class F>
F invert_fermat(const F& z) {
    // t squared n times.
    auto sqr_n = [](F t, int n) {
        for (int i = 0; i < n; ++i) t = sqr(t);
        return t;
    };
    F z2 = sqr(z);                                // z^2
    F z9 = mul(sqr_n(z2, 2), z);                  // z^9
    F z11 = mul(z9, z2);                          // z^11
    F z_5_0 = mul(sqr(z11), z9);                  // z^(2^5 - 1) = z^31
    F z_10_0 = mul(sqr_n(z_5_0, 5), z_5_0);       // z^(2^10 - 1)
    F z_20_0 = mul(sqr_n(z_10_0, 10), z_10_0);    // z^(2^20 - 1)
    F z_40_0 = mul(sqr_n(z_20_0, 20), z_20_0);    // z^(2^40 - 1)
    F z_50_0 = mul(sqr_n(z_40_0, 10), z_10_0);    // z^(2^50 - 1)
    F z_100_0 = mul(sqr_n(z_50_0, 50), z_50_0);   // z^(2^100 - 1)
    F z_200_0 = mul(sqr_n(z_100_0, 100), z_100_0);  // z^(2^200 - 1)
    F z_250_0 = mul(sqr_n(z_200_0, 50), z_50_0);  // z^(2^250 - 1)
    F result = mul(sqr_n(z_250_0, 5), z11);       // z^(2^255 - 32) z^11 = z^(2^255 - 21)

    // z is secret (a ladder's z_2 in the checks); so are its powers.
    F* const temps[] = {&z2, &z9, &z11, &z_5_0, &z_10_0, &z_20_0,
                        &z_40_0, &z_50_0, &z_100_0, &z_200_0, &z_250_0};
    for (F* p : temps) wipe(*p);
    return result;
}

}  // namespace kestrune::x25519
