/* A fault shim for the real binary, loaded with LD_PRELOAD by the fault tests.
 *
 * It counts the calls the program makes on files (descriptors above 2: the standard handles
 * pass untouched) by kind, and fails one chosen call, or every call from it on, with an errno or
 * a short count. Set by the environment:
 *
 *   QUORVANE_FAULT_COUNTS=path  at exit, writes "kind count" lines for every kind to path
 *   QUORVANE_FAULT_KIND=kind    open, read, write, stat, close, unlink, list or map
 *   QUORVANE_FAULT_N=n          the 1-based call of that kind that fails
 *   QUORVANE_FAULT_ERROR=e      an errno number, or "short": a read or write passes on half
 *                               its count (at least 1 byte, so a loop always gets on)
 *   QUORVANE_FAULT_FROM=1       every later call of the kind fails too
 *   QUORVANE_READ_DELAY_US=n    every read of a file first sleeps n microseconds, so that a
 *                               run lasts long enough to be watched
 *   QUORVANE_READ_LOG=path      with a read delay, each read appends "thread began ended" to
 *                               path (its thread's id, and when its sleep began and ended, in
 *                               seconds of CLOCK_MONOTONIC): how far the program got in a span
 *                               of time, however late a loaded machine woke it
 *   QUORVANE_TRUNCATE_FROM=o    the first pread at offset o or past it, of a descriptor open
 *                               for writing, first cuts that file to 0 bytes (as another
 *                               program emptying a board during the run)
 *   QUORVANE_STDOUT_EINTR=n     the first n writes to stdout fail with EINTR, as a signal
 *                               that interrupts them before a byte is written; every later one
 *                               passes on at most a quarter of its bytes (at least one), as a
 *                               signal that interrupts one part way
 *   QUORVANE_NO_MAP=1           every mapping of a file fails (ENODEV), so that every store
 *                               passes a write call
 *   QUORVANE_FAIL_WRITE_AT=o    every pwrite to a file whose name ends with .BRD that covers
 *   QUORVANE_FAIL_WRITE_ERROR=e   byte o fails with errno e (EIO when unset): a bad stretch of
 *                               disk under one place, met wherever and whenever it is written
 *   QUORVANE_STOP_OPEN=suffix   the process stops itself (SIGSTOP) at the open of a path that
 *   QUORVANE_STOP_OPEN_N=n      ends with suffix, the nth such open, before making it: a test
 *                               changes the files meanwhile and continues it (SIGCONT)
 *
 * Kinds: open = open, open64, openat, openat64; read = read, pread, pread64; write = write,
 * pwrite, pwrite64; stat = stat, lstat, fstat, fstatat and their 64 forms, statx; close = close;
 * unlink = unlink, unlinkat; list = opendir, readdir, readdir64; map = mmap, mmap64 (of files),
 * munmap, msync.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Kind { kOpen, kRead, kWrite, kStat, kClose, kUnlink, kList, kMap, kKinds };
static const char* const kKindNames[kKinds] = {"open",  "read",   "write", "stat",
                                               "close", "unlink", "list",  "map"};

static long counts[kKinds];
static int fault_kind = -1;
static long fault_n;
static int fault_error;  /* 0: a short count */
static int fault_from;
static const char* counts_path;
static long read_delay_us;
static const char* read_log;
static long long truncate_from = -1;
static long stdout_eintr = -1;  /* -1: writes to stdout pass untouched */
static const char* stop_suffix;
static long stop_n, stop_count;
static int no_map;
static long long fail_write_at = -1;
static int fail_write_error = EIO;

__attribute__((constructor)) static void ReadSettings(void) {
  counts_path = getenv("QUORVANE_FAULT_COUNTS");
  const char* delay = getenv("QUORVANE_READ_DELAY_US");
  if (delay != NULL) read_delay_us = atol(delay);
  read_log = getenv("QUORVANE_READ_LOG");
  const char* eintr = getenv("QUORVANE_STDOUT_EINTR");
  if (eintr != NULL) stdout_eintr = atol(eintr);
  stop_suffix = getenv("QUORVANE_STOP_OPEN");
  const char* stop = getenv("QUORVANE_STOP_OPEN_N");
  stop_n = stop != NULL ? atol(stop) : 1;
  const char* cut = getenv("QUORVANE_TRUNCATE_FROM");
  if (cut != NULL) truncate_from = atoll(cut);
  no_map = getenv("QUORVANE_NO_MAP") != NULL;
  const char* bad = getenv("QUORVANE_FAIL_WRITE_AT");
  if (bad != NULL) fail_write_at = atoll(bad);
  const char* bad_error = getenv("QUORVANE_FAIL_WRITE_ERROR");
  if (bad_error != NULL) fail_write_error = atoi(bad_error);
  const char* kind = getenv("QUORVANE_FAULT_KIND");
  const char* n = getenv("QUORVANE_FAULT_N");
  const char* error = getenv("QUORVANE_FAULT_ERROR");
  const char* from = getenv("QUORVANE_FAULT_FROM");
  if (kind == NULL || n == NULL || error == NULL) return;
  for (int k = 0; k < kKinds; ++k) {
    if (strcmp(kind, kKindNames[k]) == 0) fault_kind = k;
  }
  fault_n = atol(n);
  fault_error = strcmp(error, "short") == 0 ? 0 : atoi(error);
  fault_from = from != NULL && strcmp(from, "1") == 0;
}

__attribute__((destructor)) static void WriteCounts(void) {
  if (counts_path == NULL) return;
  long program_counts[kKinds];  /* before the calls that write them out */
  memcpy(program_counts, counts, sizeof counts);
  FILE* f = fopen(counts_path, "w");
  if (f == NULL) return;
  for (int k = 0; k < kKinds; ++k) fprintf(f, "%s %ld\n", kKindNames[k], program_counts[k]);
  fclose(f);
}

/* Counts a call of `kind`; true when it is to fail (or be cut short). */
static int Hit(enum Kind kind) {
  long n = ++counts[kind];
  if ((int)kind != fault_kind) return 0;
  return n == fault_n || (fault_from && n > fault_n);
}

/* The count a faulted read or write passes on, or -1 when it fails with fault_error. */
static long ShortCount(size_t count) {
  if (fault_error != 0) {
    errno = fault_error;
    return -1;
  }
  return count > 1 ? (long)(count / 2) : (long)count;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int FailWith(void) {
  errno = fault_error != 0 ? fault_error : EIO;
  return -1;
}

/* Stops the process at the chosen open of a path ending with stop_suffix. */
static void StopAt(const char* path) {
  if (stop_suffix == NULL || path == NULL) return;
  size_t length = strlen(path), suffix = strlen(stop_suffix);
  if (length < suffix || strcmp(path + length - suffix, stop_suffix) != 0) return;
  if (__atomic_add_fetch(&stop_count, 1, __ATOMIC_SEQ_CST) == stop_n) raise(SIGSTOP);
}

/* Opens take a mode only when they create. */
#define OPEN_MODE(flags, mode)                                  \
  do {                                                          \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                    \
      va_list args;                                             \
      va_start(args, flags);                                    \
      mode = va_arg(args, mode_t);                              \
      va_end(args);                                             \
    }                                                           \
  } while (0)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  StopAt(path);
  if (Hit(kOpen)) return FailWith();
  return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  StopAt(path);
  if (Hit(kOpen)) return FailWith();
  return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  StopAt(path);
  if (Hit(kOpen)) return FailWith();
  return NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  StopAt(path);
  if (Hit(kOpen)) return FailWith();
  return NEXT(openat64)(dir, path, flags, mode);
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* A read's delay, noted in the read log when there is one. The log is written by system calls
 * of its own, never through this shim's calls, so that nothing of it is counted or delayed. */
static void DelayRead(void) {
  double began = Now();
  usleep((useconds_t)read_delay_us);
  if (read_log == NULL) return;
  char line[96];
  int length = snprintf(line, sizeof line, "%ld %.6f %.6f\n", (long)syscall(SYS_gettid), began,
                        Now());
  int saved = errno;
  long log = syscall(SYS_openat, AT_FDCWD, read_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                     0644);
  if (log >= 0) {
    syscall(SYS_write, log, line, (size_t)length);
    syscall(SYS_close, log);
  }
  errno = saved;
}

#define READ_LIKE(kind, call, count, ...)                 \
  do {                                                    \
    if (fd > 2 && read_delay_us > 0) DelayRead();         \
    if (fd > 2 && Hit(kind)) {                            \
      long passed = ShortCount(count);                    \
      if (passed < 0) return -1;                          \
      return NEXT(call)(fd, buffer, (size_t)passed, ##__VA_ARGS__); \
    }                                                     \
    return NEXT(call)(fd, buffer, count, ##__VA_ARGS__);  \
  } while (0)

/* Once: empties the file of `fd` when it is open for writing and `offset` is far enough. */
static void CutShort(int fd, long long offset) {
  if (truncate_from < 0 || fd <= 2 || offset < truncate_from) return;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
  if (ftruncate(fd, 0) == 0) truncate_from = -1;
}

ssize_t read(int fd, void* buffer, size_t count) { READ_LIKE(kRead, read, count); }
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  CutShort(fd, offset);
  READ_LIKE(kRead, pread, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  CutShort(fd, offset);
  READ_LIKE(kRead, pread64, count, offset);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  if (fd == 1 && stdout_eintr >= 0) {
    if (stdout_eintr > 0) {
      --stdout_eintr;
      errno = EINTR;
      return -1;
    }
    if (count > 4) count /= 4;
  }
  READ_LIKE(kWrite, write, count);
}
/* True when a write of `count` bytes at `offset` to `fd` meets the bad byte of a board. */
static int MeetsBadByte(int fd, size_t count, long long offset) {
  if (fail_write_at < offset || fail_write_at >= offset + (long long)count || fd <= 2) return 0;
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, name, sizeof name - 1);
  if (length < 4) return 0;
  name[length] = '\0';
  return strcasecmp(name + length - 4, ".BRD") == 0;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (MeetsBadByte(fd, count, offset)) {
    errno = fail_write_error;
    return -1;
  }
  READ_LIKE(kWrite, pwrite, count, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  if (MeetsBadByte(fd, count, offset)) {
    errno = fail_write_error;
    return -1;
  }
  READ_LIKE(kWrite, pwrite64, count, offset);
}

int fstat(int fd, struct stat* info) {
  if (fd > 2 && Hit(kStat)) return FailWith();
  return NEXT(fstat)(fd, info);
}
int fstat64(int fd, struct stat64* info) {
  if (fd > 2 && Hit(kStat)) return FailWith();
  return NEXT(fstat64)(fd, info);
}
int stat(const char* path, struct stat* info) {
  if (Hit(kStat)) return FailWith();
  return NEXT(stat)(path, info);
}
int stat64(const char* path, struct stat64* info) {
  if (Hit(kStat)) return FailWith();
  return NEXT(stat64)(path, info);
}
int lstat(const char* path, struct stat* info) {
  if (Hit(kStat)) return FailWith();
  return NEXT(lstat)(path, info);
}
int lstat64(const char* path, struct stat64* info) {
  if (Hit(kStat)) return FailWith();
  return NEXT(lstat64)(path, info);
}
int fstatat(int dir, const char* path, struct stat* info, int flags) {
  if (Hit(kStat)) return FailWith();
  return NEXT(fstatat)(dir, path, info, flags);
}
int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  if (Hit(kStat)) return FailWith();
  return NEXT(fstatat64)(dir, path, info, flags);
}
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* info) {
  if (Hit(kStat)) return FailWith();
  return NEXT(statx)(dir, path, flags, mask, info);
}

int close(int fd) {
  if (fd > 2 && Hit(kClose)) {
    /* The descriptor is released all the same, as Linux does on a failed close. */
    NEXT(close)(fd);
    return FailWith();
  }
  return NEXT(close)(fd);
}

int unlink(const char* path) {
  if (Hit(kUnlink)) return FailWith();
  return NEXT(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
  if (Hit(kUnlink)) return FailWith();
  return NEXT(unlinkat)(dir, path, flags);
}

DIR* opendir(const char* path) {
  if (Hit(kList)) {
    FailWith();
    return NULL;
  }
  return NEXT(opendir)(path);
}
struct dirent* readdir(DIR* directory) {
  if (Hit(kList)) {
    FailWith();
    return NULL;
  }
  return NEXT(readdir)(directory);
}
struct dirent64* readdir64(DIR* directory) {
  if (Hit(kList)) {
    FailWith();
    return NULL;
  }
  return NEXT(readdir64)(directory);
}

/* Only mappings of files count: anonymous ones are the allocator's. */
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (no_map && fd > 2 && !(flags & MAP_ANONYMOUS)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (fd > 2 && !(flags & MAP_ANONYMOUS) && Hit(kMap)) {
    FailWith();
    return MAP_FAILED;
  }
  return NEXT(mmap)(address, length, protection, flags, fd, offset);
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  if (no_map && fd > 2 && !(flags & MAP_ANONYMOUS)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (fd > 2 && !(flags & MAP_ANONYMOUS) && Hit(kMap)) {
    FailWith();
    return MAP_FAILED;
  }
  return NEXT(mmap64)(address, length, protection, flags, fd, offset);
}
int msync(void* address, size_t length, int flags) {
  if (Hit(kMap)) return FailWith();
  return NEXT(msync)(address, length, flags);
}
int munmap(void* address, size_t length) {
  if (Hit(kMap)) return FailWith();
  return NEXT(munmap)(address, length);
}
