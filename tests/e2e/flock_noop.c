/* A file system whose locks never conflict, as NFS's emulation of flock behaves between two
   opens within one process: every call succeeds and holds nothing. The end-to-end tests load
   it with LD_PRELOAD to show that the programs keep a file safe without the lock's help. */
int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  return 0;
}
