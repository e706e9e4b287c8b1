// The ifma backend's scalar frames and table decoding around its vector code, with the default flags.
//
// Apart from the backend table (backend.cpp) so that the test-only build over
// the intrinsics model (tests/ifma_model) links these same frames behind a
// table of its own, whose gate is open on any x86-64. The frames themselves
// are four_way_frame.hpp's, over radix-2^51 limbs as they are.
#include <cstdint>

#include "x25519/four_way_frame.hpp"
#include "x25519/ifma/ifma.hpp"

namespace kestrune::x25519::ifma {

namespace {

// Element c of an entry in BaseEntry's layout: limb i of it at limb[i][c].
void put_element(BaseEntry& out, int c, const std::uint64_t l[5]) {
    for (int i = 0; i < 5; ++i) out.limb[i][c] = l[i];
}

const BaseTable& base_table() { return four_way::lane_table<BaseTable, put_element>(); }

}  // namespace

void scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    four_way::scalarmult<Workspace, ladder>(out, scalar, u);
}

void scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    four_way::scalarmult_base<BaseWorkspace, BaseTable, base_table, fixed_base>(out, scalar);
}

}  // namespace kestrune::x25519::ifma
