/* Memory that runs out for real, for the end-to-end tests (loaded with LD_PRELOAD): malloc,
   calloc and realloc are refused (NULL, ENOMEM) as the system's allocator refuses them when the
   process has no more room, beneath every allocator of the program (its own, zlib's, the C++
   runtime's exception objects, the C library's).

   How calls are counted: from 1, every call of malloc, calloc or realloc that the process makes
   once this library's constructor has run, that is the program's own static initialisers, its
   main and what they call. The calls made before, while the C library and the C++ runtime set
   themselves up (the runtime's emergency pool for exception objects among them), are not counted.

   ZXM_MALLOC_FROM    n: from the n-th call on the process has no more room than it used at that
                      call: a call is refused when the bytes it asks for would take the blocks
                      in use beyond that, so a block freed since makes room again. 0 or unset
                      refuses nothing.
   ZXM_MALLOC_SETUP   "refuse": the set-up's calls are refused too, so that the C++ runtime has no
                      emergency pool, as under an address-space limit that leaves it no room.
   ZXM_MALLOC_COUNT   a file that gets the number of counted calls, written at exit, so that a
                      test learns how many calls a run makes, and that the library was in effect:
                      a program that carries its own allocator (a sanitizer's) never calls these.

   Blocks are measured with malloc_usable_size. posix_memalign and its kind are not refused. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The C library's own allocator, beneath this library's. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void __libc_free(void* block);

static int loaded;       /* the constructor has run: calls are counted */
static long calls;       /* calls counted so far */
static long refuse_from; /* ZXM_MALLOC_FROM */
/* Signed: a block this library did not see made (posix_memalign's) may be freed through it. */
static long long in_use;           /* bytes of the blocks held now */
static long long room = LLONG_MAX; /* most bytes in use once memory has run out */

__attribute__((constructor)) static void Load(void) {
  const char* from = getenv("ZXM_MALLOC_FROM");
  refuse_from = from == NULL ? 0 : atol(from);
  loaded = 1;
}

/* Whether a call that would add `more` bytes to the blocks in use is refused. */
static int Refused(size_t more) {
  if (!loaded) {
    /* Read here, as the constructor has not run yet: getenv needs no memory. */
    const char* setup = getenv("ZXM_MALLOC_SETUP");
    return setup != NULL && strcmp(setup, "refuse") == 0;
  }
  ++calls;
  if (refuse_from > 0 && calls == refuse_from) room = in_use;
  if (more <= (size_t)LLONG_MAX && in_use <= room - (long long)more) return 0;
  errno = ENOMEM;
  return 1;
}

static void* Held(void* block) {
  if (block != NULL) in_use += (long long)malloc_usable_size(block);
  return block;
}

void* malloc(size_t size) {
  return Refused(size == 0 ? 1 : size) ? NULL : Held(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  const size_t total = count * size;
  if (size != 0 && total / size != count) return __libc_calloc(count, size); /* its own ENOMEM */
  return Refused(total == 0 ? 1 : total) ? NULL : Held(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
  const size_t had = block == NULL ? 0 : malloc_usable_size(block);
  if (Refused(size > had ? size - had : 0)) return NULL;
  if (block != NULL && size == 0) { /* frees the block, as glibc's realloc does */
    in_use -= (long long)had;
    return __libc_realloc(block, size);
  }
  void* moved = __libc_realloc(block, size);
  if (moved == NULL) return NULL; /* the block is still held */
  in_use -= (long long)had;
  return Held(moved);
}

void free(void* block) {
  if (block == NULL) return;
  in_use -= (long long)malloc_usable_size(block);
  __libc_free(block);
}

__attribute__((destructor)) static void Unload(void) {
  const char* file = getenv("ZXM_MALLOC_COUNT");
  if (file == NULL) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%ld\n", calls);
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) != length) { /* the test finds the count missing */
  }
  close(fd);
}
