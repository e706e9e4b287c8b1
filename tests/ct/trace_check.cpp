// Constant-time check by trace equality: every executed block and every memory address of an X25519 call, recorded through compiler instrumentation, must be the same for any scalar.
//
// scripts/checks/ct_trace.sh builds the X25519 library again with clang++ and
//   -fsanitize-coverage=trace-pc,trace-loads,trace-stores
//       a call to __sanitizer_cov_trace_pc on every edge of the control-flow
//       graph, and __sanitizer_cov_load1/2/4/8/16 and __sanitizer_cov_store*
//       before every plain load and store of 1 to 16 octets;
//   -fsanitize=address in call mode, its callbacks renamed to ct_trace_asan_*
//       the accesses the coverage callbacks skip: wider ones (the ifma
//       backend's 32-octet vectors), masked vector loads and stores, and
//       memcpy/memmove/memset. No shadow memory, no ASan runtime: the
//       callbacks below only record.
// and links it with this program, which is not instrumented and defines the
// callbacks. While a call runs, they append the return address (the
// instrumented site) to the control-flow trace and (kind, address, size) to the
// address trace. Inputs and output sit in fixed static buffers and every call
// starts from the same stack frame, so within this process equal traces mean
// equal block sequences and equal addresses, stack ones included.
//
// For each backend this CPU runs, and for the dispatching entry points, 16
// scalars of very different shapes go through scalarmult (one u) and
// scalarmult_base; all their traces must be identical. Different u values with
// one scalar are reported as well (u is public: a difference there is
// information, not a failure). Every result is also compared with the portable
// backend's.
//
//   trace_check            check every supported backend; exit 1 on a difference
//   trace_check --planted  run the planted leaks; exit 1 unless each is reported
//
// What it cannot see is in the script's header.
#include <dlfcn.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "x25519/backends.hpp"
#include "x25519/x25519.hpp"
#include "inversions.hpp"
#include "leaky.hpp"
#include "support/hex.hpp"
#include "support/splitmix.hpp"
#include "vectors/rfc7748.hpp"

namespace kestrune::ct_check {
// trace_leaky.cpp
void leaky_vector_index_scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32],
                                   const std::uint8_t u[32]);
}  // namespace kestrune::ct_check

namespace {

using kestrune::x25519::Backend;
namespace rfc7748 = kestrune::test::rfc7748;

// --- Recording ---------------------------------------------------------------

enum Kind : std::uint32_t {
    kLoad,        // coverage load callback
    kStore,       // coverage store callback
    kWideLoad,    // access-instrumentation load (any width, masked lanes)
    kWideStore,
    kCopyFrom,    // memcpy/memmove source
    kCopyTo,      // memcpy/memmove/memset destination
};

const char* kind_name(std::uint32_t k) {
    static const char* const names[] = {"load", "store", "load (wide/masked)", "store (wide/masked)",
                                        "copy from", "copy/set to"};
    return k < sizeof names / sizeof names[0] ? names[k] : "?";
}

struct Access {
    std::uint64_t addr;
    std::uint32_t size;
    std::uint32_t kind;
};

struct Trace {
    std::vector<std::uint64_t> pcs;        // instrumented site of each edge taken
    std::vector<Access> mem;               // what the comparison uses
    std::vector<std::uint64_t> mem_sites;  // where each access was made: for reports only

    void clear() {
        pcs.clear();
        mem.clear();
        mem_sites.clear();
    }
};

Trace g_trace;
bool g_recording = false;

inline void on_edge(void* site) {
    if (g_recording) g_trace.pcs.push_back(reinterpret_cast<std::uint64_t>(site));
}

inline void on_access(std::uint64_t addr, std::size_t size, Kind kind, void* site) {
    if (!g_recording) return;
    g_trace.mem.push_back({addr, static_cast<std::uint32_t>(size), kind});
    g_trace.mem_sites.push_back(reinterpret_cast<std::uint64_t>(site));
}

std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ULL) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::uint64_t hash_pcs(const Trace& t) { return fnv1a(t.pcs.data(), t.pcs.size() * sizeof(t.pcs[0])); }
std::uint64_t hash_mem(const Trace& t) { return fnv1a(t.mem.data(), t.mem.size() * sizeof(t.mem[0])); }

}  // namespace

// --- The instrumentation's callbacks ----------------------------------------

#define CT_SITE __builtin_return_address(0)

extern "C" {

void __sanitizer_cov_trace_pc() { on_edge(CT_SITE); }

void __sanitizer_cov_load1(std::uint8_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 1, kLoad, CT_SITE); }
void __sanitizer_cov_load2(std::uint16_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 2, kLoad, CT_SITE); }
void __sanitizer_cov_load4(std::uint32_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 4, kLoad, CT_SITE); }
void __sanitizer_cov_load8(std::uint64_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 8, kLoad, CT_SITE); }
void __sanitizer_cov_load16(__int128* p) { on_access(reinterpret_cast<std::uint64_t>(p), 16, kLoad, CT_SITE); }
void __sanitizer_cov_store1(std::uint8_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 1, kStore, CT_SITE); }
void __sanitizer_cov_store2(std::uint16_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 2, kStore, CT_SITE); }
void __sanitizer_cov_store4(std::uint32_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 4, kStore, CT_SITE); }
void __sanitizer_cov_store8(std::uint64_t* p) { on_access(reinterpret_cast<std::uint64_t>(p), 8, kStore, CT_SITE); }
void __sanitizer_cov_store16(__int128* p) { on_access(reinterpret_cast<std::uint64_t>(p), 16, kStore, CT_SITE); }

// ASan's call-mode callbacks under the prefix the script passes with
// -mllvm -asan-memory-access-callback-prefix=ct_trace_asan_.
#define CT_ASAN_SIZED(n)                                                                            \
    void ct_trace_asan_load##n(std::uintptr_t a) { on_access(a, n, kWideLoad, CT_SITE); }           \
    void ct_trace_asan_store##n(std::uintptr_t a) { on_access(a, n, kWideStore, CT_SITE); }
CT_ASAN_SIZED(1)
CT_ASAN_SIZED(2)
CT_ASAN_SIZED(4)
CT_ASAN_SIZED(8)
CT_ASAN_SIZED(16)
#undef CT_ASAN_SIZED
void ct_trace_asan_loadN(std::uintptr_t a, std::size_t n) { on_access(a, n, kWideLoad, CT_SITE); }
void ct_trace_asan_storeN(std::uintptr_t a, std::size_t n) { on_access(a, n, kWideStore, CT_SITE); }

void* ct_trace_asan_memcpy(void* dst, const void* src, std::size_t n) {
    on_access(reinterpret_cast<std::uint64_t>(src), n, kCopyFrom, CT_SITE);
    on_access(reinterpret_cast<std::uint64_t>(dst), n, kCopyTo, CT_SITE);
    return std::memcpy(dst, src, n);
}
void* ct_trace_asan_memmove(void* dst, const void* src, std::size_t n) {
    on_access(reinterpret_cast<std::uint64_t>(src), n, kCopyFrom, CT_SITE);
    on_access(reinterpret_cast<std::uint64_t>(dst), n, kCopyTo, CT_SITE);
    return std::memmove(dst, src, n);
}
void* ct_trace_asan_memset(void* dst, int c, std::size_t n) {
    on_access(reinterpret_cast<std::uint64_t>(dst), n, kCopyTo, CT_SITE);
    return std::memset(dst, c, n);
}

// What the ASan pass references besides its access callbacks; there is no
// runtime (no shadow memory, no reports), so these do nothing.
void __asan_init() {}
void __asan_version_mismatch_check_v8() {}
void __asan_handle_no_return() {}

}  // extern "C"

namespace {

// --- Reports -----------------------------------------------------------------

std::uintptr_t g_stack_anchor = 0;  // a frame address in the caller of every traced call

// "function at file:line [image+offset]" for an address in this program,
// through addr2line (line numbers need the instrumented objects' -g); the
// offset alone without it. Inlined code shares lines, so the offset stays.
std::string where(std::uint64_t pc) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fbase == nullptr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%" PRIx64, pc);
        return buf;
    }
    const std::uint64_t off = pc - reinterpret_cast<std::uint64_t>(info.dli_fbase);
    char buf[64];
    std::snprintf(buf, sizeof buf, "+0x%" PRIx64, off);
    std::string text = std::string(info.dli_fname) + buf;
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return text;
    exe[len] = '\0';
    char cmd[4300];
    std::snprintf(cmd, sizeof cmd, "addr2line -f -C -p -e '%s' 0x%" PRIx64 " 2>/dev/null", exe, off - 1);
    if (FILE* p = popen(cmd, "r")) {
        char line[1024];
        if (std::fgets(line, sizeof line, p) != nullptr) {
            line[std::strcspn(line, "\n")] = '\0';
            if (line[0] != '?') text = std::string(line) + " [" + text + "]";
        }
        pclose(p);
    }
    return text;
}

// An address as stack offset, offset in this program's image, or raw.
std::string describe_addr(std::uint64_t a) {
    char buf[96];
    if (a <= g_stack_anchor && g_stack_anchor - a < (1u << 20)) {
        std::snprintf(buf, sizeof buf, "stack anchor-0x%" PRIx64, g_stack_anchor - a);
        return buf;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(a), &info) != 0 && info.dli_fbase != nullptr) {
        std::snprintf(buf, sizeof buf, "image+0x%" PRIx64 "%s%s", a - reinterpret_cast<std::uint64_t>(info.dli_fbase),
                      info.dli_sname != nullptr ? " in " : "", info.dli_sname != nullptr ? info.dli_sname : "");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, a);
    return buf;
}

std::string describe_access(const Trace& t, std::size_t i) {
    if (i >= t.mem.size()) return "(trace ended)";
    const Access& a = t.mem[i];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %u octet(s) at ", kind_name(a.kind), a.size);
    return buf + describe_addr(a.addr) + ", from " + where(t.mem_sites[i]);
}

std::string describe_edge(const Trace& t, std::size_t i) {
    if (i >= t.pcs.size()) return "(trace ended)";
    return "edge in " + where(t.pcs[i]);
}

template <class T, class Eq>
std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && eq(a[i], b[i])) ++i;
    return i;
}

// --- Inputs ------------------------------------------------------------------

struct Input {
    std::string name;
    std::uint8_t octets[32];
};

Input octets_of(const std::string& name, std::uint8_t fill) {
    Input in{name, {}};
    std::memset(in.octets, fill, 32);
    return in;
}

Input single_bit(int bit) {
    Input in = octets_of("bit " + std::to_string(bit) + " only", 0);
    in.octets[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
    return in;
}

Input from_hex(const std::string& name, const char* hex) {
    Input in{name, {}};
    if (!kestrune::test::parse_hex(hex, in.octets, 32)) {
        std::fprintf(stderr, "trace_check: not 64 hex digits: %s\n", hex);
        std::exit(2);
    }
    return in;
}

// Fixed-seed splitmix64, so that a failure can be rerun as it was.
Input pseudo_random(const std::string& name, std::uint64_t seed) {
    Input in{name, {}};
    kestrune::test::SplitMix64(seed).fill(in.octets, 32);
    return in;
}

// Shapes that would take a leaky ladder or lookup down different paths: empty,
// full, lone bits at both ends and around clamping, alternating patterns
// (every swap, no swap), the RFC 7748 keys, and pseudo-random ones.
std::vector<Input> scalars() {
    std::vector<Input> s;
    s.push_back(octets_of("all zero", 0x00));
    s.push_back(octets_of("all 0xff", 0xff));
    s.push_back(single_bit(0));
    s.push_back(single_bit(3));
    s.push_back(single_bit(128));
    s.push_back(single_bit(253));
    s.push_back(single_bit(255));
    s.push_back(octets_of("0x55 repeated", 0x55));
    s.push_back(octets_of("0xaa repeated", 0xaa));
    s.push_back(from_hex("RFC 7748 5.2 first scalar", rfc7748::kSection52[0].scalar));
    s.push_back(from_hex("RFC 7748 6.1 Alice", rfc7748::kAlice.private_key));
    for (int i = 0; i < 5; ++i) s.push_back(pseudo_random("pseudo-random #" + std::to_string(i), 0x6374 + i));
    return s;
}

// Public u values: the RFC ones, the base point, decoding's edge cases (0, 1,
// p + 1, bit 255 set), a point of small order, pseudo-random.
std::vector<Input> u_values() {
    std::vector<Input> u;
    u.push_back(from_hex("RFC 7748 5.2 first u", rfc7748::kSection52[0].u));
    u.push_back(from_hex("9", "0900000000000000000000000000000000000000000000000000000000000000"));
    u.push_back(octets_of("0", 0x00));
    u.push_back(from_hex("1", "0100000000000000000000000000000000000000000000000000000000000000"));
    u.push_back(from_hex("p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
    u.push_back(octets_of("2^256 - 1", 0xff));
    u.push_back(from_hex("order 8", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"));
    u.push_back(pseudo_random("pseudo-random", 0x7563));
    return u;
}

// --- Traced calls --------------------------------------------------------------

// Every traced call reads and writes these, so their addresses are the same in
// every trace.
alignas(64) std::uint8_t g_k[32];
alignas(64) std::uint8_t g_u[32];
alignas(64) std::uint8_t g_out[32];

struct Op {
    const char* name;  // "scalarmult" or "scalarmult_base"
    bool base;
};

// One call under recording. Called from one place in a loop, so the frame it
// runs in is the same each time.
[[gnu::noinline]] void traced_call(const Backend& b, bool base) {
    g_trace.clear();
    g_recording = true;
    if (base) {
        b.scalarmult_base(g_out, g_k);
    } else {
        b.scalarmult(g_out, g_k, g_u);
    }
    g_recording = false;
}

int g_failures = 0;

void fail(const std::string& what) {
    std::printf("trace_check: FAIL: %s\n", what.c_str());
    ++g_failures;
}

// How a run of traces compared with its first one.
struct Outcome {
    bool control_differs = false;
    bool addresses_differ = false;
    bool wrong_result = false;
    std::size_t distinct = 1;  // distinct (control, address) trace pairs
    std::size_t edges = 0, accesses = 0;
};

// Runs op of b once per input, varying the scalar (vary_u false: u fixed at u0)
// or u (scalar fixed at k0), and compares every trace with the first one's.
// Differences are printed with the first diverging event.
// reference_base, when given, replaces the portable backend's scalarmult_base
// as the source of the expected results (for the inversions).
Outcome compare_traces(const std::string& label, const Backend& b, const Op& op, const std::vector<Input>& inputs,
                       bool vary_u, const Input& k0, const Input& u0, bool quiet_differences = false,
                       void (*reference_base)(std::uint8_t*, const std::uint8_t*) = nullptr) {
    Outcome o;
    const Backend& ref = kestrune::x25519::portable_backend();
    Trace first;
    std::set<std::pair<std::uint64_t, std::uint64_t>> hashes;
    std::uint8_t want[32];

    // An untraced warm-up: first-use initialisation (CPUID checks cached in
    // statics, the fixed-base table decoded once) is not part of any trace.
    std::memcpy(g_k, k0.octets, 32);
    std::memcpy(g_u, u0.octets, 32);
    traced_call(b, op.base);

    bool reported_control = false, reported_addresses = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::memcpy(g_k, vary_u ? k0.octets : inputs[i].octets, 32);
        std::memcpy(g_u, vary_u ? inputs[i].octets : u0.octets, 32);
        traced_call(b, op.base);
        const std::uint64_t hp = hash_pcs(g_trace), hm = hash_mem(g_trace);
        hashes.insert({hp, hm});

        if (op.base && reference_base != nullptr) {
            reference_base(want, g_k);
        } else if (op.base) {
            ref.scalarmult_base(want, g_k);
        } else {
            ref.scalarmult(want, g_k, g_u);
        }
        if (std::memcmp(want, g_out, 32) != 0) {
            fail(label + ": wrong result for " + inputs[i].name);
            o.wrong_result = true;
        }
        if (i == 0) {
            first = g_trace;
            o.edges = first.pcs.size();
            o.accesses = first.mem.size();
            continue;
        }
        const std::string pair = "\"" + inputs[0].name + "\" and \"" + inputs[i].name + "\"";
        if (hp != hash_pcs(first) || g_trace.pcs != first.pcs) {
            o.control_differs = true;
            if (!reported_control && !quiet_differences) {
                reported_control = true;
                const std::size_t d = first_difference(first.pcs, g_trace.pcs,
                                                       [](std::uint64_t x, std::uint64_t y) { return x == y; });
                std::printf("  %s: control flow differs between %s (%zu vs %zu edges); first at edge %zu:\n"
                            "      %s\n    vs %s\n",
                            label.c_str(), pair.c_str(), first.pcs.size(), g_trace.pcs.size(), d,
                            describe_edge(first, d).c_str(), describe_edge(g_trace, d).c_str());
            }
        }
        const bool mem_same = g_trace.mem.size() == first.mem.size() && hm == hash_mem(first) &&
                              std::memcmp(g_trace.mem.data(), first.mem.data(),
                                          first.mem.size() * sizeof(Access)) == 0;
        if (!mem_same) {
            o.addresses_differ = true;
            if (!reported_addresses && !quiet_differences) {
                reported_addresses = true;
                const std::size_t d = first_difference(first.mem, g_trace.mem, [](const Access& x, const Access& y) {
                    return x.addr == y.addr && x.size == y.size && x.kind == y.kind;
                });
                std::printf("  %s: memory addresses differ between %s (%zu vs %zu accesses); first at access %zu:\n"
                            "      %s\n    vs %s\n",
                            label.c_str(), pair.c_str(), first.mem.size(), g_trace.mem.size(), d,
                            describe_access(first, d).c_str(), describe_access(g_trace, d).c_str());
            }
        }
    }
    o.distinct = hashes.size();
    return o;
}

// The dispatching entry points, as the key operations call them.
void dispatch_scalarmult(std::uint8_t out[32], const std::uint8_t k[32], const std::uint8_t u[32]) {
    kestrune::x25519::scalarmult(out, k, u);
}
void dispatch_scalarmult_base(std::uint8_t out[32], const std::uint8_t k[32]) {
    kestrune::x25519::scalarmult_base(out, k);
}
bool always() { return true; }

const Op kScalarmult = {"scalarmult", false};
const Op kScalarmultBase = {"scalarmult_base", true};

void check_backend(const std::string& label, const Backend& b) {
    const std::vector<Input> ks = scalars(), us = u_values();
    for (const Op* op : {&kScalarmult, &kScalarmultBase}) {
        const std::string what = label + " " + op->name;
        const Outcome o = compare_traces(what, b, *op, ks, false, ks[0], us[0]);
        if (o.control_differs || o.addresses_differ) {
            fail(what + ": traces differ between scalars (" + std::to_string(o.distinct) + " distinct of " +
                 std::to_string(ks.size()) + "):" + (o.control_differs ? " control flow" : "") +
                 (o.addresses_differ ? " memory addresses" : ""));
        } else if (!o.wrong_result) {
            std::printf("trace_check: %s: %zu scalars, one trace (%zu edges, %zu accesses)\n", what.c_str(),
                        ks.size(), o.edges, o.accesses);
        }
    }
    // u is public: how its traces compare is reported, never a failure.
    const Outcome o = compare_traces(label + " scalarmult", b, kScalarmult, us, true, ks[9], us[0], true);
    std::printf("trace_check: %s scalarmult: %zu u values, %zu distinct trace(s)%s\n", label.c_str(), us.size(),
                o.distinct,
                o.distinct == 1 ? "" : (o.control_differs ? " (control flow depends on u)" : " (addresses depend on u)"));
}

// What supported() asks of the CPU, for the skip message (src/x25519/backends.hpp).
const char* needs(const std::string& name) {
    if (name == "ifma") return "AVX-512 F, VL and IFMA with the vector state saved by the OS";
    if (name == "adx") return "BMI2 and ADX";
    if (name == "avx2") return "AVX2 with the YMM state saved by the OS";
    return "what the backend needs";
}

// The two field inversions on their own, the 16 scalars as (secret) inputs,
// each checked against the other's results. Called through a Backend's
// scalarmult_base slot: one input, one output.
void check_inversions() {
    struct Inversion {
        const char* name;
        void (*fn)(std::uint8_t*, const std::uint8_t*);
        void (*reference)(std::uint8_t*, const std::uint8_t*);
    };
    std::vector<Inversion> inversions = {
        {"divsteps inversion", kestrune::ct_check::divsteps_invert, kestrune::ct_check::fermat_invert},
        {"divsteps inversion, scalar updates", kestrune::ct_check::divsteps_scalar_invert,
         kestrune::ct_check::fermat_invert},
        {"divsteps inversion, C++ steps", kestrune::ct_check::divsteps_cxx_invert, kestrune::ct_check::fermat_invert},
        {"Fermat inversion", kestrune::ct_check::fermat_invert, kestrune::ct_check::divsteps_invert},
    };
#if defined(__x86_64__)
    if (kestrune::ct_check::avx2_inversion_supported()) {
        inversions.push_back({"divsteps inversion, AVX2 updates", kestrune::ct_check::divsteps_avx2_invert,
                              kestrune::ct_check::fermat_invert});
    } else {
        std::printf("trace_check: SKIPPED the divsteps inversion's AVX2 form: this CPU (or its OS) lacks AVX2; not checked\n");
    }
#endif
    const std::vector<Input> ks = scalars(), us = u_values();
    for (const Inversion& inv : inversions) {
        const Backend b = {inv.name, nullptr, inv.fn, always};
        const Outcome o = compare_traces(inv.name, b, kScalarmultBase, ks, false, ks[0], us[0], false, inv.reference);
        if (o.control_differs || o.addresses_differ) {
            fail(std::string(inv.name) + ": traces differ between inputs (" + std::to_string(o.distinct) +
                 " distinct of " + std::to_string(ks.size()) + "):" + (o.control_differs ? " control flow" : "") +
                 (o.addresses_differ ? " memory addresses" : ""));
        } else if (!o.wrong_result) {
            std::printf("trace_check: %s: %zu inputs, one trace (%zu edges, %zu accesses)\n", inv.name, ks.size(),
                        o.edges, o.accesses);
        }
    }
}

int check_all() {
    // The reference itself, against RFC 7748 section 5.2.
    const std::vector<Input> ks = scalars(), us = u_values();
    const Input known = from_hex("", rfc7748::kSection52[0].out);
    std::uint8_t out[32];
    kestrune::x25519::portable_backend().scalarmult(out, ks[9].octets, us[0].octets);
    if (std::memcmp(out, known.octets, 32) != 0) fail("the portable backend disagrees with RFC 7748 section 5.2");

    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!all[i]->supported()) {
            std::printf("trace_check: SKIPPED backend %s: this CPU (or its OS) lacks %s; not checked\n",
                        all[i]->name, needs(all[i]->name));
            continue;
        }
        check_backend(std::string("backend ") + all[i]->name, *all[i]);
    }
    const Backend dispatch = {"dispatch", dispatch_scalarmult, dispatch_scalarmult_base, always};
    check_backend(std::string("dispatch (active: ") + kestrune::x25519::active().name + ")", dispatch);
    check_inversions();

    if (g_failures != 0) {
        std::printf("trace_check: %d failure(s)\n", g_failures);
        return 1;
    }
    std::printf("trace_check: all traces equal across scalars, all results correct\n");
    return 0;
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Each planted leak must come out as a difference of the kind it plants.
int check_planted() {
    struct Planted {
        const char* name;
        void (*fn)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
        bool want_control;  // else: want addresses
        bool needs_avx2;
        // One input, one output (an inversion, a scalarmult_base); else fn is a scalarmult.
        void (*base)(std::uint8_t*, const std::uint8_t*);
        // base's expected results; nullptr: the portable backend's scalarmult_base.
        void (*base_reference)(std::uint8_t*, const std::uint8_t*);
    };
    const Planted planted[] = {
        {"branch on the swap bit (leaky.cpp branching_swap)", kestrune::ct_check::leaky_branch_scalarmult, true,
         false, nullptr, nullptr},
        {"index by the swap bit (leaky.cpp indexing_swap)", kestrune::ct_check::leaky_index_scalarmult, false, false,
         nullptr, nullptr},
        {"32-octet vector load indexed by scalar bits (trace_leaky.cpp)",
         kestrune::ct_check::leaky_vector_index_scalarmult, false, true, nullptr, nullptr},
        {"branch on the input's parity before the divsteps inversion (leaky.cpp leaky_branch_invert)", nullptr,
         true, false, kestrune::ct_check::leaky_branch_invert, kestrune::ct_check::divsteps_invert},
        {"avx2 ladder with a branch on the swap bit (leaky_avx2.cpp avx2_branching_swap)",
         kestrune::ct_check::leaky_avx2_branch_scalarmult, true, true, nullptr, nullptr},
        {"avx2 fixed-base lookup indexed by the digit (leaky_avx2.cpp avx2_indexed_lookup)", nullptr, false, true,
         kestrune::ct_check::leaky_avx2_index_scalarmult_base, nullptr},
#if defined(KESTRUNE_IFMA_MODEL)
        {"ifma ladder, lane swap branching on the swap bit (leaky_ifma.cpp branching_lane_swap)",
         kestrune::ct_check::leaky_ifma_branch_scalarmult, true, false, nullptr, nullptr},
        {"ifma ladder, lane swap indexed by the swap bit (leaky_ifma.cpp indexing_lane_swap)",
         kestrune::ct_check::leaky_ifma_index_scalarmult, false, false, nullptr, nullptr},
#endif
    };
    const std::vector<Input> ks = scalars(), us = u_values();
    int missed = 0;
    for (const Planted& p : planted) {
        if (p.needs_avx2 && !has_avx2()) {
            std::printf("trace_check: SKIPPED planted leak \"%s\": this CPU lacks AVX2\n", p.name);
            continue;
        }
        const Backend b = {p.name, p.fn, p.base, always};
        const std::string label = std::string("planted ") + p.name;
        const Outcome o = p.base != nullptr
                              ? compare_traces(label, b, kScalarmultBase, ks, false, ks[0], us[0], false,
                                               p.base_reference)
                              : compare_traces(label, b, kScalarmult, ks, false, ks[0], us[0]);
        const bool caught = p.want_control ? o.control_differs : o.addresses_differ;
        if (caught && !o.wrong_result) {
            std::printf("trace_check: planted leak reported: %s: %s, %zu distinct traces of %zu\n", p.name,
                        p.want_control ? "control flow differs" : "memory addresses differ", o.distinct, ks.size());
        } else {
            std::printf("trace_check: FAIL: planted leak NOT reported as a %s difference: %s\n",
                        p.want_control ? "control-flow" : "address", p.name);
            ++missed;
        }
    }
    return missed == 0 && g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    g_stack_anchor = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    g_trace.pcs.reserve(1 << 20);
    g_trace.mem.reserve(1 << 20);
    g_trace.mem_sites.reserve(1 << 20);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 1) return check_all();
    if (argc == 2 && mode == "--planted") return check_planted();
    std::fprintf(stderr, "usage: trace_check [--planted]\n");
    return 2;
}
