#include "common/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/exceptions.h"

namespace zx {
namespace {

// Enough for a few exception objects; more than the allocator hands out of its small-block
// caches, so that once given back it serves any size.
constexpr std::size_t kReserveSize = 16 * 1024;
void* reserve = nullptr;

long requests_served = 0;
long fail_at = 0;           // the request number that fails, 0 for none
bool fail_onwards = false;  // every request after it fails too

long ResetSeam(long n, bool onwards) {
  const long served = requests_served;
  requests_served = 0;
  fail_at = n;
  fail_onwards = onwards;
  return served;
}

}  // namespace

void* TryAllocate(std::size_t size) noexcept {
  ++requests_served;
  const bool refused =
      fail_at != 0 && (fail_onwards ? requests_served >= fail_at : requests_served == fail_at);
  void* block = refused ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    // The failure about to be raised for this request may need the reserve's room.
    std::free(reserve);
    reserve = nullptr;
  }
  return block;
}

bool KeepReserve() noexcept {
  if (reserve == nullptr) reserve = std::malloc(kReserveSize);
  return reserve != nullptr;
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

long FailAllocation(long n) { return ResetSeam(n, false); }
long FailAllocationsFrom(long n) { return ResetSeam(n, true); }

}  // namespace zx

// The standard library's requests go through the same allocator.
void* operator new(std::size_t size) { return zx::Allocate(size); }
void* operator new[](std::size_t size) { return zx::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return zx::TryAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return zx::TryAllocate(size);
}
void operator delete(void* block) noexcept { zx::Deallocate(block); }
void operator delete[](void* block) noexcept { zx::Deallocate(block); }
void operator delete(void* block, std::size_t) noexcept { zx::Deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { zx::Deallocate(block); }
