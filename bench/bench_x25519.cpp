// X25519 timings: each supported backend's two entry points (alone and paired with libsodium's) and ladder step, the field types' mul and sqr, the inversions, and libsodium.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avx2_probe.hpp"
#include "ifma_probe.hpp"
#include "support/fermat.hpp"
#include "x25519/adx/field.hpp"
#include "x25519/adx/ladder.hpp"
#include "x25519/ct.hpp"
#include "x25519/backends.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/safegcd.hpp"
#include "x25519/safegcd_internal.hpp"
#include "x25519/x25519.hpp"

namespace {

using kestrune::x25519::Backend;

// Fixed, arbitrary inputs; each run feeds its output back as the next u so
// successive calls cannot be overlapped or folded.
struct Inputs {
    std::uint8_t k[32];
    std::uint8_t u[32];
    Inputs() {
        for (int i = 0; i < 32; ++i) {
            k[i] = static_cast<std::uint8_t>(0x5b * i + 0x21);
            u[i] = static_cast<std::uint8_t>(0x3d * i + 0x09);
        }
        u[31] &= 0x7f;
    }
};

// Runs body once per iteration and reports the time-stamp counter's ticks per
// iteration as "tsc_cycles" (on this CPU family the TSC ticks at a fixed
// rate, not the core clock; pin the run with taskset so one core is measured).
template <class Body>
void run_tsc(benchmark::State& state, Body body) {
    const unsigned long long start = __rdtsc();
    for (auto _ : state) body();
    const unsigned long long end = __rdtsc();
    state.counters["tsc_cycles"] =
        benchmark::Counter(static_cast<double>(end - start) / static_cast<double>(state.iterations()));
}

using ScalarmultFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
using BaseFn = void (*)(std::uint8_t*, const std::uint8_t*);

void sodium_scalarmult(std::uint8_t* out, const std::uint8_t* k, const std::uint8_t* u) {
    benchmark::DoNotOptimize(crypto_scalarmult(out, k, u));
}

void sodium_base(std::uint8_t* out, const std::uint8_t* k) {
    benchmark::DoNotOptimize(crypto_scalarmult_base(out, k));
}

// One call of fn per run, its output fed back as the next u (scalarmult) or
// scalar (scalarmult_base), so successive calls cannot be overlapped or folded.
struct ChainedScalarmult {
    ScalarmultFn fn;
    Inputs in;
    std::uint8_t out[32];
    void operator()() {
        fn(out, in.k, in.u);
        benchmark::DoNotOptimize(out);
        for (int i = 0; i < 32; ++i) in.u[i] = out[i];
    }
};

struct ChainedBase {
    BaseFn fn;
    Inputs in;
    std::uint8_t out[32];
    void operator()() {
        fn(out, in.k);
        benchmark::DoNotOptimize(out);
        for (int i = 0; i < 32; ++i) in.k[i] = out[i];
    }
};

void bm_scalarmult(benchmark::State& state, const Backend* b) {
    run_tsc(state, ChainedScalarmult{b->scalarmult, {}, {}});
}

void bm_scalarmult_base(benchmark::State& state, const Backend* b) {
    run_tsc(state, ChainedBase{b->scalarmult_base, {}, {}});
}

void bm_sodium_scalarmult(benchmark::State& state) {
    ChainedScalarmult call{sodium_scalarmult, {}, {}};
    for (auto _ : state) call();
}

void bm_sodium_scalarmult_base(benchmark::State& state) {
    ChainedBase call{sodium_base, {}, {}};
    for (auto _ : state) call();
}

// The backend and libsodium in turn, once each per iteration, on their own
// chained inputs. "vs_libsodium" is the median over the iterations of the
// ratio of their TSC ticks: on a shared host, load that comes and goes slows
// both alike here, where two benchmarks run a minute apart can see different
// loads, and the median drops the calls that a burst of load hit on one side
// only (adx's ratio of summed ticks read 0.64 in one run and 0.85 in the
// next).
template <class Ours, class Theirs>
void run_paired(benchmark::State& state, Ours ours, Theirs theirs) {
    unsigned long long a = 0;
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const unsigned long long t0 = __rdtsc();
        ours();
        const unsigned long long t1 = __rdtsc();
        theirs();
        const unsigned long long t2 = __rdtsc();
        a += t1 - t0;
        ratios.push_back(static_cast<double>(t1 - t0) / static_cast<double>(t2 - t1));
    }
    state.counters["tsc_cycles"] = benchmark::Counter(static_cast<double>(a) / static_cast<double>(state.iterations()));
    if (!ratios.empty()) {
        const auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
        std::nth_element(ratios.begin(), mid, ratios.end());
        state.counters["vs_libsodium"] = benchmark::Counter(*mid);
    }
}

void bm_paired_scalarmult(benchmark::State& state, const Backend* b) {
    run_paired(state, ChainedScalarmult{b->scalarmult, {}, {}}, ChainedScalarmult{sodium_scalarmult, {}, {}});
}

void bm_paired_scalarmult_base(benchmark::State& state, const Backend* b) {
    run_paired(state, ChainedBase{b->scalarmult_base, {}, {}}, ChainedBase{sodium_base, {}, {}});
}

// Field operations as a dependent chain, the way the ladder uses them: each
// result is the next input, so this measures latency.
template <class F>
void bm_field_mul(benchmark::State& state) {
    Inputs in;
    F a = F::from_bytes(in.k);
    const F b = F::from_bytes(in.u);
    for (auto _ : state) {
        a = mul(a, b);
        benchmark::DoNotOptimize(a);
    }
}

template <class F>
void bm_field_sqr(benchmark::State& state) {
    Inputs in;
    F a = F::from_bytes(in.k);
    for (auto _ : state) {
        a = sqr(a);
        benchmark::DoNotOptimize(a);
    }
}

// The IFMA vector field: each operation is four products (one per lane). One
// call runs kIfmaBatch dependent operations in registers, so the call's
// loads and stores are amortised; "per_op" is the time of one operation.
constexpr long kIfmaBatch = 256;

kestrune::x25519::ifma::Lanes ifma_lanes(const std::uint8_t seed[32]) {
    kestrune::x25519::ifma::Lanes a{};
    for (int i = 0; i < 5; ++i) {
        for (int l = 0; l < 4; ++l) a.limb[i][l] = (std::uint64_t{seed[i + 5 * l]} << 40) + seed[31 - i];
    }
    return a;
}

void bm_ifma_mul(benchmark::State& state) {
    Inputs in;
    kestrune::x25519::ifma::Lanes a = ifma_lanes(in.k);
    const kestrune::x25519::ifma::Lanes b = ifma_lanes(in.u);
    for (auto _ : state) {
        a = kestrune::x25519::ifma::probe::mul_chain(a, b, kIfmaBatch);
        benchmark::DoNotOptimize(a);
    }
    state.counters["per_op"] = benchmark::Counter(
        kIfmaBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_ifma_sqr(benchmark::State& state) {
    Inputs in;
    kestrune::x25519::ifma::Lanes a = ifma_lanes(in.k);
    for (auto _ : state) {
        a = kestrune::x25519::ifma::probe::sqr_chain(a, kIfmaBatch);
        benchmark::DoNotOptimize(a);
    }
    state.counters["per_op"] = benchmark::Counter(
        kIfmaBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The two inversions over field type F, as a dependent chain (each inverse is
// the next input): Fermat's addition chain and the divsteps one through octets.
template <class F>
void bm_invert_fermat(benchmark::State& state) {
    Inputs in;
    F a = F::from_bytes(in.u);
    run_tsc(state, [&] {
        a = kestrune::x25519::invert_fermat(a);
        benchmark::DoNotOptimize(a);
    });
}

template <class F>
void bm_invert_divsteps(benchmark::State& state) {
    Inputs in;
    F a = F::from_bytes(in.u);
    run_tsc(state, [&] {
        a = kestrune::x25519::invert_divsteps(a);
        benchmark::DoNotOptimize(a);
    });
}

// The divsteps inversion alone, octets to octets: as invert() dispatches it,
// and each form on its own (the scalar updates, the AVX2 ones, and the plain
// C++ steps that CPUs without the x86-64 asm run).
template <void (*Invert)(std::uint8_t*, const std::uint8_t*)>
void bm_safegcd(benchmark::State& state) {
    Inputs in;
    run_tsc(state, [&] {
        Invert(in.u, in.u);
        benchmark::DoNotOptimize(in.u);
    });
}

// The inversion's parts on their own, to tell the steps' share from the
// transitions' and the updates': a chunk's steps chained (D, F and G fed
// straight back, so each run waits on the one before), and a whole batch,
// steps and transitions with no update beside them, its matrix fed back into
// the next batch's input. Counted per call: kChunk and kBatch steps.
template <bool Asm>
void bm_divsteps_chunk(benchmark::State& state) {
    namespace internal = kestrune::x25519::safegcd::internal;
    std::uint64_t d = 1, f = 0x9e3779b97f4a7c15, g = 0x2545f4914f6cdd1d;
    run_tsc(state, [&] {
        internal::divsteps<internal::kChunk, Asm>(d, f, g);
        f |= 1;  // keeps f odd, as the steps need; the value is otherwise immaterial
        benchmark::DoNotOptimize(g);
    });
}

// Flattened as the inversion is, so that the chunks' state stays in registers.
template <bool Asm>
[[gnu::flatten]] void one_batch(std::uint64_t& d, std::uint64_t& f, std::uint64_t& g) {
    namespace internal = kestrune::x25519::safegcd::internal;
    internal::Matrix t;
    internal::run_batch<internal::kBatch, Asm>(d, f, g, t);
    f = (static_cast<std::uint64_t>(t.u) ^ f) | 1;
    g += static_cast<std::uint64_t>(t.q);
    d |= 1;  // D stays odd
}

template <bool Asm>
void bm_divsteps_batch(benchmark::State& state) {
    std::uint64_t d = 1, f = 0x9e3779b97f4a7c15, g = 0x2545f4914f6cdd1d;
    run_tsc(state, [&] {
        one_batch<Asm>(d, f, g);
        benchmark::DoNotOptimize(g);
    });
}

// The IFMA backend's own inversion: Fermat in four lanes at once.
void bm_ifma_invert(benchmark::State& state) {
    Inputs in;
    kestrune::x25519::ifma::Lanes a = ifma_lanes(in.u);
    run_tsc(state, [&] {
        a = kestrune::x25519::ifma::probe::invert(a);
        benchmark::DoNotOptimize(a);
    });
}

// The AVX2 vector field, measured like the IFMA one: kIfmaBatch dependent
// operations per call, "per_op" the time of one (four products, one per lane).
kestrune::x25519::avx2::Lanes avx2_lanes(const std::uint8_t seed[32]) {
    kestrune::x25519::avx2::Lanes a{};
    for (int i = 0; i < 10; ++i) {
        for (int l = 0; l < 4; ++l) a.limb[i][l] = (std::uint64_t{seed[(i + 7 * l) % 32]} << 17) + seed[31 - i];
    }
    return a;
}

void bm_avx2_mul(benchmark::State& state) {
    Inputs in;
    kestrune::x25519::avx2::Lanes a = avx2_lanes(in.k);
    const kestrune::x25519::avx2::Lanes b = avx2_lanes(in.u);
    for (auto _ : state) {
        a = kestrune::x25519::avx2::probe::mul_chain(a, b, kIfmaBatch);
        benchmark::DoNotOptimize(a);
    }
    state.counters["per_op"] = benchmark::Counter(
        kIfmaBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_avx2_sqr(benchmark::State& state) {
    Inputs in;
    kestrune::x25519::avx2::Lanes a = avx2_lanes(in.k);
    for (auto _ : state) {
        a = kestrune::x25519::avx2::probe::sqr_chain(a, kIfmaBatch);
        benchmark::DoNotOptimize(a);
    }
    state.counters["per_op"] = benchmark::Counter(
        kIfmaBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// scalarmult_base after the caches were flushed by a 4 MiB write, as between
// calls that do other work: the fixed-base tables (about 80 KiB per field
// type) then come from L3 or memory. The flush is not timed.
void bm_base_cold(benchmark::State& state, BaseFn base) {
    ChainedBase call{base, {}, {}};
    std::vector<std::uint8_t> flush(std::size_t{4} << 20);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<std::uint8_t>(i + call.out[0]);
        benchmark::DoNotOptimize(flush.data());
        state.ResumeTiming();
        call();
    }
}

// The one-time cost of the first scalarmult_base in a process: decoding the
// fixed-base table into F's representation.
template <class F>
void bm_table_decode(benchmark::State& state) {
    auto table = std::make_unique<kestrune::x25519::fixed_base_detail::DecodedTable<F>>();
    for (auto _ : state) {
        kestrune::x25519::fixed_base_detail::decode_table(*table);
        benchmark::DoNotOptimize(table.get());
    }
}

// One ladder step per iteration, as the ladder runs it: the state carried from
// step to step (so this is the step's latency with its own overlap), the swap
// mask from the bits of a fixed scalar in turn. These are the 255 steps that
// make up nearly all of a scalarmult. The vector backends' steps go through
// their test hooks, which take and return the four lanes by value (a few
// dozen loads and stores more than the ladder's own loop).
struct StepBits {
    Inputs in;
    unsigned i = 0;
    std::uint64_t next() {
        const unsigned b = i++ % 255;
        return (in.k[b >> 3] >> (b & 7)) & 1;
    }
};

void bm_step_portable(benchmark::State& state) {
    using F = kestrune::x25519::portable::PortableField;
    StepBits bits;
    const F x1 = F::from_bytes(bits.in.u);
    F x2 = F::one(), z2 = F::zero(), x3 = x1, z3 = F::one();
    kestrune::x25519::LadderTemps<F> t;
    run_tsc(state, [&] {
        kestrune::x25519::ladder_step(x1, x2, z2, x3, z3, kestrune::x25519::ct::mask_from_bit(bits.next()), t);
        benchmark::DoNotOptimize(z3);
    });
}

void bm_step_adx(benchmark::State& state) {
    StepBits bits;
    kestrune::x25519::adx::LadderState s{};
    const kestrune::x25519::adx::AdxField x1 = kestrune::x25519::adx::AdxField::from_bytes(bits.in.u);
    for (int i = 0; i < 4; ++i) {
        s.x1[i] = s.x3[i] = x1.v[i];
        s.x2[i] = s.z3[i] = i == 0;
    }
    run_tsc(state, [&] {
        kestrune::x25519::adx::ladder_step(s, kestrune::x25519::ct::mask_from_bit(bits.next()));
        benchmark::DoNotOptimize(s.z3);
    });
}

// The vector steps' lanes (x2, z2, x3, z3) start at (1, 0, u, 1) with u's
// limbs small enough for either radix.
template <class Lanes, std::size_t kLimbs, class Step>
void run_vector_step(benchmark::State& state, Step step) {
    StepBits bits;
    Lanes s{};
    std::uint64_t x1[kLimbs] = {};
    for (std::size_t i = 0; i < kLimbs; ++i) x1[i] = bits.in.u[i] & 0x3f;
    for (std::size_t i = 0; i < kLimbs; ++i) s.limb[i][2] = x1[i];
    s.limb[0][0] = s.limb[0][3] = 1;
    run_tsc(state, [&] {
        s = step(s, bits.next() != 0, x1);
        benchmark::DoNotOptimize(s);
    });
}

void bm_step_avx2(benchmark::State& state) {
    run_vector_step<kestrune::x25519::avx2::Lanes, 10>(state, kestrune::x25519::avx2::probe::ladder_step);
}

void bm_step_ifma(benchmark::State& state) {
    run_vector_step<kestrune::x25519::ifma::Lanes, 5>(state, kestrune::x25519::ifma::probe::ladder_step);
}

bool always() { return true; }

// Registers one benchmark with a "min" aggregate beside the mean, median and
// spread: on a shared host the fastest repetition moves least between runs.
template <class Fn, class... Args>
void add(const std::string& name, Fn fn, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

// supported: whether this CPU can run F's code (same check as its backend's).
template <class F>
void register_field(const char* name, bool (*supported)()) {
    if (!supported()) {
        std::printf("field %s: not supported on this CPU, skipped\n", name);
        return;
    }
    add(std::string("field/") + name + "/mul", bm_field_mul<F>);
    add(std::string("field/") + name + "/sqr", bm_field_sqr<F>);
    add(std::string("fixed_base/") + name + "/table_decode", bm_table_decode<F>);
    add(std::string("invert/") + name + "/fermat", bm_invert_fermat<F>);
    add(std::string("invert/") + name + "/divsteps", bm_invert_divsteps<F>);
}

void register_all() {
    // One line per field type.
    register_field<kestrune::x25519::portable::PortableField>("portable", always);
    register_field<kestrune::x25519::adx::AdxField>("adx", kestrune::x25519::adx_backend().supported);
    if (kestrune::x25519::ifma_backend().supported()) {
        add("field/ifma/mul", bm_ifma_mul);
        add("field/ifma/sqr", bm_ifma_sqr);
        add("invert/ifma/fermat", bm_ifma_invert);
    } else {
        std::printf("field ifma: not supported on this CPU, skipped\n");
    }
    if (kestrune::x25519::avx2_backend().supported()) {
        add("field/avx2/mul", bm_avx2_mul);
        add("field/avx2/sqr", bm_avx2_sqr);
    } else {
        std::printf("field avx2: not supported on this CPU, skipped\n");
    }

    namespace sg = kestrune::x25519::safegcd;
    add("invert/octets/divsteps", bm_safegcd<sg::invert>);
    add("invert/octets/divsteps_scalar", bm_safegcd<sg::internal::invert_scalar>);
#if defined(__x86_64__)
    if (sg::internal::avx2_supported()) {
        add("invert/octets/divsteps_avx2", bm_safegcd<sg::internal::invert_avx2>);
    } else {
        std::printf("invert divsteps_avx2: not supported on this CPU, skipped\n");
    }
#endif
    add("invert/octets/divsteps_cxx", bm_safegcd<sg::internal::invert_portable>);
    add("invert/divsteps/chunk_steps", bm_divsteps_chunk<kestrune::x25519::safegcd::internal::kAsm>);
    add("invert/divsteps/chunk_steps_cxx", bm_divsteps_chunk<false>);
    add("invert/divsteps/batch", bm_divsteps_batch<kestrune::x25519::safegcd::internal::kAsm>);
    add("invert/divsteps/batch_cxx", bm_divsteps_batch<false>);

    // The ladder step alone, per backend this CPU runs.
    add("ladder_step/portable", bm_step_portable);
    if (kestrune::x25519::adx_backend().supported()) add("ladder_step/adx", bm_step_adx);
    if (kestrune::x25519::avx2_backend().supported()) add("ladder_step/avx2", bm_step_avx2);
    if (kestrune::x25519::ifma_backend().supported()) add("ladder_step/ifma", bm_step_ifma);

    // The one dispatch point's answer on this CPU, and what it was decided from.
    const kestrune::x25519::cpu::Identity id = kestrune::x25519::cpu::identify();
    std::printf("dispatch: backend %s (CPU vendor %s, family %u, model %u)\n",
                kestrune::x25519::active().name,
                id.vendor == kestrune::x25519::cpu::Vendor::intel ? "Intel"
                : id.vendor == kestrune::x25519::cpu::Vendor::amd ? "AMD"
                                                                   : "other",
                id.family, id.model);

    std::size_t n = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&n);
    for (std::size_t i = 0; i < n; ++i) {
        const Backend* b = all[i];
        if (!b->supported()) {
            std::printf("backend %s: not supported on this CPU, skipped\n", b->name);
            continue;
        }
        add(std::string("x25519/") + b->name + "/scalarmult", bm_scalarmult, b);
        add(std::string("x25519/") + b->name + "/scalarmult_base", bm_scalarmult_base, b);
        add(std::string("x25519/") + b->name + "/scalarmult_base_cold", bm_base_cold, b->scalarmult_base);
        add(std::string("x25519/") + b->name + "/scalarmult_paired", bm_paired_scalarmult, b);
        add(std::string("x25519/") + b->name + "/scalarmult_base_paired", bm_paired_scalarmult_base, b);
    }
    add("x25519/libsodium/scalarmult", bm_sodium_scalarmult);
    add("x25519/libsodium/scalarmult_base", bm_sodium_scalarmult_base);
    add("x25519/libsodium/scalarmult_base_cold", bm_base_cold, sodium_base);
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
