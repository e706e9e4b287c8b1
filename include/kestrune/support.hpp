// Python-free helpers that every layer shares: reporting containers, internal failures, wiping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// ---- Containers whose allocations report their size when memory runs out ----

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

// The decimal digits of v, for messages.
inline Text decimal(long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", v);
    return Text(buf, static_cast<std::size_t>(n));
}

// ---- Internal failures: one exception type that unwinds to the call frame ----

// A failure that is not a Python error (a failing random source, an interpreter
// call that cannot fail returning NULL). Thrown only through raise_failure or
// resume_failure, caught only by a call frame, which turns it into NativeFailure.
class InternalFailure {
public:
    explicit InternalFailure(Text message) : message_(std::move(message)) {}
    const Text& message() const noexcept { return message_; }

private:
    Text message_;
};

// Writes the failure report (thread, place, message) to standard error, then
// throws. Cold: failures are rare and their paths stay out of the hot code.
[[noreturn, gnu::cold, gnu::noinline]] void raise_failure(Text message,
                                                          const char* file = __builtin_FILE(),
                                                          int line = __builtin_LINE());

// Throws without a report: for a failure that was already reported once, in
// Python, and is now carried on.
[[noreturn, gnu::cold, gnu::noinline]] void resume_failure(Text message);

// Ends the process at once after one line on standard error.
[[noreturn, gnu::cold, gnu::noinline]] void fatal(const char* message) noexcept;

// ---- Wiping secrets ----

// Overwrites n octets with zeros, one volatile write each, so the stores can be
// neither merged nor dropped as dead. (A memset behind a compiler barrier would
// be faster, but it is one merged store: a secret value is promised an
// overwrite octet by octet.)
inline void wipe(void* p, std::size_t n) noexcept {
    volatile std::uint8_t* q = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) q[i] = 0;
}

namespace detail {
template <std::size_t... I>
inline void wipe_each(volatile std::uint8_t* q, std::index_sequence<I...>) noexcept {
    ((q[I] = 0), ...);
}
}  // namespace detail

// wipe for a size known when compiling: the same octet-by-octet volatile writes,
// written out in full, without the loop's counter and branch around each store.
template <std::size_t N>
inline void wipe(void* p) noexcept {
    detail::wipe_each(static_cast<volatile std::uint8_t*>(p), std::make_index_sequence<N>{});
}

}  // namespace kestrune
