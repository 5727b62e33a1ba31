/* Holds a run in the window between opening a file and locking it, or just after locking it,
   so that a test can put another run there. Loaded with LD_PRELOAD by test_concurrent_runs.py,
   it acts only on the flock of the file whose path is RACE_FILE (the first lock the programs
   take on a file), and meets the other run, or the test, through marker files in RACE_DIR:

     RACE_SAY_BEFORE    a marker made just before the lock
     RACE_AWAIT_BEFORE  a marker waited for before the lock
     RACE_SAY_AFTER     a marker made just after the lock (whatever its result)
     RACE_AWAIT_AFTER   a marker waited for after the lock

   Each is optional. A marker that does not come within 30 s lets the run go on.

   It can also hold a run between two passes over its input (test_unpack_rewritten.py): after
   the RACE_SEEK-th lseek of RACE_FILE, counted from 1, it makes the marker RACE_SAY_SEEK and
   waits for the marker RACE_AWAIT_SEEK. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int contested(int fd) {
  const char* file = getenv("RACE_FILE");
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (file == NULL || length < 0) return 0;
  path[length] = '\0';
  return strcmp(path, file) == 0;
}

/* The path of the marker that the environment variable `variable` names, or 0 for none. */
static int marker(const char* variable, char* path) {
  const char* name = getenv(variable);
  const char* directory = getenv("RACE_DIR");
  if (name == NULL || directory == NULL) return 0;
  snprintf(path, PATH_MAX, "%s/%s", directory, name);
  return 1;
}

static void say(const char* variable) {
  char path[PATH_MAX];
  if (!marker(variable, path)) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

static void await(const char* variable) {
  char path[PATH_MAX];
  if (!marker(variable, path)) return;
  const struct timespec pause = {0, 5 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && access(path, F_OK) != 0; ++waited) {
    nanosleep(&pause, NULL);
  }
}

int flock(int fd, int operation) {
  int (*real_flock)(int, int);
  *(void**)&real_flock = dlsym(RTLD_NEXT, "flock"); /* the form POSIX gives for dlsym */
  if (!contested(fd)) return real_flock(fd, operation);
  say("RACE_SAY_BEFORE");
  await("RACE_AWAIT_BEFORE");
  const int result = real_flock(fd, operation);
  const int error = errno;
  say("RACE_SAY_AFTER");
  await("RACE_AWAIT_AFTER");
  errno = error;
  return result;
}

/* Called after each seek of the programs, whatever its result. */
static void pause_after_seek(int fd) {
  static int seeks;
  const char* held = getenv("RACE_SEEK");
  if (held == NULL || !contested(fd) || ++seeks != atoi(held)) return;
  const int error = errno;
  say("RACE_SAY_SEEK");
  await("RACE_AWAIT_SEEK");
  errno = error;
}

off_t lseek(int fd, off_t offset, int whence) {
  off_t (*real_lseek)(int, off_t, int);
  *(void**)&real_lseek = dlsym(RTLD_NEXT, "lseek");
  const off_t result = real_lseek(fd, offset, whence);
  pause_after_seek(fd);
  return result;
}

/* The same call under its other name. */
off64_t lseek64(int fd, off64_t offset, int whence) {
  off64_t (*real_lseek64)(int, off64_t, int);
  *(void**)&real_lseek64 = dlsym(RTLD_NEXT, "lseek64");
  const off64_t result = real_lseek64(fd, offset, whence);
  pause_after_seek(fd);
  return result;
}
