// Random fill from the getrandom system call, falling back to /dev/urandom where the call is unavailable.
#include "random_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Headers older than Linux 3.17 lack the number; the module runs on x86-64 and aarch64 only.
#ifndef SYS_getrandom
#if defined(__aarch64__)
#define SYS_getrandom 278
#else
#define SYS_getrandom 318
#endif
#endif

// The XSI strerror_r; C++ builds see the GNU variant under the plain name.
extern "C" int __xpg_strerror_r(int errnum, char* buf, std::size_t buflen);

namespace kestrune::random {

namespace {

// Set once /dev/random has been readable: from then on the kernel's pool is
// initialised and /dev/urandom never returns weak output.
std::atomic<bool> g_pool_ready{false};

FillError os_error(int e) { return FillError{FillError::Kind::os_error, e}; }

int open_device(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Blocks until /dev/random is readable, once per process. Returns 0 or errno.
int wait_for_pool() {
    if (g_pool_ready.load(std::memory_order_acquire)) return 0;
    const int fd = open_device("/dev/random");
    if (fd == -1) return errno;
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, -1);
    } while (rc == -1 && errno == EINTR);
    const int e = rc == -1 ? errno : 0;
    close(fd);
    if (e != 0) return e;
    g_pool_ready.store(true, std::memory_order_release);
    return 0;
}

bool fill_from_device(std::uint8_t* buffer, std::size_t n, FillError* error) {
    if (const int e = wait_for_pool()) {
        *error = os_error(e);
        return false;
    }
    const int fd = open_device("/dev/urandom");
    if (fd == -1) {
        *error = os_error(errno);
        return false;
    }
    const bool ok = fill_by([fd](std::uint8_t* p, std::size_t len) { return read(fd, p, len); },
                            buffer, n, error);
    close(fd);
    return ok;
}

// Valid UTF-8 per RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        const unsigned c = *p;
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        ++p;
        for (std::size_t k = 0; k < len; ++k, ++p) {
            const unsigned b = *p;
            if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return false;
        }
    }
    return true;
}

}  // namespace

bool fill(std::uint8_t* buffer, std::size_t n, FillError* error) {
    // No flags: blocks until the pool is initialised, never returns early output. Through
    // syscall(2) rather than glibc's getrandom wrapper, which only exists from glibc 2.25 on;
    // where the kernel lacks the call it fails with ENOSYS and the device takes over.
    const auto sys_getrandom = [](std::uint8_t* p, std::size_t len) {
        return syscall(SYS_getrandom, p, len, 0L);
    };
    if (fill_by(sys_getrandom, buffer, n, error)) {
        return true;
    }
    if (error->kind == FillError::Kind::os_error && (error->errnum == ENOSYS || error->errnum == EPERM)) {
        return fill_from_device(buffer, n, error);
    }
    return false;
}

Text error_text(const FillError& error) {
    switch (error.kind) {
        case FillError::Kind::no_errno:
            return "errno: did not return a positive value";
        case FillError::Kind::unexpected:
            return "unexpected situation";
        case FillError::Kind::os_error:
            break;
    }
    char buf[128] = {};
    if (__xpg_strerror_r(error.errnum, buf, sizeof buf) == 0) {
        buf[sizeof buf - 1] = 0;
        if (valid_utf8(buf)) return buf;
    }
    return "OS Error: " + decimal(error.errnum);
}

}  // namespace kestrune::random
