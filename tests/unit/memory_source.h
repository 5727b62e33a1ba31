// In-memory streams for unit tests: a source that counts how it is used and whose reads can be
// made to fail, and a sink that keeps what is written to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/stream.h"

namespace zx::test {

using Bytes = std::vector<unsigned char>;

// A source over bytes held in memory. Like a file, it can be positioned beyond its end, where a
// read gives 0 bytes. Its bytes may be changed between reads, to show what a reader does when
// the data under it change.
class MemorySource final : public TStream {
 public:
  explicit MemorySource(Bytes bytes, std::int64_t position = 0)
      : bytes_(std::move(bytes)), position_(position) {}

  // Places up to `count` bytes; 0 at or beyond the end. A read armed by FailRead places
  // nothing, returns 0 and makes LastReadFailed() true until the next read.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    ++reads_;
    last_read_failed_ = fail_read_at_ != 0 && reads_ == fail_read_at_;
    if (last_read_failed_) return 0;
    const auto size = static_cast<std::int64_t>(bytes_.size());
    const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(size - position_, 0, count));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    bytes_read_ += n;
    return n;
  }

  std::int32_t Write(const void*, std::int32_t) override { return 0; }

  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    ++seeks_;
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target += position_;
    if (origin == TSeekOrigin::soEnd) target += static_cast<std::int64_t>(bytes_.size());
    if (target < 0) return -1;
    if (target != position_) ++moves_;
    position_ = target;
    return position_;
  }

  bool LastReadFailed() const override { return last_read_failed_; }

  // The `n`-th Read from now on (1 = the next one) fails; 0 switches failing off.
  void FailRead(long n) { fail_read_at_ = n == 0 ? 0 : reads_ + n; }

  // Looks at the position without counting a seek.
  std::int64_t at() const { return position_; }
  Bytes& bytes() { return bytes_; }
  long reads() const { return reads_; }
  long seeks() const { return seeks_; }
  long moves() const { return moves_; }  // seeks that changed the position
  std::int64_t bytes_read() const { return bytes_read_; }

 private:
  Bytes bytes_;
  std::int64_t position_;
  long reads_ = 0;
  long seeks_ = 0;
  long moves_ = 0;
  std::int64_t bytes_read_ = 0;
  long fail_read_at_ = 0;
  bool last_read_failed_ = false;
};

// A destination that appends whatever is written and takes every byte.
class MemorySink final : public TStream {
 public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return count;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override {
    return static_cast<std::int64_t>(bytes_.size());
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace zx::test
