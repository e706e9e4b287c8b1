// The avx2 backend's 4-way fixed-base path X25519(k, 9), built with -mavx2.
//
// Nothing here runs before avx2_backend().supported() said yes: no objects with
// dynamic initialisation (the table is decoded by backend.cpp, with the
// default flags), and only functions that the backend table calls after that
// check.
#include "x25519/avx2/addition.hpp"
#include "x25519/avx2/avx2.hpp"

namespace kestrune::x25519::avx2 {

void fixed_base(BaseWorkspace& ws, const BaseTable& table) {
    four_way::run_fixed_base<Avx2FixedBase>(ws, table, MaskedLookup{});
}

}  // namespace kestrune::x25519::avx2
