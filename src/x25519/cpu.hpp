// What CPUID and XGETBV report about this CPU and its OS, for the backends' supported() checks.
//
// Included only by the backend tables, which are compiled with the default
// flags: these must run on any x86-64.
#pragma once

#if !defined(__x86_64__)
#error "CPUID and XGETBV are x86-64 instructions; only the x86-64 backends include this header"
#endif

#include <cpuid.h>

namespace kestrune::x25519::cpu {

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
