// Records the progress notifications of a zlib stream, for the unit tests and the fuzz targets.
//
// The recorder is the handler's receiver, so any number of them can record at once, each for the
// streams it hooked. Free of GoogleTest.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/stream.h"

namespace zx::test {

class ProgressRecorder {
 public:
  // What the handler saw: the Sender, and the stream's Position read inside the handler, as
  // the progress line reads it (-1 when the Sender is not a stream).
  struct Notification {
    TObject* sender;
    std::int64_t position;
  };

  ProgressRecorder() = default;
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  // Makes this recorder's handler the stream's progress handler.
  template <class ZStream>
  void Hook(ZStream& stream) {
    stream.SetOnProgress({&Handler, this});
  }

  const std::vector<Notification>& notifications() const { return notifications_; }
  std::size_t size() const { return notifications_.size(); }
  std::vector<std::int64_t> Positions() const {
    std::vector<std::int64_t> positions;
    for (const Notification& n : notifications_) positions.push_back(n.position);
    return positions;
  }
  void Clear() { notifications_.clear(); }

  // Runs inside the handler after each notification is recorded: what a test does or checks
  // at that very moment (moving a stream, reading a count, checking an order).
  std::function<void(const Notification&)> in_handler;

 private:
  static void Handler(void* receiver, TObject* sender) {
    auto* recorder = static_cast<ProgressRecorder*>(receiver);
    auto* stream = dynamic_cast<TStream*>(sender);
    recorder->notifications_.push_back({sender, stream != nullptr ? stream->Position() : -1});
    if (recorder->in_handler) recorder->in_handler(recorder->notifications_.back());
  }

  std::vector<Notification> notifications_;
};

}  // namespace zx::test
