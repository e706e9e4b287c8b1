// Picks the X25519 backend once, from what the CPU offers, and caches the choice.
#include "x25519/x25519.hpp"

#include "x25519/backends.hpp"

namespace kestrune::x25519 {

namespace {

// Off x86-64 the portable backend is the only one built.
#if defined(__x86_64__)
constexpr std::size_t kBackendCount = 4;
#else
constexpr std::size_t kBackendCount = 1;
#endif

// Fastest first; the portable backend last, as the fallback every CPU supports.
// avx2 before adx: on a Zen 4 the 4-way AVX2 ladder's scalarmult is about 15%
// faster than MULX/ADX (README, Performance); ifma, faster still, stays first.
// Built on first use, so callers during static initialisation see it complete.
const Backend* const* backend_list() {
    static const Backend* const list[kBackendCount] = {
#if defined(__x86_64__)
        &ifma_backend(),
        &avx2_backend(),
        &adx_backend(),
#endif
        &portable_backend(),
    };
    return list;
}

const Backend& choose() {
    const Backend* const* list = backend_list();
    for (std::size_t i = 0; i < kBackendCount; ++i) {
        if (list[i]->supported()) return *list[i];
    }
    return portable_backend();
}

}  // namespace

const Backend* const* all_backends(std::size_t* count) {
    *count = kBackendCount;
    return backend_list();
}

const Backend& active() {
    // A function-local static: initialised once, thread-safely, on first use.
    static const Backend& chosen = choose();
    return chosen;
}

}  // namespace kestrune::x25519
