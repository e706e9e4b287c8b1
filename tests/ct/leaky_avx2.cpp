// Planted leaks in the avx2 backend, compiled only into the constant-time checks, so that they are seen to fail on them.
//
// The backend's own scalar frames (avx2::scalarmult_with,
// avx2::scalarmult_base_with) and loops (x25519/avx2/ladder.hpp,
// x25519/avx2/addition.hpp), with one change each: the ladder's point swap
// branches on the swap bit instead of masking; the fixed-base lookup reads
// the entry at the secret digit instead of masking every entry. Built with
// -mavx2, like the backend.
#include <immintrin.h>

#include <cstdint>

#include "leaky.hpp"
#include "x25519/avx2/addition.hpp"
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

[[gnu::noinline]] void avx2_indexed_lookup(avx2::PackedEntry& out, const avx2::BaseTable& t, int row,
                                           std::uint64_t abs) {
    const avx2::BaseEntry* entries[avx2::kBaseMultiples + 1];
    entries[0] = &t.identity;
    for (int k = 0; k < avx2::kBaseMultiples; ++k) entries[k + 1] = &t.rows[row][k];
    const avx2::BaseEntry& en = *entries[abs];  // LEAK: an address that depends on a scalar digit
    for (int j = 0; j < 4; ++j) out.w[j] = avx2::load_words(en.w[j]);
}

struct IndexedLookup {
    avx2::PackedEntry operator()(const avx2::BaseTable& t, int row, std::uint64_t abs) const {
        avx2::PackedEntry r;
        avx2_indexed_lookup(r, t, row, abs);
        return r;
    }
};

void leaky_fixed_base(avx2::BaseWorkspace& ws, const avx2::BaseTable& t) {
    avx2::run_fixed_base(ws, t, IndexedLookup{});
}

}  // namespace

void leaky_avx2_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    avx2::scalarmult_with(leaky_ladder, out, scalar, u);
}

void leaky_avx2_index_scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    avx2::scalarmult_base_with(leaky_fixed_base, out, scalar);
}

}  // namespace kestrune::ct_check
