// Planted leaks in the avx2 backend's vector code, compiled only into the constant-time checks, so that they are seen to fail on them.
//
// The backend's own loops (x25519/four_way.hpp over x25519/avx2/ladder.hpp
// and x25519/avx2/addition.hpp), with one change each: the ladder's point
// swap branches on the swap bit instead of masking; the fixed-base lookup
// reads the entry at the secret digit instead of masking every entry. Built
// with -mavx2, like the backend; the default-flag frames around them are in
// leaky.cpp.
#include <cstdint>

#include "leaky.hpp"
#include "x25519/avx2/addition.hpp"
#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/intrinsics.hpp"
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

}  // namespace

void leaky_avx2_ladder(x25519::avx2::Workspace& ws) {
    x25519::four_way::run_ladder<avx2::Avx2Ladder>(ws, BranchingSwap{});
}

void leaky_avx2_fixed_base(x25519::avx2::BaseWorkspace& ws, const x25519::avx2::BaseTable& t) {
    x25519::four_way::run_fixed_base<avx2::Avx2FixedBase>(ws, t, IndexedLookup{});
}

}  // namespace kestrune::ct_check
