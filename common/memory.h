// The one allocator of both programs. Every memory request, zlib's included, comes here, so
// that exhausted memory is always reported as EOutOfMemory "Out of memory".
#pragma once

#include <cstddef>

namespace zx {

// Returns `size` bytes, or raises EOutOfMemory.
void* Allocate(std::size_t size);
// Returns `size` bytes, or nullptr when memory is exhausted (for zlib, which cannot take a C++
// failure through its C frames).
void* TryAllocate(std::size_t size) noexcept;
void Deallocate(void* block) noexcept;

// Takes the reserve that raising EOutOfMemory may need, unless it is held already; false when
// not even that much memory is left. The first request that cannot be met gives the reserve
// back, so that the exception object raised for it finds room even where the C++ runtime could
// not set up its own emergency memory at start-up.
bool KeepReserve() noexcept;

// A zero-filled block owned for its lifetime.
class MemBlock {
 public:
  explicit MemBlock(std::size_t size);
  ~MemBlock() { Deallocate(data_); }
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_;
  std::size_t size_;
};

// Test seam: the `n`-th request from now on (1 = the next one) fails, and every one after it
// succeeds again. 0 switches failing off. Returns how many requests were served since the last
// call (to either seam), so that a test can learn how many a run makes.
long FailAllocation(long n);
// Test seam: the `n`-th request from now on and every one after it fail, as when memory is
// exhausted for good. 0 switches failing off. Returns what FailAllocation returns.
long FailAllocationsFrom(long n);

}  // namespace zx
