// The 4-way vectorised Montgomery ladder of the ifma backend (built with AVX-512 F/VL/IFMA).
//
// Nothing here runs before ifma_backend().supported() said yes: no objects with
// dynamic initialisation (constants are plain integers), and only functions
// that the backend table, the tests and the benchmarks call after that check.
#include <cstdint>

#include "x25519/ifma/field.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/ifma/ladder_step.hpp"
#include "x25519/ifma/intrinsics.hpp"

namespace kestrune::x25519::ifma {

void ladder(Workspace& ws) {
    const IfmaField k3 = make_k3(ws.x1);

    // (x_2, z_2, x_3, z_3) = (1, 0, x_1, 1).
    IfmaField s;
    s.v[0] = _mm256_set_epi64x(1, static_cast<long long>(ws.x1[0]), 0, 1);
    for (int i = 1; i < 5; ++i) s.v[i] = _mm256_set_epi64x(0, static_cast<long long>(ws.x1[i]), 0, 0);

    // Bits 254..0 of the clamped scalar; a swap is pending while `swap` is 1
    // (the cswap of RFC 7748 section 5, merged into the next step's operands).
    std::uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t bit = (ws.k[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        s = ladder_step(s, bcast(mask_of(swap)), k3);
        swap = bit;
    }
    s = carry(s);
    const __m256i m = bcast(mask_of(swap));
    for (int i = 0; i < 5; ++i) s.v[i] = select(m, swap_halves(s.v[i]), s.v[i]);

    // Lanes 0 and 1 are x_2 and z_2, carried to ready (< 2^52).
    extract_lanes_and_clear(s, 0, ws.x2, 1, ws.z2);
}

}  // namespace kestrune::x25519::ifma
