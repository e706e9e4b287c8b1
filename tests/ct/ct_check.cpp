// Constant-time check under valgrind memcheck: private-key octets are marked undefined, so any branch or address that depends on them is reported.
//
// Memcheck tracks, bit by bit, which values derive from memory marked
// undefined, and reports when such a value decides a conditional jump
// ("Conditional jump or move depends on uninitialised value(s)") or forms a
// memory address ("Use of uninitialised value of size N"). Marking the scalar
// undefined therefore turns every secret-dependent branch or table index into
// a report. The results are marked defined again before they are compared, so
// the comparison itself is not reported. scripts/checks/ct_valgrind.sh runs
// this program under valgrind with --error-exitcode=1.
//
//   ct_check [NAME...]         every backend supported here, those NAMEs too, and the key operations
//   ct_check --list-supported  the names of the backends supported here, one a line
//   ct_check --list-all        the names of every backend compiled in, one a line
//   ct_check --probe NAME      one unmarked run of backend NAME, whatever supported() says
//   ct_check --leaky KIND      a planted leak (KIND: branch, index, invert-branch, avx2_branch or
//                              avx2_base_index) that memcheck must report
//
// ct_check_ifma_model is this program linked with the build of the IFMA
// backend over the intrinsics model (tests/ifma_model), which valgrind can
// run; it also offers the planted leaks ifma_branch and ifma_index.
//
// Valgrind presents a CPU of its own to the program, through its own CPUID
// answers, and that CPU may lack features the real one has (valgrind 3.19
// offers neither ADX nor AVX-512), so under valgrind supported() can say no to
// a backend this machine runs. The script asks for the real list natively,
// probes each backend under valgrind (it dies on an instruction it cannot
// translate), and names here the ones that ran, to be checked anyway.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inversions.hpp"
#include "kestrune/keys.hpp"
#include "leaky.hpp"
#include "support/hex.hpp"
#include "vectors/rfc7748.hpp"
#include "x25519/backends.hpp"
#include "x25519/x25519.hpp"

namespace {

using kestrune::KeyBytes;
using kestrune::x25519::Backend;
namespace rfc7748 = kestrune::test::rfc7748;

int g_failures = 0;

void failure(const std::string& what) {
    std::fprintf(stderr, "ct_check: FAIL: %s\n", what.c_str());
    ++g_failures;
}

KeyBytes from_hex(const char* hex) {
    KeyBytes out;
    if (!kestrune::test::parse_hex(hex, out.data(), 32)) {
        std::fprintf(stderr, "ct_check: not 64 hex digits: %s\n", hex);
        std::abort();
    }
    return out;
}

std::string to_hex(const KeyBytes& k) { return kestrune::test::hex_of(k.data(), 32); }

bool same(const KeyBytes& a, const KeyBytes& b) { return a.octets == b.octets; }

bool on_valgrind() { return RUNNING_ON_VALGRIND != 0; }

void mark_secret(void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void mark_public(void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Under valgrind: whether every octet of a result still carries undefined bits,
// i.e. the marked scalar really reached it. Without this a marking that missed
// (the wrong buffer, a copy made before the mark) would pass silently.
bool g_check_taint = true;

bool tainted(const void* p, std::size_t n) {
    if (!on_valgrind() || !g_check_taint) return true;
    std::uint8_t vbits[32];
    if (n > sizeof vbits || VALGRIND_GET_VBITS(p, vbits, n) != 1) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (vbits[i] == 0) return false;  // a fully defined octet: not derived from the scalar
    }
    return true;
}

// A result computed from a marked scalar: it must carry the mark, then is made
// public and compared.
void check_result(const std::string& what, KeyBytes& got, const KeyBytes& want) {
    if (!tainted(got.data(), 32)) failure(what + ": result not derived from the marked scalar");
    mark_public(got.data(), 32);
    if (!same(got, want)) failure(what + ": got " + to_hex(got) + ", want " + to_hex(want));
}

// Inputs: the RFC 7748 section 5.2 and 6.1 vectors, and public u values that
// take other paths through decoding and inversion (small order, non-canonical,
// bit 255 set). Expected results come from the portable backend run on
// unmarked inputs; the RFC ones are also checked against their known answers.
struct Input {
    const char* scalar;
    const char* u;
    const char* known;  // RFC answer, or nullptr
};

const Input kInputs[] = {
    {rfc7748::kSection52[0].scalar, rfc7748::kSection52[0].u, rfc7748::kSection52[0].out},
    {rfc7748::kSection52[1].scalar, rfc7748::kSection52[1].u, rfc7748::kSection52[1].out},
    {rfc7748::kAlice.private_key, rfc7748::kBob.public_key, rfc7748::kSharedSecret},
    // u = 0 and an order-8 point: z_2 ends at 0, the result is all zeros.
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "0000000000000000000000000000000000000000000000000000000000000000", nullptr},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", nullptr},
    // u = p + 1 (non-canonical 1) and u = 2^256 - 1 (bit 255 set, 2^255 - 1 >= p).
    {rfc7748::kBob.private_key, "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", nullptr},
    {rfc7748::kBob.private_key, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr},
};

using ScalarmultFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
using ScalarmultBaseFn = void (*)(std::uint8_t*, const std::uint8_t*);

KeyBytes reference(const Input& in) {
    const KeyBytes k = from_hex(in.scalar), u = from_hex(in.u);
    KeyBytes out;
    kestrune::x25519::portable_backend().scalarmult(out.data(), k.data(), u.data());
    return out;
}

KeyBytes reference_base(const KeyBytes& k) {
    KeyBytes out;
    kestrune::x25519::portable_backend().scalarmult_base(out.data(), k.data());
    return out;
}

// One scalarmult with the scalar marked secret; the scalar must come back unchanged.
void check_scalarmult(const std::string& label, ScalarmultFn fn) {
    for (const Input& in : kInputs) {
        const std::string what = label + " scalarmult(" + std::string(in.scalar).substr(0, 8) + "..., " +
                                 std::string(in.u).substr(0, 8) + "...)";
        KeyBytes k = from_hex(in.scalar);
        const KeyBytes k_before = k, u = from_hex(in.u);
        KeyBytes out;
        mark_secret(k.data(), 32);
        fn(out.data(), k.data(), u.data());
        check_result(what, out, reference(in));
        mark_public(k.data(), 32);
        if (!same(k, k_before)) failure(what + ": the scalar was modified");
    }
}

// One scalarmult_base per input scalar, each marked secret.
std::size_t check_scalarmult_base(const std::string& label, ScalarmultBaseFn fn) {
    std::size_t n = 0;
    for (const Input& in : kInputs) {
        KeyBytes k = from_hex(in.scalar);
        const KeyBytes want = reference_base(k);
        KeyBytes out;
        mark_secret(k.data(), 32);
        fn(out.data(), k.data());
        check_result(label + " scalarmult_base(" + std::string(in.scalar).substr(0, 8) + "...)", out, want);
        ++n;
    }
    return n;
}

void check_backend(const Backend& b) {
    const std::string label = std::string("backend ") + b.name + ":";
    check_scalarmult(label, b.scalarmult);

    std::size_t n = check_scalarmult_base(label, b.scalarmult_base);
    for (const rfc7748::KeyPair& pair : rfc7748::kSection61Parties) {
        KeyBytes k = from_hex(pair.private_key);
        KeyBytes out;
        mark_secret(k.data(), 32);
        b.scalarmult_base(out.data(), k.data());
        check_result(label + " scalarmult_base(RFC 7748 6.1)", out, from_hex(pair.public_key));
        ++n;
    }
    std::printf("ct_check: checked %s scalarmult on %zu inputs, scalarmult_base on %zu\n", label.c_str(),
                sizeof kInputs / sizeof kInputs[0], n);
}

// --- The two field inversions on their own, the input marked secret: the
// ladder inverts z_2 and the fixed-base path Z - Y, both derived from the scalar.
// Inputs: the edge values (0, 1, p - 1, p, p + 1, 2^255 - 1, 2^256 - 1) and
// the u values above, whose shapes differ widely.
const char* const kInversionInputs[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

using InvertFn = void (*)(std::uint8_t*, const std::uint8_t*);

void check_inversion(const std::string& label, InvertFn fn, InvertFn reference_fn) {
    std::vector<KeyBytes> inputs;
    for (const char* hex : kInversionInputs) inputs.push_back(from_hex(hex));
    for (const Input& in : kInputs) inputs.push_back(from_hex(in.u));
    for (const KeyBytes& in : inputs) {
        KeyBytes x = in, want, got;
        reference_fn(want.data(), in.data());
        mark_secret(x.data(), 32);
        fn(got.data(), x.data());
        check_result(label + "(" + to_hex(in).substr(0, 8) + "...)", got, want);
    }
    std::printf("ct_check: checked %s on %zu inputs\n", label.c_str(), inputs.size());
}

// --- The key operations of the extension (src/keys/operations.cpp), linked here
// without Python: they add copies, wipes and the dispatch through active().

// generate_keypair draws its private key from the getrandom system call, made
// through libc's syscall(); this definition takes the place of libc's within this
// program, answers getrandom itself and marks what it hands out secret, as the
// kernel's octets would be. Every other call goes on to libc's.
std::uint64_t g_random_state = 0x6b657374;

}  // namespace

extern "C" long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& v : a) v = va_arg(ap, long);
    va_end(ap);
    if (number != SYS_getrandom) {
        using Syscall = long (*)(long, ...);
        static const auto libc_syscall = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
        return libc_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    auto* p = reinterpret_cast<std::uint8_t*>(a[0]);
    const auto length = static_cast<std::size_t>(a[1]);
    for (std::size_t i = 0; i < length; ++i) {
        g_random_state = g_random_state * 6364136223846793005ULL + 1442695040888963407ULL;
        p[i] = static_cast<std::uint8_t>(g_random_state >> 56);
    }
    mark_secret(p, length);
    return static_cast<long>(length);
}

namespace {

// The operations wipe the private-key value they were handed.
void check_wiped(const char* what, const KeyBytes& k) {
    if (k.octets != KeyBytes{}.octets) failure(std::string(what) + ": private-key value not wiped");
}

void check_key_operations() {
    namespace keys = kestrune::keys;
    for (const rfc7748::KeyPair& pair : rfc7748::kSection61Parties) {
        kestrune::SecretBytes priv;
        priv.value() = from_hex(pair.private_key);
        mark_secret(priv.data(), 32);
        KeyBytes pub;
        keys::public_from_private(priv, pub);
        check_result("keys::public_from_private", pub, from_hex(pair.public_key));
        check_wiped("keys::public_from_private", priv.value());
    }
    for (const Input& in : kInputs) {
        kestrune::SecretBytes priv;
        priv.value() = from_hex(in.scalar);
        mark_secret(priv.data(), 32);
        KeyBytes shared;
        keys::compute_dh(priv, from_hex(in.u), shared);
        check_result("keys::compute_dh", shared, reference(in));
        check_wiped("keys::compute_dh", priv.value());
    }
    for (int i = 0; i < 2; ++i) {
        keys::KeyPair kp;
        keys::generate_keypair(kp);
        if (!tainted(kp.private_key.data(), 32)) failure("keys::generate_keypair: private key not from the getrandom system call");
        mark_public(kp.private_key.data(), 32);
        check_result("keys::generate_keypair", kp.public_key, reference_base(kp.private_key.value()));
    }
    std::printf("ct_check: checked keys::public_from_private, keys::compute_dh, keys::generate_keypair "
                "(through backend %s)\n",
                kestrune::x25519::active().name);
}

const Backend* find_backend(const std::string& name) {
    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (name == all[i]->name) return all[i];
    }
    return nullptr;
}

int check_all(const std::vector<std::string>& also) {
    for (const std::string& name : also) {
        if (find_backend(name) == nullptr) {
            std::fprintf(stderr, "ct_check: no backend named %s\n", name.c_str());
            return 2;
        }
    }
    // The known answers anchor the reference itself.
    for (const Input& in : kInputs) {
        if (in.known != nullptr && !same(reference(in), from_hex(in.known))) {
            failure(std::string("portable reference disagrees with RFC 7748 for scalar ") + in.scalar);
        }
    }
    if (!on_valgrind()) {
        std::printf("ct_check: not running under valgrind: the marks do nothing, only results are checked\n");
    }
    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool named = std::find(also.begin(), also.end(), all[i]->name) != also.end();
        if (all[i]->supported() || named) {
            if (!all[i]->supported()) {
                std::printf("ct_check: backend %s: this machine supports it, the CPU %s does not; checked anyway\n",
                            all[i]->name, on_valgrind() ? "that valgrind presents" : "seen here");
            }
            check_backend(*all[i]);
        } else {
            std::printf("ct_check: skipped backend %s: not supported by the CPU %s\n", all[i]->name,
                        on_valgrind() ? "that valgrind presents" : "of this machine");
        }
    }
    check_inversion("divsteps inversion", kestrune::ct_check::divsteps_invert, kestrune::ct_check::fermat_invert);
    check_inversion("divsteps inversion, scalar updates", kestrune::ct_check::divsteps_scalar_invert,
                    kestrune::ct_check::fermat_invert);
#if defined(__x86_64__)
    if (kestrune::ct_check::avx2_inversion_supported()) {
        check_inversion("divsteps inversion, AVX2 updates", kestrune::ct_check::divsteps_avx2_invert,
                        kestrune::ct_check::fermat_invert);
    } else {
        std::printf("ct_check: skipped the divsteps inversion's AVX2 form: no AVX2 on the CPU %s\n",
                    on_valgrind() ? "that valgrind presents" : "of this machine");
    }
#endif
    check_inversion("divsteps inversion, C++ steps", kestrune::ct_check::divsteps_cxx_invert,
                    kestrune::ct_check::fermat_invert);
    check_inversion("Fermat inversion", kestrune::ct_check::fermat_invert, kestrune::ct_check::divsteps_invert);
    check_key_operations();
    if (g_failures != 0) {
        std::fprintf(stderr, "ct_check: %d failure(s)\n", g_failures);
        return 1;
    }
    std::printf("ct_check: all results correct\n");
    return 0;
}

int list_backends(bool only_supported) {
    std::size_t count = 0;
    const Backend* const* all = kestrune::x25519::all_backends(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!only_supported || all[i]->supported()) std::printf("%s\n", all[i]->name);
    }
    return 0;
}

int probe(const std::string& name) {
    const Backend* b = find_backend(name);
    if (b == nullptr) {
        std::fprintf(stderr, "ct_check: no backend named %s\n", name.c_str());
        return 2;
    }
    const Input& in = kInputs[0];
    const KeyBytes k = from_hex(in.scalar), u = from_hex(in.u);
    KeyBytes out;
    b->scalarmult(out.data(), k.data(), u.data());
    if (!same(out, from_hex(in.known))) {
        std::fprintf(stderr, "ct_check: backend %s gives a wrong result\n", name.c_str());
        return 1;
    }
    std::printf("ct_check: backend %s runs\n", name.c_str());
    return 0;
}

// Each planted leak: its name for --leaky, whether it runs AVX2 code, and the
// check that runs it (a scalarmult, scalarmult_base or inversion check).
struct PlantedLeak {
    const char* kind;
    bool needs_avx2;
    void (*run)(const std::string& label);
};

const PlantedLeak kPlantedLeaks[] = {
    {"branch", false, [](const std::string& l) { check_scalarmult(l, kestrune::ct_check::leaky_branch_scalarmult); }},
    {"index", false, [](const std::string& l) { check_scalarmult(l, kestrune::ct_check::leaky_index_scalarmult); }},
    {"invert-branch", false,
     [](const std::string& l) {
         check_inversion(l, kestrune::ct_check::leaky_branch_invert, kestrune::ct_check::divsteps_invert);
     }},
    {"avx2_branch", true,
     [](const std::string& l) { check_scalarmult(l, kestrune::ct_check::leaky_avx2_branch_scalarmult); }},
    {"avx2_base_index", true,
     [](const std::string& l) {
         check_scalarmult_base(l, kestrune::ct_check::leaky_avx2_index_scalarmult_base);
     }},
#if defined(KESTRUNE_IFMA_MODEL)
    {"ifma_branch", false,
     [](const std::string& l) { check_scalarmult(l, kestrune::ct_check::leaky_ifma_branch_scalarmult); }},
    {"ifma_index", false,
     [](const std::string& l) { check_scalarmult(l, kestrune::ct_check::leaky_ifma_index_scalarmult); }},
#endif
};

int run_leaky(const std::string& kind) {
    const PlantedLeak* leak = nullptr;
    for (const PlantedLeak& p : kPlantedLeaks) {
        if (kind == p.kind) leak = &p;
    }
    if (leak == nullptr) {
        std::fprintf(stderr, "ct_check: --leaky takes branch, index, invert-branch, avx2_branch or "
                             "avx2_base_index (ifma_branch, ifma_index in the model build)\n");
        return 2;
    }
    if (leak->needs_avx2 && !kestrune::x25519::avx2_backend().supported()) {
        std::fprintf(stderr, "ct_check: the avx2 planted leak needs AVX2, which this CPU lacks\n");
        return 4;
    }
    // Memcheck marks a value defined once it has reported it, so past the
    // planted report the results are no longer tainted: only their values are
    // compared. A non-zero exit then can only be valgrind's --error-exitcode.
    g_check_taint = false;
    leak->run("leaky " + kind + ":");
    std::printf("ct_check: ran the planted %s leak; memcheck must have reported it\n", kind.c_str());
    return g_failures != 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 2 && mode == "--list-supported") return list_backends(true);
    if (argc == 2 && mode == "--list-all") return list_backends(false);
    if (argc == 3 && mode == "--probe") return probe(argv[2]);
    if (argc == 3 && mode == "--leaky") return run_leaky(argv[2]);
    if (mode.empty() || mode[0] != '-') return check_all(std::vector<std::string>(argv + 1, argv + argc));
    std::fprintf(stderr, "usage: ct_check [NAME...] | --list-supported | --list-all | --probe NAME | --leaky KIND\n");
    return 2;
}
