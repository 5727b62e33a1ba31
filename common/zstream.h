// The common base of the streams that put zlib between the programs and their files. Each
// program's own stream lives beside it: the compressing stream in zxmpack/, the decompressing
// stream in zxmunpack/.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/memory.h"
#include "common/stream.h"
#include "common/text.h"

namespace zx {

// A notification handler bound to its receiver, as an object's method is: `code` is called with
// `receiver` and the object that raised the event. A handler of a class as a whole has no
// receiver.
struct TNotifyEvent {
  void (*code)(void* receiver, TObject* sender) = nullptr;
  void* receiver = nullptr;
};

// The message for a zlib result code, as the failure line shows it.
String ZLibMessage(int code);

class TCustomZStream : public TStream {
 public:
  static constexpr std::int32_t kBufferSize = 65536;

  TNotifyEvent OnProgress() const { return on_progress_; }
  void SetOnProgress(TNotifyEvent handler) { on_progress_ = handler; }

 protected:
  // Takes the wrapped stream's position as the start; reads and writes nothing. zlib's state is
  // zeroed and allocates through the programs' allocator; initialising it is the derived
  // stream's.
  explicit TCustomZStream(TStream& stream);

  // Calls the progress handler, if there is one, with this stream as Sender.
  virtual void NotifyProgress();

  TStream& Stream() { return stream_; }
  z_stream& ZState() { return z_; }
  // The block buffer: compressed data on their way to or from the wrapped stream.
  unsigned char* Buffer() const { return buffer_.data(); }

  // Remembers where this stream's own transfer has left the wrapped stream.
  void NoteStreamPosition() { stream_pos_ = stream_.Position(); }
  // Moves the wrapped stream back to where this stream left it, if something moved it.
  void RestoreStreamPosition();
  // Moves the wrapped stream back to where this stream started.
  void RewindStream();

 private:
  TStream& stream_;  // not owned
  const std::int64_t stream_start_pos_;
  std::int64_t stream_pos_;
  z_stream z_{};
  MemBlock buffer_;
  TNotifyEvent on_progress_;
};

}  // namespace zx
