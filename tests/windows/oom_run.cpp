// A test-only Windows program: zxmpack or zxmunpack run exactly as their main functions run
// them, when memory is exhausted.
//
//   ZXM_PROGRAM=pack|unpack ZXM_FAIL_FROM=n oom_run.exe document
//     refuses every request for memory from the n-th on (the allocator's test seam). With n = 0
//     it refuses none and, after the run, writes how many requests the run made to standard
//     error ("requests N"), so that a test learns which n a run reaches.
//
//   ZXM_PROGRAM=pack|unpack ZXM_EXHAUST_LEAVING=k oom_run.exe document
//     exhausts the process's memory for real before the run (the C runtime's heap and with it
//     the 32-bit address space), but for a block of k bytes given back just before the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/memory.h"
#include "common/run.h"
#include "zxmpack/pack_run.h"
#include "zxmunpack/unpack_run.h"

namespace {

// Through a volatile, so that the compiler cannot drop requests whose blocks nobody uses.
void* volatile taken = nullptr;

// Takes every block the heap still gives, from large ones to the smallest, and keeps them for
// the life of the process; then gives back one block of `leaving` bytes taken first.
void Exhaust(std::size_t leaving) {
  void* left = leaving > 0 ? std::malloc(leaving) : nullptr;
  taken = left;
  for (std::size_t size = std::size_t{1} << 28; size >= 8; size /= 2) {
    for (void* block = std::malloc(size); block != nullptr; block = std::malloc(size)) {
      taken = block;
    }
  }
  std::free(left);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = std::getenv("ZXM_PROGRAM");
  const char* fail_from = std::getenv("ZXM_FAIL_FROM");
  const char* leaving = std::getenv("ZXM_EXHAUST_LEAVING");
  const bool pack = program != nullptr && std::strcmp(program, "pack") == 0;
  if (!pack && (program == nullptr || std::strcmp(program, "unpack") != 0)) {
    std::fputs("ZXM_PROGRAM must be pack or unpack\n", stderr);
    return 64;
  }
  const long n = fail_from != nullptr ? std::strtol(fail_from, nullptr, 10) : 0;
  if (leaving != nullptr) Exhaust(std::strtoul(leaving, nullptr, 10));
  zx::FailAllocationsFrom(n);
  const int status = pack ? zx::RunProgram(argc, argv, zx::kPackExtensions, zx::PackRun)
                          : zx::RunProgram(argc, argv, zx::kUnpackExtensions, zx::UnpackRun);
  const long requests = zx::FailAllocationsFrom(0);
  if (fail_from != nullptr && n == 0) std::fprintf(stderr, "requests %ld\n", requests);
  return status;
}
