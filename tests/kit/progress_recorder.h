// Records the progress notifications of a zlib stream, for the unit tests and the fuzz targets.
//
// A handler is a plain function pointer that receives only the Sender, and both zlib streams are
// final: neither a closure nor a subclass of the stream can carry the recorder to the handler.
// So the handler finds it in one slot per thread, which a recorder takes while it lives; there
// is no other state, and nothing outlives the recorder. Free of GoogleTest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

  // Takes the thread's slot: one recorder at a time.
  ProgressRecorder() {
    if (slot_ != nullptr) Stop("a second progress recorder while one lives on this thread");
    slot_ = this;
  }
  ~ProgressRecorder() { slot_ = nullptr; }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  // Makes this recorder's handler the stream's progress handler.
  template <class ZStream>
  void Hook(ZStream& stream) {
    stream.SetOnProgress(&Handler);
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
  [[noreturn]] static void Stop(const char* what) {
    std::fprintf(stderr, "ProgressRecorder: %s\n", what);
    std::abort();
  }

  static void Handler(TObject* sender) {
    ProgressRecorder* recorder = slot_;
    if (recorder == nullptr) Stop("a progress notification after its recorder has gone");
    auto* stream = dynamic_cast<TStream*>(sender);
    recorder->notifications_.push_back({sender, stream != nullptr ? stream->Position() : -1});
    if (recorder->in_handler) recorder->in_handler(recorder->notifications_.back());
  }

  static inline thread_local ProgressRecorder* slot_ = nullptr;
  std::vector<Notification> notifications_;
};

}  // namespace zx::test
