/* The shared library loads with the C library of Debian 11 (glibc 2.31) as well, as the
 * tar.gz's programs run there, although it is built with a newer one. Built as it is, it would
 * ask for five symbols that only later C libraries have: stat's two functions as their own
 * symbols (2.33), and, from the C++ runtime linked in, __libc_single_threaded (2.32),
 * _dl_find_object (2.35) and two of the thread functions under their 2.34 versions. This file
 * gives the library its own, hidden, of each, built on what every C library since 2.2.5 has.
 * Compiled into the shared library alone. */
#define _GNU_SOURCE
#include <stddef.h>
#include <sys/stat.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* stat's functions by the versions every glibc has; 1 is x86-64's _STAT_VER. */
int OldLstat(int version, const char *path, struct stat *st);
int OldFstat(int version, int fd, struct stat *st);
__asm__(".symver OldLstat,__lxstat@GLIBC_2.2.5");
__asm__(".symver OldFstat,__fxstat@GLIBC_2.2.5");

HIDDEN int lstat(const char *path, struct stat *st) {
  return OldLstat(1, path, st);
}

HIDDEN int fstat(int fd, struct stat *st) {
  return OldFstat(1, fd, st);
}

/* The C++ runtime skips its atomic reference counts while this says the process has one
 * thread; saying never is always right. */
HIDDEN char __libc_single_threaded = 0;

/* The unwinder's ways to its tables and its locks; nothing of ours throws, and a C++ runtime
 * error ends the process either way. Without an object found it finds no handler, and the
 * process ends as with an uncaught exception; with no key function the unwinder takes no
 * locks, which only two threads throwing at once would need. */
struct dl_find_object;
HIDDEN int _dl_find_object(void *address, struct dl_find_object *result) {
  (void)address;
  (void)result;
  return -1;
}

/* The C++ runtime's std::to_chars, with which the trace's writer shows a double at its
 * shortest, keeps the printf it falls back on for a long double at the usual rounding with
 * these two; they are the math library's, which the library would then need as well. These are
 * the same calls on x86-64: the x87 control word and SSE's MXCSR each hold the mode, bits 10-11
 * and 13-14, in the order of FE_TONEAREST, FE_DOWNWARD, FE_UPWARD and FE_TOWARDZERO. */
HIDDEN int fegetround(void) {
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control & 0xc00;
}

HIDDEN int fesetround(int mode) {
  if ((mode & ~0xc00) != 0)
    return 1;
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = (unsigned short)((control & ~0xc00) | mode);
  __asm__ volatile("fldcw %0" : : "m"(control));
  unsigned int sse;
  __asm__ volatile("stmxcsr %0" : "=m"(sse));
  sse = (sse & ~0x6000u) | ((unsigned int)mode << 3);
  __asm__ volatile("ldmxcsr %0" : : "m"(sse));
  return 0;
}
