// The intrinsics model against the real AVX-512 instructions on random operands, every immediate included; skipped where the CPU lacks IFMA.
//
// The model build's results are worth only as much as the model's fidelity:
// a model that drifted from the hardware would let both the model build and
// its checks pass on code that the real build gets wrong. So each modelled
// intrinsic runs here against the instruction itself, on operands that reach
// the edges that matter (bit 52 and above for vpmadd52, counts above 63 for
// the shifts, every mask bit), and for the immediate forms on all 256
// immediates.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model.hpp"
#include "x25519/backends.hpp"

namespace {

namespace m = kestrune::ifma_model;
using m::V256;

// What one call may read: three vectors, a mask, and 40 octets to load from at an odd offset.
struct Operands {
    V256 a, b, c;
    std::uint8_t k;
    std::uint8_t bytes[40];
};

#define REAL [[gnu::target("avx2,avx512f,avx512vl,avx512ifma")]]

REAL inline __m256i in(const V256& v) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.q)); }
REAL inline V256 out(__m256i x) {
    V256 v;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v.q), x);
    return v;
}
V256 widen(const m::V128& h) { return V256{{h.q[0], h.q[1], 0, 0}}; }

using ModelFn = V256 (*)(const Operands&, int imm);
using RealFn = V256 (*)(const Operands&);

// Element values: uniform 64-bit words, and words near the edges the
// instructions treat specially (2^52 for vpmadd52, 2^64 for wrap-around),
// and small ones.
std::uint64_t word(std::mt19937_64& gen) {
    const std::uint64_t r = gen();
    switch (gen() % 6) {
        case 0: return r;
        case 1: return r >> (gen() % 64);
        case 2: return (std::uint64_t{1} << 52) - 1 - (r & 0xff) + (gen() % 2 ? std::uint64_t{1} << 52 : 0);
        case 3: return ~std::uint64_t{0} - (r & 0xff);
        case 4: return r & ((std::uint64_t{1} << 52) - 1);
        default: return r % 64;
    }
}

Operands draw(std::mt19937_64& gen) {
    Operands o;
    for (V256* v : {&o.a, &o.b, &o.c}) {
        for (std::uint64_t& w : v->q) w = word(gen);
    }
    o.k = static_cast<std::uint8_t>(gen());
    for (std::uint8_t& x : o.bytes) x = static_cast<std::uint8_t>(gen());
    return o;
}

// The real instruction for every immediate: F<0> .. F<255>.
template <template <int> class F, std::size_t... I>
std::vector<RealFn> immediates(std::index_sequence<I...>) {
    return {&F<static_cast<int>(I)>::run...};
}
template <template <int> class F>
std::vector<RealFn> all_immediates() {
    return immediates<F>(std::make_index_sequence<256>());
}

template <int I> struct RealSrli { REAL static V256 run(const Operands& o) { return out(_mm256_srli_epi64(in(o.a), I)); } };
template <int I> struct RealSlli { REAL static V256 run(const Operands& o) { return out(_mm256_slli_epi64(in(o.a), I)); } };
template <int I> struct RealShuffle { REAL static V256 run(const Operands& o) { return out(_mm256_shuffle_epi32(in(o.a), I)); } };
template <int I> struct RealMaskzShuffle {
    REAL static V256 run(const Operands& o) {
        return out(_mm256_maskz_shuffle_epi32(o.k, in(o.a), static_cast<_MM_PERM_ENUM>(I)));
    }
};
template <int I> struct RealPermute { REAL static V256 run(const Operands& o) { return out(_mm256_permute4x64_epi64(in(o.a), I)); } };
template <int I> struct RealTernary {
    REAL static V256 run(const Operands& o) { return out(_mm256_ternarylogic_epi64(in(o.a), in(o.b), in(o.c), I)); }
};
template <int I> struct RealInsert {
    REAL static V256 run(const Operands& o) {
        return out(_mm256_inserti128_si256(in(o.a), _mm256_castsi256_si128(in(o.b)), I & 1));
    }
};

REAL V256 real_madd52lo(const Operands& o) { return out(_mm256_madd52lo_epu64(in(o.a), in(o.b), in(o.c))); }
REAL V256 real_madd52hi(const Operands& o) { return out(_mm256_madd52hi_epu64(in(o.a), in(o.b), in(o.c))); }
REAL V256 real_add(const Operands& o) { return out(_mm256_add_epi64(in(o.a), in(o.b))); }
REAL V256 real_and(const Operands& o) { return out(_mm256_and_si256(in(o.a), in(o.b))); }
REAL V256 real_cmpeq(const Operands& o) {
    // Equal elements are rare in random words: compare a with a copy of itself
    // in which the elements that k picks differ.
    const __m256i mixed = _mm256_mask_mov_epi64(in(o.a), o.k, in(o.b));
    return out(_mm256_cmpeq_epi64(in(o.a), mixed));
}
REAL V256 real_mask_add(const Operands& o) { return out(_mm256_mask_add_epi64(in(o.c), o.k, in(o.a), in(o.b))); }
REAL V256 real_mask_sub(const Operands& o) { return out(_mm256_mask_sub_epi64(in(o.c), o.k, in(o.a), in(o.b))); }
REAL V256 real_mask_mov(const Operands& o) { return out(_mm256_mask_mov_epi64(in(o.c), o.k, in(o.a))); }
REAL V256 real_maskz_mov(const Operands& o) { return out(_mm256_maskz_mov_epi64(o.k, in(o.a))); }
REAL V256 real_setzero(const Operands&) { return out(_mm256_setzero_si256()); }
REAL V256 real_set1(const Operands& o) { return out(_mm256_set1_epi64x(static_cast<long long>(o.a.q[1]))); }
REAL V256 real_set(const Operands& o) {
    return out(_mm256_set_epi64x(static_cast<long long>(o.a.q[0]), static_cast<long long>(o.a.q[1]),
                                 static_cast<long long>(o.a.q[2]), static_cast<long long>(o.a.q[3])));
}
REAL V256 real_loadu(const Operands& o) {
    return out(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o.bytes + 3)));
}
REAL V256 real_load(const Operands& o) {
    alignas(32) std::uint8_t buf[32];
    std::memcpy(buf, o.bytes + 3, sizeof buf);
    return out(_mm256_load_si256(reinterpret_cast<const __m256i*>(buf)));
}
REAL V256 real_storeu(const Operands& o) {
    std::uint8_t buf[40] = {};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + 5), in(o.a));
    return m::loadu_si256(buf + 1);  // a window that includes octets on both sides of the store
}
REAL V256 real_store(const Operands& o) {
    alignas(32) std::uint64_t buf[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(buf), in(o.a));
    return m::loadu_si256(buf);
}
REAL V256 real_cast128(const Operands& o) {
    alignas(16) std::uint64_t h[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm256_castsi256_si128(in(o.a)));
    return V256{{h[0], h[1], 0, 0}};
}

V256 model_cmpeq(const Operands& o, int) { return m::cmpeq_epi64(o.a, m::mask_mov_epi64(o.a, o.k, o.b)); }
V256 model_load(const Operands& o, int) {
    alignas(32) std::uint8_t buf[32];
    std::memcpy(buf, o.bytes + 3, sizeof buf);
    return m::load_si256(buf);
}
V256 model_storeu(const Operands& o, int) {
    std::uint8_t buf[40] = {};
    m::storeu_si256(buf + 5, o.a);
    return m::loadu_si256(buf + 1);
}
V256 model_store(const Operands& o, int) {
    alignas(32) std::uint64_t buf[4];
    m::store_si256(buf, o.a);
    return m::loadu_si256(buf);
}

struct Case {
    const char* name;
    ModelFn model;
    std::vector<RealFn> real;  // indexed by the immediate; one entry when there is none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    return {
        {"madd52lo_epu64", [](const Operands& o, int) { return m::madd52lo_epu64(o.a, o.b, o.c); }, {real_madd52lo}},
        {"madd52hi_epu64", [](const Operands& o, int) { return m::madd52hi_epu64(o.a, o.b, o.c); }, {real_madd52hi}},
        {"add_epi64", [](const Operands& o, int) { return m::add_epi64(o.a, o.b); }, {real_add}},
        {"and_si256", [](const Operands& o, int) { return m::and_si256(o.a, o.b); }, {real_and}},
        {"cmpeq_epi64", model_cmpeq, {real_cmpeq}},
        {"srli_epi64", [](const Operands& o, int i) { return m::srli_epi64(o.a, static_cast<unsigned>(i)); },
         all_immediates<RealSrli>()},
        {"slli_epi64", [](const Operands& o, int i) { return m::slli_epi64(o.a, static_cast<unsigned>(i)); },
         all_immediates<RealSlli>()},
        {"ternarylogic_epi64", [](const Operands& o, int i) { return m::ternarylogic_epi64(o.a, o.b, o.c, i); },
         all_immediates<RealTernary>()},
        {"mask_add_epi64", [](const Operands& o, int) { return m::mask_add_epi64(o.c, o.k, o.a, o.b); },
         {real_mask_add}},
        {"mask_sub_epi64", [](const Operands& o, int) { return m::mask_sub_epi64(o.c, o.k, o.a, o.b); },
         {real_mask_sub}},
        {"mask_mov_epi64", [](const Operands& o, int) { return m::mask_mov_epi64(o.c, o.k, o.a); }, {real_mask_mov}},
        {"maskz_mov_epi64", [](const Operands& o, int) { return m::maskz_mov_epi64(o.k, o.a); }, {real_maskz_mov}},
        {"shuffle_epi32", [](const Operands& o, int i) { return m::shuffle_epi32(o.a, i); },
         all_immediates<RealShuffle>()},
        {"maskz_shuffle_epi32", [](const Operands& o, int i) { return m::maskz_shuffle_epi32(o.k, o.a, i); },
         all_immediates<RealMaskzShuffle>()},
        {"permute4x64_epi64", [](const Operands& o, int i) { return m::permute4x64_epi64(o.a, i); },
         all_immediates<RealPermute>()},
        {"inserti128_si256",
         [](const Operands& o, int i) { return m::inserti128_si256(o.a, m::castsi256_si128(o.b), i & 1); },
         all_immediates<RealInsert>()},
        {"castsi256_si128", [](const Operands& o, int) { return widen(m::castsi256_si128(o.a)); }, {real_cast128}},
        {"setzero_si256", [](const Operands&, int) { return m::setzero_si256(); }, {real_setzero}},
        {"set1_epi64x", [](const Operands& o, int) { return m::set1_epi64x(static_cast<long long>(o.a.q[1])); },
         {real_set1}},
        {"set_epi64x",
         [](const Operands& o, int) {
             return m::set_epi64x(static_cast<long long>(o.a.q[0]), static_cast<long long>(o.a.q[1]),
                                  static_cast<long long>(o.a.q[2]), static_cast<long long>(o.a.q[3]));
         },
         {real_set}},
        {"loadu_si256", [](const Operands& o, int) { return m::loadu_si256(o.bytes + 3); }, {real_loadu}},
        {"load_si256", model_load, {real_load}},
        {"storeu_si256", model_storeu, {real_storeu}},
        {"store_si256", model_store, {real_store}},
    };
}

std::string hex(const V256& v) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%016llx %016llx %016llx %016llx", static_cast<unsigned long long>(v.q[3]),
                  static_cast<unsigned long long>(v.q[2]), static_cast<unsigned long long>(v.q[1]),
                  static_cast<unsigned long long>(v.q[0]));
    return buf;
}

class ModelVsHardware : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!kestrune::x25519::ifma_backend().supported()) {
            GTEST_SKIP() << "this CPU (or its OS) lacks AVX-512 F/VL/IFMA: the model cannot be compared with "
                            "the real instructions here";
        }
    }
};

// Enough operand sets per immediate that every mask value and edge class
// occurs many times: 20,000 draws for a form without an immediate, 200 for
// each of the 256 immediates.
TEST_P(ModelVsHardware, SameResultsOnRandomOperands) {
    const Case& c = GetParam();
    std::uint64_t seed = 0xcbf29ce484222325ULL;  // FNV-1a of the name: a fixed stream per intrinsic
    for (const char* p = c.name; *p != '\0'; ++p) seed = (seed ^ static_cast<unsigned char>(*p)) * 0x100000001b3ULL;
    std::mt19937_64 gen(seed);
    const int draws = c.real.size() == 1 ? 20000 : 200;
    for (std::size_t imm = 0; imm < c.real.size(); ++imm) {
        for (int n = 0; n < draws; ++n) {
            const Operands o = draw(gen);
            const V256 want = c.real[imm](o);
            const V256 got = c.model(o, static_cast<int>(imm));
            ASSERT_EQ(hex(got), hex(want)) << c.name << " imm " << imm << " k " << int{o.k} << "\n  a " << hex(o.a)
                                           << "\n  b " << hex(o.b) << "\n  c " << hex(o.c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Intrinsics, ModelVsHardware, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
