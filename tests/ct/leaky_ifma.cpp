// Two planted leaks in the IFMA backend's own ladder, compiled only into the checks of the intrinsics-model build.
//
// The backend's loop (four_way::run_ladder over ifma/ladder_step.hpp) and
// frame (four_way::scalarmult), all executing the model's code, with one
// change: the swap policy, which exchanges the point pairs by a branch on the
// swap bit, resp. by picking one of two copies with it as an index. So a
// report can come from nowhere but that one function, and seeing it shows
// that memcheck and the trace follow the scalar through the shipped loop
// built of the modelled operations.
#include "leaky.hpp"

#include <cstdint>

#include "x25519/four_way_frame.hpp"
#include "x25519/ifma/field.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/ifma/intrinsics.hpp"
#include "x25519/ifma/ladder_step.hpp"

namespace kestrune::ct_check {

namespace {

namespace ifma = x25519::ifma;

// Each leak sits in its own non-inlined function so that the reports name it.
// v is one limb vector of the lanes (x_2, z_2, x_3, z_3): exchanged, it holds
// (x_3, z_3, x_2, z_2).
[[gnu::noinline]] void branching_lane_swap(std::uint64_t bit, __m256i& v) {
    if (bit != 0) v = ifma::swap_halves(v);  // LEAK: a branch on a scalar bit
}

[[gnu::noinline]] void indexing_lane_swap(std::uint64_t bit, __m256i& v) {
    const __m256i pair[2] = {v, ifma::swap_halves(v)};
    v = pair[bit & 1];  // LEAK: an address that depends on a scalar bit
}

// The policy of ifma::MaskedSwap, with the leak for the masked select.
template <void (*Leak)(std::uint64_t, __m256i&)>
struct LeakySwap {
    struct Exchange {
        std::uint64_t bit;
        __m256i operator()(__m256i v) const {
            Leak(bit, v);
            return v;
        }
    };
    Exchange at(std::uint64_t bit) const { return {bit}; }
};

template <void (*Leak)(std::uint64_t, __m256i&)>
void leaky_ladder(ifma::Workspace& ws) {
    x25519::four_way::run_ladder<ifma::IfmaLadder>(ws, LeakySwap<Leak>{});
}

}  // namespace

void leaky_ifma_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    x25519::four_way::scalarmult<ifma::Workspace, leaky_ladder<branching_lane_swap>>(out, scalar, u);
}

void leaky_ifma_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    x25519::four_way::scalarmult<ifma::Workspace, leaky_ladder<indexing_lane_swap>>(out, scalar, u);
}

}  // namespace kestrune::ct_check
