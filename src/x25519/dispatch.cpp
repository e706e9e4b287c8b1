// Picks the X25519 backend once, from what the CPU is and what it offers, and caches the choice.
#include "x25519/x25519.hpp"

#include "x25519/backends.hpp"

namespace kestrune::x25519 {

namespace {

// Every backend compiled in; the portable one last, as the fallback every CPU
// supports (off x86-64 the only one built). Built on first use, so callers
// during static initialisation see it complete.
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

#if defined(__x86_64__)
// Whether the 4-way AVX2 ladder beats the scalar MULX/ADX one on this CPU when
// called the way Python calls it: once, after a stretch of scalar code.
// Measured (README, Performance): on AMD Zen 3 and Zen 4 (family 25) AVX2
// wins, by 15-20%; on an Intel Skylake-SP the first 256-bit instructions after
// scalar code run at a lowered clock while the vector units power up, so avx2
// took about 1.45x its hot-loop time per call and adx won from Python by 7%.
// Intel cores since share that licence mechanism; AMD's from Zen 3 on have
// full-width AVX2 units and no such drop. Everything not measured (Zen 1 and
// 2, other vendors) gets adx: scalar code never pays a vector warm-up, so it
// is the choice that cannot be badly wrong.
bool avx2_beats_adx(const cpu::Identity& id) {
    return id.vendor == cpu::Vendor::amd && id.family >= 0x19;
}

const Backend& choose() {
    const std::array<const Backend*, kBackendCount> order = preference(cpu::identify());
    for (const Backend* b : order) {
        if (b->supported()) return *b;
    }
    return portable_backend();
}
#else
const Backend& choose() { return portable_backend(); }
#endif

}  // namespace

#if defined(__x86_64__)
std::array<const Backend*, kBackendCount> preference(const cpu::Identity& id) {
    // ifma first wherever it runs: four radix-2^51 lanes per instruction beat
    // both others by far (0.57x avx2's scalarmult on a Zen 4).
    if (avx2_beats_adx(id)) {
        return {&ifma_backend(), &avx2_backend(), &adx_backend(), &portable_backend()};
    }
    return {&ifma_backend(), &adx_backend(), &avx2_backend(), &portable_backend()};
}
#endif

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
