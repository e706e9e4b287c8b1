// What CPUID and XGETBV report about this CPU and its OS: the backends' supported() checks and dispatch's CPU identity.
//
// Included only by the backend tables and the dispatcher, which are compiled
// with the default flags: these must run on any x86-64.
#pragma once

#if !defined(__x86_64__)
#error "CPUID and XGETBV are x86-64 instructions; only the x86-64 backends include this header"
#endif

#include <cpuid.h>

#include <cstring>

namespace kestrune::x25519::cpu {

enum class Vendor { intel, amd, other };

// Who made the CPU and which microarchitecture it is, as far as dispatch needs
// it: family and model as the vendors' manuals define them (extended fields
// folded in), which is also what /proc/cpuinfo and lscpu print.
struct Identity {
    Vendor vendor;
    unsigned family;
    unsigned model;
};

// CPUID leaf 0 (the vendor string in EBX, EDX, ECX) and leaf 1 (EAX: stepping
// 3:0, model 7:4, family 11:8, extended model 19:16, extended family 27:20).
// The extended family counts only when the base family is 15; the extended
// model only for families 6 and 15 (Intel's rule; AMD's family 15 and up is
// the same rule).
inline Identity identify() {
    Identity id{Vendor::other, 0, 0};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return id;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (std::memcmp(vendor, "GenuineIntel", 12) == 0) id.vendor = Vendor::intel;
    if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) id.vendor = Vendor::amd;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return id;
    const unsigned base_family = (eax >> 8) & 0xf;
    const unsigned base_model = (eax >> 4) & 0xf;
    id.family = base_family == 0xf ? base_family + ((eax >> 20) & 0xff) : base_family;
    id.model = base_family == 0x6 || base_family == 0xf ? base_model + (((eax >> 16) & 0xf) << 4) : base_model;
    return id;
}

// CPUID leaf 7, sub-leaf 0, EBX (BMI2 bit 8, ADX bit 19, AVX2 bit 5,
// AVX512F bit 16, AVX512IFMA bit 21, AVX512VL bit 31); 0 where the leaf is missing.
inline unsigned leaf7_ebx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return 0;
    return ebx;
}

// Whether the OS saves every state component in xcr0_bits (XCR0 bit 1 XMM,
// 2 YMM, 5 opmask, 6 ZMM_Hi256, 7 Hi16_ZMM) on context switches. Without it
// vector registers could be corrupted under us, and the OS keeps the
// instructions disabled anyway. XGETBV may run only once CPUID.1:ECX bit 27
// (OSXSAVE) says the OS enabled XSAVE.
inline bool os_saves(unsigned xcr0_bits) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kOsxsave = 1u << 27;
    if ((ecx & kOsxsave) == 0) return false;
    // XGETBV(0) in assembly: the intrinsic would need -mxsave for this file.
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return (xcr0_lo & xcr0_bits) == xcr0_bits;
}

}  // namespace kestrune::x25519::cpu
