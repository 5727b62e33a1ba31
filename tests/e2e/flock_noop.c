/* A file system whose locks never conflict, as NFS's emulation of locks may behave between two
   opens within one process: flock and fcntl's record locks succeed and hold nothing; every
   other fcntl goes to the C library. The end-to-end tests load it with LD_PRELOAD to show that
   the programs keep a file safe without the locks' help. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  return 0;
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*); /* an int or a pointer, as the command has it */
  va_end(arguments);
  if (command == F_SETLK || command == F_OFD_SETLK) return 0;
  int (*real_fcntl)(int, int, ...);
  *(void**)&real_fcntl = dlsym(RTLD_NEXT, "fcntl"); /* the form POSIX gives for dlsym */
  return real_fcntl(fd, command, argument);
}
