// Text and Vector: standard containers whose allocations report their size when memory runs out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace kestrune {

// Exhausted native memory ends the process: there is no sound way to go on
// with half-built messages. No allocation here.
[[noreturn, gnu::cold, gnu::noinline]] inline void out_of_memory(std::size_t size) noexcept {
    std::fprintf(stderr, "kestrune: memory allocation of %zu bytes failed\n", size);
    std::fflush(stderr);
    std::abort();
}

// Every container of the module allocates through this, so each allocation is
// made and freed by the same code, and a failure names its size.
template <class T>
struct ReportingAllocator {
    using value_type = T;

    ReportingAllocator() noexcept = default;
    template <class U>
    ReportingAllocator(const ReportingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) out_of_memory(std::numeric_limits<std::size_t>::max());
        const std::size_t size = n * sizeof(T);
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p == nullptr) out_of_memory(size);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const ReportingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const ReportingAllocator<U>&) const noexcept { return false; }
};

using Text = std::basic_string<char, std::char_traits<char>, ReportingAllocator<char>>;

template <class T>
using Vector = std::vector<T, ReportingAllocator<T>>;

// The decimal digits of v.
inline Text decimal(long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", v);
    return Text(buf, static_cast<std::size_t>(n));
}

}  // namespace kestrune
