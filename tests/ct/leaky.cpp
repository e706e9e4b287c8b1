// Planted leaks in the real ladder and before the real inversion, and the avx2 backend's frames around its planted leaks, compiled only into the checks.
//
// Each variant runs the library's ladder template over a wrapper of the
// radix-2^51 field that forwards every operation but cswap. Only the swap
// differs, so a report from memcheck can come from nowhere but that one line.
#include "leaky.hpp"

#include <cstddef>

#include "x25519/ct.hpp"
#include "x25519/four_way_frame.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/ladder.hpp"
#include "x25519/safegcd.hpp"

namespace kestrune::ct_check {

namespace {

using x25519::portable::PortableField;
namespace portable = x25519::portable;
namespace ct = x25519::ct;

// The leak sits in its own non-inlined function so memcheck's report names it.
[[gnu::noinline]] void branching_swap(ct::Mask m, PortableField& a, PortableField& b) {
    if (m != 0) {  // LEAK: a branch on a scalar bit
        const PortableField t = a;
        a = b;
        b = t;
    }
}

[[gnu::noinline]] void indexing_swap(ct::Mask m, PortableField& a, PortableField& b) {
    // The barrier keeps the compiler from turning the lookup back into a select.
    const std::size_t i = ct::barrier(m & 1);
    const PortableField pair[2] = {a, b};
    a = pair[i];  // LEAK: an address that depends on a scalar bit
    b = pair[i ^ 1];
}

enum class Leak { branch, index };

// PortableField with the chosen leaky swap; everything else forwards.
template <Leak L>
struct LeakyField {
    PortableField v;

    static LeakyField zero() { return {PortableField::zero()}; }
    static LeakyField one() { return {PortableField::one()}; }
    static LeakyField from_bytes(const std::uint8_t in[32]) { return {PortableField::from_bytes(in)}; }
    void to_bytes(std::uint8_t out[32]) const { v.to_bytes(out); }
};

template <Leak L>
LeakyField<L> add(const LeakyField<L>& a, const LeakyField<L>& b) { return {portable::add(a.v, b.v)}; }
template <Leak L>
LeakyField<L> sub(const LeakyField<L>& a, const LeakyField<L>& b) { return {portable::sub(a.v, b.v)}; }
template <Leak L>
LeakyField<L> mul(const LeakyField<L>& a, const LeakyField<L>& b) { return {portable::mul(a.v, b.v)}; }
template <Leak L>
LeakyField<L> sqr(const LeakyField<L>& a) { return {portable::sqr(a.v)}; }
template <Leak L>
LeakyField<L> mul_a24(const LeakyField<L>& a) { return {portable::mul_a24(a.v)}; }
template <Leak L>
void wipe(LeakyField<L>& a) { portable::wipe(a.v); }

template <Leak L>
void cswap(ct::Mask m, LeakyField<L>& a, LeakyField<L>& b) {
    if constexpr (L == Leak::branch) {
        branching_swap(m, a.v, b.v);
    } else {
        indexing_swap(m, a.v, b.v);
    }
}

}  // namespace

void leaky_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                             const std::uint8_t u[32]) {
    x25519::ladder<LeakyField<Leak::branch>>(out, scalar, u);
}

void leaky_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                            const std::uint8_t u[32]) {
    x25519::ladder<LeakyField<Leak::index>>(out, scalar, u);
}

// noinline, so that memcheck's report names this function.
[[gnu::noinline]] void leaky_branch_invert(std::uint8_t out[32], const std::uint8_t in[32]) {
    volatile std::uint8_t sink = 0;
    if (in[0] & 1) sink = 1;  // LEAK: a branch on the input's parity
    (void)sink;
    x25519::safegcd::invert(out, in);
}

// The avx2 planted leaks inside the backend's own default-flag frames.
void leaky_avx2_branch_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    x25519::four_way::scalarmult<x25519::avx2::Workspace, leaky_avx2_ladder>(out, scalar, u);
}

void leaky_avx2_index_scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    x25519::four_way::scalarmult_base<x25519::avx2::BaseWorkspace, x25519::avx2::BaseTable, x25519::avx2::base_table,
                                      leaky_avx2_fixed_base>(out, scalar);
}

}  // namespace kestrune::ct_check
