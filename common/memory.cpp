#include "common/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/exceptions.h"

namespace zx {
namespace {

long requests_served = 0;
long fail_at = 0;  // the request number that fails, 0 for none

}  // namespace

void* TryAllocate(std::size_t size) noexcept {
  ++requests_served;
  if (fail_at != 0 && requests_served == fail_at) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size);
  if (block == nullptr) throw EOutOfMemory();
  return block;
}

void Deallocate(void* block) noexcept { std::free(block); }

MemBlock::MemBlock(std::size_t size)
    : data_(static_cast<unsigned char*>(Allocate(size))), size_(size) {
  std::memset(data_, 0, size);
}

long FailAllocation(long n) {
  long served = requests_served;
  requests_served = 0;
  fail_at = n;
  return served;
}

}  // namespace zx

// The standard library's requests go through the same allocator.
void* operator new(std::size_t size) { return zx::Allocate(size); }
void* operator new[](std::size_t size) { return zx::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return zx::TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return zx::TryAllocate(size);
}
void operator delete(void* block) noexcept { zx::Deallocate(block); }
void operator delete[](void* block) noexcept { zx::Deallocate(block); }
void operator delete(void* block, std::size_t) noexcept { zx::Deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { zx::Deallocate(block); }
