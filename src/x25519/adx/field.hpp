// GF(2^255-19) in radix 2^64 with MULX/ADCX/ADOX: the field type of the adx backend.
//
// Every operation here runs BMI2/ADX instructions (and is compiled with
// -mbmi2 -madx): call it only after adx_backend().supported() returned true.
// The backend table (adx/backend.cpp), the tests and the benchmarks include
// this header; field.cpp defines the operations, ladder.cpp the ladder.
#pragma once

#include <cstdint>

#include "x25519/ct.hpp"

namespace kestrune::x25519::adx {

// Representation
// --------------
// An element is h = v[0] + v[1]*2^64 + v[2]*2^128 + v[3]*2^192, taken mod
// p = 2^255 - 19. h need not be below p, nor even below 2p: carries out of the
// top are folded back in as multiples of 2^256 = 38 or 2^255 = 19 (mod p), and
// only to_bytes produces the canonical value below p.
//
// Two bounds name what each operation accepts and returns:
//   tight: h < 2^255 + 2^23   (what zero, one, from_bytes, mul, sqr, mul_a24 return)
//   loose: h < 2^256          (any four limbs; what add and sub return)
//
//   add(tight, tight)    -> loose    one conditional "+38" for the carry out
//   sub(tight, tight)    -> loose    one conditional "-38" for the borrow out
//   mul(loose, loose)    -> tight    in fact < 2^255 + 1463
//   sqr(loose)           -> tight    in fact < 2^255 + 1463
//   mul_a24(loose)       -> tight
//   to_bytes(loose)      -> canonical octets
//   cswap, wipe          keep whatever bound their arguments had
//
// The RFC 7748 ladder (x25519/ladder.hpp) adds and subtracts only values
// straight out of mul/sqr/mul_a24/from_bytes or the constants (tight), and
// multiplies anything, so these bounds chain with no extra reduction. Keeping
// multiplication outputs tight is what lets add and sub get away with a
// single fix-up each.
struct AdxField {
    std::uint64_t v[4];

    static AdxField zero() { return {{0, 0, 0, 0}}; }
    static AdxField one() { return {{1, 0, 0, 0}}; }

    // Little-endian; bit 255 is dropped (RFC 7748 section 5 masks it when
    // decoding u), so the result is < 2^255 (tight) but possibly >= p.
    static AdxField from_bytes(const std::uint8_t in[32]);

    // Canonical little-endian encoding of h mod p for loose h; constant time.
    void to_bytes(std::uint8_t out[32]) const;
};

// a + b, a - b (mod p) for tight a, b; carry-chain code without branches.
AdxField add(const AdxField& a, const AdxField& b);
AdxField sub(const AdxField& a, const AdxField& b);

// a * b and a^2 (mod p) for loose inputs: 4x4-limb MULX products on two carry
// chains (ADCX on CF, ADOX on OF), then the high half times 38 folded into
// the low half and the bits from 255 up times 19 folded once more.
AdxField mul(const AdxField& a, const AdxField& b);
AdxField sqr(const AdxField& a);

// a * 121665 (mod p) for loose a; a24 = (486662 - 2) / 4 of RFC 7748 section 5.
AdxField mul_a24(const AdxField& a);

// Swaps a and b when m is all ones, leaves them when m is zero; no branch.
inline void cswap(ct::Mask m, AdxField& a, AdxField& b) {
    for (int i = 0; i < 4; ++i) ct::swap(m, a.v[i], b.v[i]);
}

inline void wipe(AdxField& a) { ct::wipe(a.v, sizeof(a.v)); }

// X25519(scalar, u): the backend table's entry. Its ladder step is one
// assembly routine (adx/ladder.cpp); it ends as ladder<F> does.
void scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]);

// X25519(scalar, 9) through fixed_base<AdxField> (x25519/fixed_base.hpp):
// the scalarmult_base entry of every backend that may run BMI2/ADX code.
void scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]);

}  // namespace kestrune::x25519::adx
