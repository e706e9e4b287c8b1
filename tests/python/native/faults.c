/* Test-only interposer for getrandom(2) and open(2), loaded with LD_PRELOAD.
 * Starts as a pass-through; a test switches faults on through kestrune_faults_set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/* How getrandom(buf, n, 0) behaves. Calls with flags (the interpreter's own
 * start-up ones) always pass through. */
enum getrandom_mode { GR_PASS, GR_ERRNO, GR_EINTR_ONCE, GR_SHORT, GR_ZERO, GR_NO_ERRNO, GR_TOO_LONG };

static enum getrandom_mode gr_mode = GR_PASS;
static int gr_errno = 0;
static int devices_missing = 0;
static int eintr_pending = 0;
static long getrandom_calls = 0;
static long device_opens = 0;

/* mode: "pass", "errno:<n>", "eintr", "short", "zero", "no-errno", "too-long".
 * missing_devices: opening /dev/random or /dev/urandom fails with ENOENT. */
int kestrune_faults_set(const char *mode, int missing_devices) {
    devices_missing = missing_devices;
    eintr_pending = 0;
    if (strcmp(mode, "pass") == 0) {
        gr_mode = GR_PASS;
    } else if (strncmp(mode, "errno:", 6) == 0) {
        gr_mode = GR_ERRNO;
        gr_errno = (int)strtol(mode + 6, NULL, 10);
    } else if (strcmp(mode, "eintr") == 0) {
        gr_mode = GR_EINTR_ONCE;
        eintr_pending = 1;
    } else if (strcmp(mode, "short") == 0) {
        gr_mode = GR_SHORT;
    } else if (strcmp(mode, "zero") == 0) {
        gr_mode = GR_ZERO;
    } else if (strcmp(mode, "no-errno") == 0) {
        gr_mode = GR_NO_ERRNO;
    } else if (strcmp(mode, "too-long") == 0) {
        gr_mode = GR_TOO_LONG;
    } else {
        return -1;
    }
    return 0;
}

long kestrune_faults_getrandom_calls(void) { return getrandom_calls; }
long kestrune_faults_device_opens(void) { return device_opens; }

static ssize_t real_getrandom(void *buf, size_t n, unsigned int flags) {
    return syscall(SYS_getrandom, buf, n, flags);
}

ssize_t getrandom(void *buf, size_t n, unsigned int flags) {
    if (flags != 0) return real_getrandom(buf, n, flags);
    ++getrandom_calls;
    switch (gr_mode) {
    case GR_PASS:
        break;
    case GR_ERRNO:
        errno = gr_errno;
        return -1;
    case GR_EINTR_ONCE:
        if (eintr_pending) {
            eintr_pending = 0;
            errno = EINTR;
            return -1;
        }
        break;
    case GR_SHORT:
        /* Three octets at a time: 32 needs eleven calls. */
        return real_getrandom(buf, n < 3 ? n : 3, 0);
    case GR_ZERO:
        return 0;
    case GR_NO_ERRNO:
        errno = 0;
        return -1;
    case GR_TOO_LONG:
        return (ssize_t)n + 1;
    }
    return real_getrandom(buf, n, 0);
}

static int is_device(const char *path) {
    return strcmp(path, "/dev/random") == 0 || strcmp(path, "/dev/urandom") == 0;
}

typedef int (*open_fn)(const char *, int, ...);

static int forward_open(const char *name, const char *path, int flags, mode_t mode) {
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

static int check_device(const char *path) {
    if (!is_device(path)) return 0;
    ++device_opens;
    if (devices_missing) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

/* open and open64 are separate symbols; both must be caught. */
#define DEFINE_OPEN(fn)                                    \
    int fn(const char *path, int flags, ...) {             \
        mode_t mode = 0;                                   \
        if (flags & (O_CREAT | O_TMPFILE)) {               \
            va_list ap;                                    \
            va_start(ap, flags);                           \
            mode = (mode_t)va_arg(ap, int);                \
            va_end(ap);                                    \
        }                                                  \
        if (check_device(path) != 0) return -1;            \
        return forward_open(#fn, path, flags, mode);       \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
