/* Runs one arm64 program of the sysroot under qemu-user, so that x86-64 hosts without binfmt_misc can exec it by path.
 *
 * Built per program with -DQEMU, -DSYSROOT and -DPROGRAM (absolute paths), and
 * statically: a dynamically linked launcher would have the host's loader try
 * an arm64 LD_PRELOAD (the tests' fault library) and complain on stderr. The
 * environment passes through unchanged to the guest, LD_PRELOAD included. The
 * launcher's own path becomes the guest's argv[0] (qemu -0), so an interpreter
 * started through a copy of it in a venv's bin/ finds that venv, and its
 * sys.executable is a launcher again: child interpreters work the same way.
 * With -DARGV0 the guest's argv[0] is that path instead: PROGRAM itself, for
 * an interpreter that should find its prefix in the sysroot (the build's). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    (void)argc;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "launcher: /proc/self/exe: %s\n", strerror(errno));
        return 127;
    }
    self[n] = '\0';
#ifdef ARGV0
    const char *argv0 = ARGV0;
#else
    /* argv[0] as given when it names a path (a venv's bin/python is a copy, not a link, so both agree). */
    const char *argv0 = strchr(argv[0], '/') != NULL ? argv[0] : self;
#endif
    char **args = calloc((size_t)argc + 7, sizeof *args);
    if (args == NULL) return 127;
    int k = 0;
    args[k++] = (char *)QEMU;
    args[k++] = (char *)"-L";
    args[k++] = (char *)SYSROOT;
    args[k++] = (char *)"-0";
    args[k++] = (char *)argv0;
    args[k++] = (char *)PROGRAM;
    for (int i = 1; i < argc; ++i) args[k++] = argv[i];
    args[k] = NULL;
    execv(QEMU, args);
    fprintf(stderr, "launcher: %s: %s\n", QEMU, strerror(errno));
    return 127;
}
