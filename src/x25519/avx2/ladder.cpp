// The avx2 backend's 4-way Montgomery ladder, built with -mavx2.
//
// Nothing here runs before avx2_backend().supported() said yes: no objects with
// dynamic initialisation (constants are plain integers), and only functions
// that the backend table calls after that check.
#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/ladder.hpp"

namespace kestrune::x25519::avx2 {

void ladder(Workspace& ws) { four_way::run_ladder<Avx2Ladder>(ws, MaskedSwap{}); }

}  // namespace kestrune::x25519::avx2
