// In-memory stand-ins for unit tests: a stream and a standard-output sink that implement the
// real interfaces, count how they are used, and can be made to fail or to move fewer bytes than
// asked. Also the helpers that turn a failure into the text of its failure line.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exceptions.h"
#include "common/output_text.h"
#include "common/stream.h"
#include "common/text.h"

namespace zx::test {

using Bytes = std::vector<unsigned char>;

// Bytes that differ from their neighbours, so that a chunk copied twice, dropped or moved shows.
inline Bytes Pattern(std::size_t size, unsigned seed = 0) {
  Bytes bytes(size);
  std::uint32_t state = 2463534242u ^ seed;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<unsigned char>(state);
  }
  return bytes;
}

// The text of a program's String as bytes; every text the tests compare is ASCII or, on POSIX,
// already bytes.
inline std::string Narrow(const String& text) {
  std::string bytes;
  for (Char c : text) bytes += static_cast<char>(c);
  return bytes;
}

// "ClassName: message" of the failure that `step` raises, as the failure line would show it, or
// "no failure".
template <class Step>
std::string Raised(Step&& step) {
  try {
    step();
  } catch (const Exception& failure) {
    return std::string(failure.ClassName()) + ": " + Narrow(failure.Message());
  }
  return "no failure";
}

// A stream over bytes in memory, readable, writable and seekable like a file: a position beyond
// the end reads 0 bytes, and a write there fills the gap with zeros.
class FakeStream : public TStream {
 public:
  FakeStream() = default;
  explicit FakeStream(Bytes bytes) : bytes_(std::move(bytes)) {}

  // Up to `count` bytes, at most `max_read` of them per call; 0 at or beyond the end, and 0
  // for every read while `fail_reads` is set.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    read_counts_.push_back(count);
    last_read_failed_ = fail_reads;
    if (fail_reads) return 0;
    const auto available = static_cast<std::int64_t>(bytes_.size()) - position_;
    const auto n = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(available, max_read), 0, count));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }

  // Takes up to `count` bytes at the position, at most `max_write` of them per call. Takes
  // nothing while `fail_writes` is set, in the next `failing_writes` calls, and once
  // `writes_left` writes have taken something (a negative `writes_left` never runs out).
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    write_counts_.push_back(count);
    if (failing_writes > 0) {
      --failing_writes;
      return 0;
    }
    if (fail_writes || writes_left == 0 || count <= 0) return 0;
    if (writes_left > 0) --writes_left;
    const auto n = std::min(count, max_write);
    const auto end = static_cast<std::size_t>(position_) + static_cast<std::size_t>(n);
    if (bytes_.size() < end) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }

  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    seek_calls_.emplace_back(offset, origin);
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target += position_;
    if (origin == TSeekOrigin::soEnd) target += static_cast<std::int64_t>(bytes_.size());
    if (target < 0) return -1;
    position_ = target;
    return position_;
  }

  bool LastReadFailed() const override { return last_read_failed_; }

  bool fail_reads = false;
  bool fail_writes = false;
  int failing_writes = 0;
  std::int32_t max_read = INT32_MAX;
  std::int32_t max_write = INT32_MAX;
  long writes_left = -1;

  const Bytes& bytes() const { return bytes_; }
  // The position, looked at without a seek.
  std::int64_t at() const { return position_; }
  // Moves the position without recording a seek, as another user of the stream would.
  void MoveTo(std::int64_t position) { position_ = position; }
  // The count asked of each Read and handed to each Write, in order.
  const std::vector<std::int32_t>& read_counts() const { return read_counts_; }
  const std::vector<std::int32_t>& write_counts() const { return write_counts_; }
  const std::vector<std::pair<std::int64_t, TSeekOrigin>>& seek_calls() const {
    return seek_calls_;
  }
  std::size_t reads() const { return read_counts_.size(); }
  std::size_t writes() const { return write_counts_.size(); }
  void ForgetCalls() {
    read_counts_.clear();
    write_counts_.clear();
    seek_calls_.clear();
  }

 private:
  Bytes bytes_;
  std::int64_t position_ = 0;
  bool last_read_failed_ = false;
  std::vector<std::int32_t> read_counts_;
  std::vector<std::int32_t> write_counts_;
  std::vector<std::pair<std::int64_t, TSeekOrigin>> seek_calls_;
};

// Standard output for an OutputText made in a test. Encoding keeps each character's low byte.
class FakeSink final : public OutputSink {
 public:
  explicit FakeSink(platform::StdOutKind kind) : kind(kind) {}

  platform::StdOutKind Kind() override {
    ++kinds_asked;
    return kind;
  }
  std::string Encode(const String& text) override { return Narrow(text); }
  // Answers with the next code of `outcomes`, then with `otherwise`; 0 is success.
  platform::ErrorCode Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    platform::ErrorCode code = otherwise;
    if (!outcomes.empty()) {
      code = outcomes.front();
      outcomes.pop_front();
    }
    if (code == 0) received.append(bytes);
    return code;
  }

  platform::StdOutKind kind;
  std::deque<platform::ErrorCode> outcomes;
  platform::ErrorCode otherwise = 0;

  int kinds_asked = 0;
  std::vector<std::string> writes;  // every write's bytes, failed ones included
  std::string received;             // the bytes of the writes that succeeded

  std::vector<std::size_t> WriteSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& w : writes) sizes.push_back(w.size());
    return sizes;
  }
};

}  // namespace zx::test
