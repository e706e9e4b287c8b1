// Two planted leaks in a ladder run on the IFMA field, compiled only into the ct_check of the intrinsics-model build.
//
// The ladder here is the IFMA backend's own step (ifma::probe::ladder_step,
// with the swap merged into it switched off), the 4-way carry, inversion and
// product, all executing the model's code; only the conditional swap of the
// lanes (x_2, z_2) and (x_3, z_3) is done here, leakily. So a report can come
// from nowhere but that one function, and seeing it shows that memcheck
// follows the scalar into a ladder built of the modelled operations.
#include "leaky.hpp"

#include <cstdint>

#include "ifma_probe.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/scalar.hpp"

namespace kestrune::ct_check {

namespace {

using x25519::portable::PortableField;
using x25519::ifma::Lanes;
namespace probe = x25519::ifma::probe;

// (x_2, z_2, x_3, z_3) -> (x_3, z_3, x_2, z_2).
Lanes exchanged(const Lanes& s) {
    Lanes r;
    for (int i = 0; i < 5; ++i) {
        for (int l = 0; l < 4; ++l) r.limb[i][l] = s.limb[i][l ^ 2];
    }
    return r;
}

[[gnu::noinline]] void branching_lane_swap(std::uint64_t swap, Lanes& s) {
    if (swap != 0) s = exchanged(s);  // LEAK: a branch on a scalar bit
}

[[gnu::noinline]] void indexing_lane_swap(std::uint64_t swap, Lanes& s) {
    const Lanes pair[2] = {s, exchanged(s)};
    const Lanes& pick = pair[swap & 1];  // LEAK: an address that depends on a scalar bit
    for (int i = 0; i < 5; ++i) {
        for (int l = 0; l < 4; ++l) s.limb[i][l] = pick.limb[i][l];
    }
}

template <void (*Swap)(std::uint64_t, Lanes&)>
void ladder(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    std::uint8_t k[32];
    x25519::clamp(k, scalar);
    const PortableField x1 = PortableField::from_bytes(u);

    Lanes s{};  // (1, 0, x_1, 1)
    s.limb[0][0] = 1;
    s.limb[0][3] = 1;
    for (int i = 0; i < 5; ++i) s.limb[i][2] = x1.limb[i];
    std::uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        Swap(swap ^ bit, s);
        s = probe::ladder_step(s, false, x1.limb);
        swap = bit;
    }
    Swap(swap, s);

    // x_2 / z_2 in lane 0: lane 1 of the inverse moved under lane 0.
    const Lanes c = probe::carry(s);
    const Lanes inv = probe::invert(c);
    Lanes z_inv{};
    for (int i = 0; i < 5; ++i) z_inv.limb[i][0] = inv.limb[i][1];
    const Lanes q = probe::carry(probe::mul(c, z_inv));
    PortableField r;
    for (int i = 0; i < 5; ++i) r.limb[i] = q.limb[i][0];
    r.to_bytes(out);
}

}  // namespace

void leaky_ifma_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    ladder<branching_lane_swap>(out, scalar, u);
}

void leaky_ifma_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    ladder<indexing_lane_swap>(out, scalar, u);
}

}  // namespace kestrune::ct_check
