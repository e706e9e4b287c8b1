// A planted leak in the avx2 backend, compiled only into the constant-time checks, so that they are seen to fail on it.
//
// The backend's own scalar frame (avx2::scalarmult_with) and ladder loop
// (x25519/avx2/ladder.hpp), with one change: the point swap branches on the
// ladder's swap bit instead of masking. Built with -mavx2, like the backend.
#include <immintrin.h>

#include <cstdint>

#include "leaky.hpp"
#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/ladder.hpp"

namespace kestrune::ct_check {

namespace {

namespace avx2 = x25519::avx2;

// The leak sits in its own non-inlined function so that the reports name it.
[[gnu::noinline]] void avx2_branching_swap(avx2::Avx2Field& s, std::uint64_t bit) {
    if (bit != 0) {  // LEAK: a branch on a scalar bit
        for (int i = 0; i < 10; ++i) s.v[i] = avx2::swap_halves(s.v[i]);
    }
}

struct BranchingSwap {
    avx2::Avx2Field operator()(const avx2::Avx2Field& s, std::uint64_t bit) const {
        avx2::Avx2Field r = s;
        avx2_branching_swap(r, bit);
        return r;
    }
};

void leaky_ladder(avx2::Workspace& ws) { avx2::run_ladder(ws, BranchingSwap{}); }

}  // namespace

void leaky_avx2_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    avx2::scalarmult_with(leaky_ladder, out, scalar, u);
}

}  // namespace kestrune::ct_check
