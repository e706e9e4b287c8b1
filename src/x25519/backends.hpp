// Declarations of every backend's table; only the dispatcher and tests include this.
#pragma once

#include "kestrune/x25519.hpp"

namespace kestrune::x25519 {

const Backend& portable_backend();

}  // namespace kestrune::x25519
