/* A file system that misbehaves on one file, for the end-to-end tests (loaded with LD_PRELOAD).
   The file is the one whose path ends in $ZXM_SHIM_TARGET (".zxm", ".xml"); without that
   setting every call is passed on unchanged. Each of the other settings is optional:

   ZXM_SHIM_WRITES    steps for the successive writes to the file, separated by commas: a number
                      N takes at most N bytes, an errno name (ENOSPC, EIO) fails with it, "-"
                      writes as asked. Writes after the last step are made as asked.
   ZXM_SHIM_READS     steps for the successive reads of the file, counted from 1 over the whole
                      process: "-" reads as asked, an errno name (EIO) fails with it, "pause"
                      first makes ZXM_SHIM_CLOSED and waits for ZXM_SHIM_RESUME, as a close
                      does, then reads as asked. Reads after the last step are made as asked.
   ZXM_SHIM_DELAY_MS  every read and write of the file first sleeps this many milliseconds.
   ZXM_SHIM_CLOSE     "EIO": the close really closes the file, then fails with EIO, as NFS
                      reports a failed write-back. "EIO+link": first makes the hard link
                      "<path>.link" to it. "EIO+replace": after the close, moves the file to
                      "<path>.moved" and puts another file, "replaced\n", at its path.
   ZXM_SHIM_CLOSED    a file made where the run is held: once the file is really closed
                      (ZXM_SHIM_CLOSE), or at a "pause" (ZXM_SHIM_READS, ZXM_SHIM_UNLINK); and ...
   ZXM_SHIM_RESUME    ... a file waited for (30 s at most) before the held call returns, so that
                      a test can let another process at the file in between.
   ZXM_SHIM_UNLINK    an errno name (EBUSY, EPERM): removing the file's name (unlink, unlinkat)
                      fails with it. "pause": the removal first makes ZXM_SHIM_CLOSED and waits
                      for ZXM_SHIM_RESUME, as a close does, then is made.
   ZXM_SHIM_OWNER     a user id: once the file is opened for reading or writing (not merely
                      looked at with O_PATH), fstat reports it as that user's, every look after
                      included, as when another user's file takes the place of the one looked at
                      under the same inode number. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* The system's own `name` into the function pointer `call` (the form POSIX gives for dlsym). */
#define NEXT(call, name) (*(void**)(&(call)) = dlsym(RTLD_NEXT, name))

static int EndsInTarget(const char* path) {
  const char* target = getenv("ZXM_SHIM_TARGET");
  if (target == NULL || *target == '\0' || path == NULL) return 0;
  const size_t length = strlen(path);
  const size_t suffix = strlen(target);
  return length >= suffix && strcmp(path + length - suffix, target) == 0;
}

/* The path `fd` was opened by, into `path`; whether it is the target file. */
static int IsTarget(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, size - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return EndsInTarget(path);
}

static int ErrnoNamed(const char* name) {
  static const struct {
    const char* name;
    int code;
  } kCodes[] = {
      {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EBUSY", EBUSY}, {"EPERM", EPERM}, {"EDQUOT", EDQUOT}};
  for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i) {
    if (strncmp(name, kCodes[i].name, strlen(kCodes[i].name)) == 0) return kCodes[i].code;
  }
  return 0;
}

static void Delay(void) {
  const char* delay = getenv("ZXM_SHIM_DELAY_MS");
  if (delay == NULL) return;
  const long ms = atol(delay);
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL); /* an interrupt here ends the sleep, or the process */
}

/* Makes ZXM_SHIM_CLOSED, then waits for ZXM_SHIM_RESUME; `close_file` is the system's close. */
static void Meet(int (*close_file)(int)) {
  const char* closed = getenv("ZXM_SHIM_CLOSED");
  const char* resume = getenv("ZXM_SHIM_RESUME");
  if (closed != NULL) {
    const int marker = open(closed, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close_file(marker);
  }
  const struct timespec pause = {0, 5 * 1000 * 1000};
  for (int waited = 0; resume != NULL && waited < 6000 && access(resume, F_OK) != 0; ++waited) {
    nanosleep(&pause, NULL);
  }
}

/* Meet, where the call to hold is not a close. */
static void Pause(void) {
  int (*next_close)(int);
  NEXT(next_close, "close");
  Meet(next_close);
}

/* The step of the list in `variable` for call number `index` (from 0), or NULL after the last. */
static const char* Step(const char* variable, unsigned index) {
  const char* step = getenv(variable);
  for (; step != NULL && index > 0; --index) {
    step = strchr(step, ',');
    if (step != NULL) ++step;
  }
  return step;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static unsigned writes;
  ssize_t (*next)(int, const void*, size_t);
  NEXT(next, "write");
  char path[PATH_MAX];
  if (!IsTarget(fd, path, sizeof path)) return next(fd, buffer, count);
  Delay();
  const char* step = Step("ZXM_SHIM_WRITES", writes++);
  if (step == NULL || *step == '-' || *step == ',' || *step == '\0') {
    return next(fd, buffer, count);
  }
  const int code = ErrnoNamed(step);
  if (code != 0) {
    errno = code;
    return -1;
  }
  const size_t most = (size_t)atol(step);
  return next(fd, buffer, count < most ? count : most);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static unsigned reads;
  ssize_t (*next)(int, void*, size_t);
  NEXT(next, "read");
  char path[PATH_MAX];
  if (!IsTarget(fd, path, sizeof path)) return next(fd, buffer, count);
  Delay();
  const char* step = Step("ZXM_SHIM_READS", reads++);
  if (step != NULL && strncmp(step, "pause", 5) == 0) Pause();
  const int code = step == NULL ? 0 : ErrnoNamed(step);
  if (code != 0) {
    errno = code;
    return -1;
  }
  return next(fd, buffer, count);
}

int close(int fd) {
  int (*next)(int);
  NEXT(next, "close");
  const char* how = getenv("ZXM_SHIM_CLOSE");
  char path[PATH_MAX];
  if (how == NULL || !IsTarget(fd, path, sizeof path)) return next(fd);
  char other[PATH_MAX + 16];
  if (strcmp(how, "EIO+link") == 0) {
    snprintf(other, sizeof other, "%s.link", path);
    link(path, other);
  }
  next(fd);
  Meet(next);
  if (strcmp(how, "EIO+replace") == 0) {
    snprintf(other, sizeof other, "%s.moved", path);
    rename(path, other);
    const int replaced = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (replaced >= 0) {
      ssize_t (*next_write)(int, const void*, size_t);
      NEXT(next_write, "write");
      next_write(replaced, "replaced\n", 9);
      next(replaced);
    }
  }
  errno = EIO;
  return -1;
}

/* Whether the removal of `path` is to fail; pauses first where the test asks for it. */
static int UnlinkFails(const char* path) {
  const char* code = getenv("ZXM_SHIM_UNLINK");
  if (code == NULL || !EndsInTarget(path)) return 0;
  if (strcmp(code, "pause") == 0) {
    Pause();
    return 0;
  }
  errno = ErrnoNamed(code);
  return errno != 0;
}

int unlink(const char* path) {
  int (*next)(const char*);
  NEXT(next, "unlink");
  return UnlinkFails(path) ? -1 : next(path);
}

int unlinkat(int directory, const char* path, int flags) {
  int (*next)(int, const char*, int);
  NEXT(next, "unlinkat");
  return UnlinkFails(path) ? -1 : next(directory, path, flags);
}

int fstat(int fd, struct stat* info) {
  static int replaced;
  int (*next)(int, struct stat*);
  NEXT(next, "fstat");
  const int result = next(fd, info);
  const char* owner = getenv("ZXM_SHIM_OWNER");
  char path[PATH_MAX];
  if (result != 0 || owner == NULL || !IsTarget(fd, path, sizeof path)) return result;
  if ((fcntl(fd, F_GETFL) & O_PATH) == 0) replaced = 1;
  if (replaced) info->st_uid = (uid_t)atol(owner);
  return result;
}
