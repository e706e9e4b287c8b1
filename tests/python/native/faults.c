/* Test-only fault injection for the random source, loaded with LD_PRELOAD. The getrandom
 * system call is caught by a seccomp filter, however it is made (glibc's wrapper or
 * syscall(2)); opening the device files by interposing open and open64. Starts as a
 * pass-through; a test switches faults on through kestrune_faults_set.
 *
 * Valgrind cannot deliver the filter's SIGSYS to its guest (it asserts), so with
 * KESTRUNE_FAULTS_BY=interposer in the environment the same faults come from
 * interposing the two C library entries, syscall and getrandom, instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

/* How getrandom(buf, n, 0) behaves. Calls with flags (the interpreter's own start-up
 * ones) always pass through. */
enum getrandom_mode { GR_PASS, GR_ERRNO, GR_EINTR_ONCE, GR_SHORT, GR_ZERO, GR_NEGATIVE, GR_TOO_LONG };

static enum getrandom_mode gr_mode = GR_PASS;
static int gr_errno = 0;
static int devices_missing = 0;
static int eintr_pending = 0;
static long getrandom_calls = 0;
static long device_opens = 0;
/* 0 once the filter (or the interposer) is in place, else the errno of the failed step. */
static int filter_error = -1;
static int interposing = 0;

typedef long (*syscall_fn)(long, ...);
typedef ssize_t (*getrandom_fn)(void *, size_t, unsigned int);
/* The C library's own entries. Looked up by the first interposed call, which may come
 * before this library's constructor (CPython 3.13's allocator asks for random octets
 * while libpython is initialised), and at the latest by the constructor, so that the
 * signal handler, which may not call dlsym, finds them set. */
static syscall_fn libc_syscall;
static getrandom_fn libc_getrandom;

static void find_libc_entries(void) {
    if (libc_syscall == NULL) libc_syscall = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    if (libc_getrandom == NULL) libc_getrandom = (getrandom_fn)dlsym(RTLD_NEXT, "getrandom");
}

/* The filter lets through a getrandom call that carries this in its fourth argument,
 * which the kernel ignores: that is how the handler reaches the real call. Another
 * caller leaves whatever r10 (x3 on aarch64) held there; matching all 64 bits by chance is not a concern. */
#define PASS_COOKIE 0x6b657374a5f00d17UL

/* mode: "pass", "errno:<n>", "eintr", "short", "zero", "negative", "too-long".
 * missing_devices: opening /dev/random or /dev/urandom fails with ENOENT.
 * Returns -1 for an unknown mode, -2 when the filter could not be installed. */
int kestrune_faults_set(const char *mode, int missing_devices) {
    if (filter_error != 0) return -2;
    devices_missing = missing_devices;
    eintr_pending = 0;
    if (strcmp(mode, "pass") == 0) {
        gr_mode = GR_PASS;
    } else if (strncmp(mode, "errno:", 6) == 0) {
        /* The kernel's form is minus the number: zero or less would claim a success. */
        gr_errno = (int)strtol(mode + 6, NULL, 10);
        if (gr_errno <= 0) return -1;
        gr_mode = GR_ERRNO;
    } else if (strcmp(mode, "eintr") == 0) {
        gr_mode = GR_EINTR_ONCE;
        eintr_pending = 1;
    } else if (strcmp(mode, "short") == 0) {
        gr_mode = GR_SHORT;
    } else if (strcmp(mode, "zero") == 0) {
        gr_mode = GR_ZERO;
    } else if (strcmp(mode, "negative") == 0) {
        gr_mode = GR_NEGATIVE;
    } else if (strcmp(mode, "too-long") == 0) {
        gr_mode = GR_TOO_LONG;
    } else {
        return -1;
    }
    return 0;
}

long kestrune_faults_getrandom_calls(void) { return getrandom_calls; }
long kestrune_faults_device_opens(void) { return device_opens; }
int kestrune_faults_filter_error(void) { return filter_error; }

/* The real call, as the kernel answers: a count or minus an errno value. */
static long real_getrandom(void *buf, size_t n) {
    long r = libc_syscall(SYS_getrandom, buf, n, 0L, PASS_COOKIE);
    return r == -1 ? -errno : r;
}

/* What the trapped call returns, in the kernel's form. */
static long faulty_getrandom(void *buf, size_t n) {
    ++getrandom_calls;
    switch (gr_mode) {
    case GR_PASS:
        break;
    case GR_ERRNO:
        return -gr_errno;
    case GR_EINTR_ONCE:
        if (eintr_pending) {
            eintr_pending = 0;
            return -EINTR;
        }
        break;
    case GR_SHORT:
        /* Three octets at a time: 32 needs eleven calls. */
        return real_getrandom(buf, n < 3 ? n : 3);
    case GR_ZERO:
        return 0;
    case GR_NEGATIVE:
        /* Below the errno range, so the C library hands it on as the result. */
        return -4096;
    case GR_TOO_LONG:
        return (long)n + 1;
    }
    return real_getrandom(buf, n);
}

/* The registers of the trapped call: its first two arguments, and where its result goes. */
#if defined(__x86_64__)
#define FAULTS_AUDIT_ARCH AUDIT_ARCH_X86_64
typedef greg_t reg_t;
#define SIGSYS_REGS(uc) ((uc)->uc_mcontext.gregs)
#define REG_ARG0 REG_RDI
#define REG_ARG1 REG_RSI
#define REG_RESULT REG_RAX
#elif defined(__aarch64__)
#define FAULTS_AUDIT_ARCH AUDIT_ARCH_AARCH64
typedef unsigned long long reg_t;
#define SIGSYS_REGS(uc) ((uc)->uc_mcontext.regs)
#define REG_ARG0 0
#define REG_ARG1 1
#define REG_RESULT 0
#else
#error "the fault library knows the system call registers of x86-64 and aarch64 only"
#endif

/* SECCOMP_RET_TRAP skips the call and raises SIGSYS with the caller's registers; the
 * value left in the result register (rax, x0) is what the call returns once the handler
 * is done. */
static void on_sigsys(int sig, siginfo_t *info, void *context) {
    (void)sig;
    reg_t *regs = (reg_t *)SIGSYS_REGS((ucontext_t *)context);
    const int saved = errno;
    if (info->si_syscall == SYS_getrandom) {
        regs[REG_RESULT] = (reg_t)faulty_getrandom((void *)regs[REG_ARG0], (size_t)regs[REG_ARG1]);
    } else {
        regs[REG_RESULT] = (reg_t)-ENOSYS;
    }
    errno = saved;
}

#define ARG_LO(i) (offsetof(struct seccomp_data, args) + 8 * (i))
#define ARG_HI(i) (ARG_LO(i) + 4)

/* Traps getrandom with flags 0 unless it carries the cookie; everything else runs. Only
 * the low half of the flags is looked at, as the kernel reads them as an unsigned int. */
static struct sock_filter program[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FAULTS_AUDIT_ARCH, 0, 9),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 7),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_LO(2)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_LO(3)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)(PASS_COOKIE & 0xffffffffu), 0, 2),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_HI(3)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)(PASS_COOKIE >> 32), 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

/* Before the interpreter starts, so every thread it makes inherits the filter. No root
 * needed: PR_SET_NO_NEW_PRIVS lets any process filter its own calls. */
__attribute__((constructor)) static void install_filter(void) {
    find_libc_entries();
    const char *by = getenv("KESTRUNE_FAULTS_BY");
    if (by != NULL && strcmp(by, "interposer") == 0) {
        interposing = 1;
        filter_error = 0;
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_sigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sock_fprog prog = {(unsigned short)(sizeof program / sizeof program[0]), program};
    if (sigaction(SIGSYS, &action, NULL) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) {
        filter_error = errno;
        return;
    }
    filter_error = 0;
}

/* The C library's way of returning the kernel's answer: -1 and errno for an error. */
static long as_libc(long r) {
    if (r < 0 && r >= -4095) {
        errno = (int)-r;
        return -1;
    }
    return r;
}

/* Reads six arguments whatever the caller passed, as the C library's syscall does. */
long syscall(long number, ...) {
    find_libc_entries();
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    if (interposing && number == SYS_getrandom && (unsigned int)a[2] == 0) {
        return as_libc(faulty_getrandom((void *)a[0], (size_t)a[1]));
    }
    return libc_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t getrandom(void *buf, size_t n, unsigned int flags) {
    find_libc_entries();
    if (interposing && flags == 0) return as_libc(faulty_getrandom(buf, n));
    return libc_getrandom(buf, n, flags);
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
