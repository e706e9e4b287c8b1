// The backend table of the test-only build over the intrinsics model: the ifma frames behind a gate that any x86-64 passes, named ifma_model.
#include "x25519/backends.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace {

// The model is plain integer code that every x86-64 runs, so the gate opens
// whatever CPUID says, and the name tells every report which build it saw.
bool model_supported() { return true; }

constexpr Backend kIfmaModel = {
    "ifma_model",
    ifma::scalarmult,
    ifma::scalarmult_base,
    model_supported,
};

}  // namespace

const Backend& ifma_backend() { return kIfmaModel; }

}  // namespace kestrune::x25519
