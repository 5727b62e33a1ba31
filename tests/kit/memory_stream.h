// The one in-memory stream of the unit tests and the fuzz targets: a source, a destination or
// both, over bytes held in memory. It can hand out fewer bytes than asked, fail at a chosen call,
// and counts how it is used. Free of GoogleTest, so that the fuzz targets use it too.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/stream.h"
#include "tests/kit/bytes.h"

namespace zx::test {

// Readable, writable and seekable like a file: a position beyond the end reads 0 bytes, and a
// write there fills the gap with zeros. The bytes may be changed between calls, to show what a
// reader does when the data under it change.
class MemoryStream final : public TStream {
 public:
  enum class Call { kRead, kWrite, kSeek };
  // As the count of Fail: every call of that kind from the first failing one on.
  static constexpr long kEveryCall = LONG_MAX;

  MemoryStream() = default;
  explicit MemoryStream(Bytes bytes, std::int64_t position = 0)
      : bytes_(std::move(bytes)), position_(position) {}

  // A destination that keeps no byte and logs no call, so that it never allocates: it takes
  // gigabytes, and stands where a test counts the allocations of the code under test. Writes
  // only grow its size; reads find nothing; the calls are counted, their sizes not logged.
  static MemoryStream CountOnly() {
    MemoryStream stream;
    stream.count_only_ = true;
    return stream;
  }

  // Up to `count` bytes from the position, at most `max_read` of them; 0 at or beyond the end.
  // A failing read places nothing, returns 0 and makes LastReadFailed() true until the next
  // read.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    RefuseNegative(count, "Read");
    Count(Call::kRead);
    if (!count_only_) read_sizes_.push_back(count);
    last_read_failed_ = Failing(Call::kRead);
    if (last_read_failed_ || count_only_) return 0;
    const std::int64_t available = static_cast<std::int64_t>(bytes_.size()) - position_;
    const auto n = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(available, max_read), 0, count));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }

  // Takes up to `count` bytes at the position, at most `max_write` of them. A failing write
  // takes nothing and returns 0.
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    RefuseNegative(count, "Write");
    Count(Call::kWrite);
    if (!count_only_) write_sizes_.push_back(count);
    if (Failing(Call::kWrite) || count == 0) return 0;
    const std::int32_t n = std::min(count, max_write);
    const std::int64_t end = position_ + n;
    if (count_only_) {
      size_ = std::max(size_, end);
    } else {
      if (static_cast<std::int64_t>(bytes_.size()) < end) {
        bytes_.resize(static_cast<std::size_t>(end));
      }
      std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(n));
    }
    position_ = end;
    return n;
  }

  // -1 for a position before the start, and for a failing seek; the position stays.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    Count(Call::kSeek);
    if (!count_only_) seek_calls_.emplace_back(offset, origin);
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target += position_;
    if (origin == TSeekOrigin::soEnd) target += Length();
    if (Failing(Call::kSeek) || target < 0) return -1;
    position_ = target;
    return position_;
  }

  bool LastReadFailed() const override { return last_read_failed_; }

  // Short transfers: at most this many bytes per Read, per Write. A short read is no failure;
  // a short write leaves WriteBuffer to try again with the rest.
  std::int32_t max_read = INT32_MAX;
  std::int32_t max_write = INT32_MAX;

  // Calls of `kind` fail, from the `nth` one from now on (1 = the next), `count` of them in a
  // row. Replaces what was asked before for that kind.
  void Fail(Call kind, long nth, long count = 1) {
    const long done = calls_[Index(kind)];
    fail_from_[Index(kind)] = done + nth;
    fail_to_[Index(kind)] = count == kEveryCall ? LONG_MAX : done + nth + count - 1;
  }
  // No call of any kind fails any more.
  void FailNoMore() {
    for (auto& from : fail_from_) from = 0;
  }

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  // The position, looked at without a seek.
  std::int64_t at() const { return position_; }
  // Moves the position without counting a seek, as another user of the stream would.
  void MoveTo(std::int64_t position) { position_ = position; }

  // The calls since the stream was made or since ForgetCalls.
  std::size_t reads() const { return counted_[Index(Call::kRead)]; }
  std::size_t writes() const { return counted_[Index(Call::kWrite)]; }
  std::size_t seeks() const { return counted_[Index(Call::kSeek)]; }
  // The count asked of each Read and handed to each Write, in order; each Seek's arguments.
  const std::vector<std::int32_t>& read_sizes() const { return read_sizes_; }
  const std::vector<std::int32_t>& write_sizes() const { return write_sizes_; }
  const std::vector<std::pair<std::int64_t, TSeekOrigin>>& seek_calls() const {
    return seek_calls_;
  }
  // Clears the counts and the logs; a failure asked for still comes at the call it was
  // asked for.
  void ForgetCalls() {
    for (auto& counted : counted_) counted = 0;
    read_sizes_.clear();
    write_sizes_.clear();
    seek_calls_.clear();
  }

 private:
  static std::size_t Index(Call kind) { return static_cast<std::size_t>(kind); }

  // A negative count breaks the stream contract: whoever asked has a fault, which no answer
  // of this stream could show as clearly as stopping here.
  static void RefuseNegative(std::int32_t count, const char* call) {
    if (count >= 0) return;
    std::fprintf(stderr, "MemoryStream: %s of a negative count, %d\n", call,
                 static_cast<int>(count));
    std::abort();
  }

  std::int64_t Length() const {
    return count_only_ ? size_ : static_cast<std::int64_t>(bytes_.size());
  }

  void Count(Call kind) {
    ++calls_[Index(kind)];
    ++counted_[Index(kind)];
  }

  // Whether the call just counted is one of those asked to fail.
  bool Failing(Call kind) const {
    const long call = calls_[Index(kind)];
    return fail_from_[Index(kind)] != 0 && call >= fail_from_[Index(kind)] &&
           call <= fail_to_[Index(kind)];
  }

  Bytes bytes_;
  std::int64_t position_ = 0;
  bool count_only_ = false;
  std::int64_t size_ = 0;  // what a count-only stream would hold
  bool last_read_failed_ = false;

  long calls_[3] = {};           // since the stream was made: where failures are placed
  std::size_t counted_[3] = {};  // since ForgetCalls
  long fail_from_[3] = {}, fail_to_[3] = {};
  std::vector<std::int32_t> read_sizes_;
  std::vector<std::int32_t> write_sizes_;
  std::vector<std::pair<std::int64_t, TSeekOrigin>> seek_calls_;
};

}  // namespace zx::test
