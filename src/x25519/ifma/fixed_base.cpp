// X25519(k, 9) for the ifma backend: the fixed-base table additions with their multiplications four at a time.
//
// The method, the table and the scalar recoding are those of
// x25519/fixed_base.hpp (read its header comment first); this file only runs
// the additions in the four lanes of ifma/field.hpp. Like ifma/ladder.cpp it is
// built with AVX-512 F/VL/IFMA and reached only through the backend table
// after supported() said yes: no objects with dynamic initialisation here (the
// table is decoded by backend.cpp, with the default flags).
#include "x25519/ifma/addition.hpp"
#include "x25519/ifma/ifma.hpp"

namespace kestrune::x25519::ifma {

void fixed_base(BaseWorkspace& ws, const BaseTable& table) {
    four_way::run_fixed_base<IfmaFixedBase>(ws, table, MaskedLookup{});
}

}  // namespace kestrune::x25519::ifma
