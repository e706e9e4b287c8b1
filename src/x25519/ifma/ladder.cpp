// The 4-way vectorised Montgomery ladder of the ifma backend (built with AVX-512 F/VL/IFMA).
//
// Nothing here runs before ifma_backend().supported() said yes: no objects with
// dynamic initialisation (constants are plain integers), and only functions
// that the backend table calls after that check.
#include "x25519/ifma/ifma.hpp"
#include "x25519/ifma/ladder_step.hpp"

namespace kestrune::x25519::ifma {

void ladder(Workspace& ws) { four_way::run_ladder<IfmaLadder>(ws, MaskedSwap{}); }

}  // namespace kestrune::x25519::ifma
