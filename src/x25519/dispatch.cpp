// Picks the X25519 backend once, from what the CPU offers, and caches the choice.
#include "kestrune/x25519.hpp"

#include "x25519/backends.hpp"

namespace kestrune::x25519 {

namespace {

// Fastest first; the portable backend last, as the fallback every CPU supports.
const Backend* const kBackends[] = {
    &ifma_backend(),
    &adx_backend(),
    &portable_backend(),
};

const Backend& choose() {
    for (const Backend* b : kBackends) {
        if (b->supported()) return *b;
    }
    return portable_backend();
}

}  // namespace

const Backend* const* all_backends(std::size_t* count) {
    *count = sizeof(kBackends) / sizeof(kBackends[0]);
    return kBackends;
}

const Backend& active() {
    // A function-local static: initialised once, thread-safely, on first use.
    static const Backend& chosen = choose();
    return chosen;
}

}  // namespace kestrune::x25519
