// Streams that put zlib between the programs and their files: the common base and the
// compressing stream. The decompressing stream lives with the unpacker.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "common/memory.h"
#include "common/stream.h"
#include "common/text.h"

namespace zx {

// A notification handler: called with the object that raised the event.
using TNotifyEvent = void (*)(TObject* sender);

// The message for a zlib result code, as the failure line shows it.
String ZLibMessage(int code);

class TCustomZStream : public TStream {
 public:
  static constexpr std::int32_t kBufferSize = 65536;

  TNotifyEvent OnProgress() const { return on_progress_; }
  void SetOnProgress(TNotifyEvent handler) { on_progress_ = handler; }

 protected:
  // Takes the wrapped stream's position as the start; reads and writes nothing.
  explicit TCustomZStream(TStream& stream);

  // Calls the progress handler, if there is one, with this stream as Sender.
  virtual void NotifyProgress();

  // Moves the wrapped stream back to where this stream left it, if something moved it.
  void RestoreStreamPosition();

  TStream& stream_;               // not owned
  const std::int64_t stream_start_pos_;
  std::int64_t stream_pos_;
  z_stream z_{};
  MemBlock buffer_;

 private:
  TNotifyEvent on_progress_ = nullptr;
};

enum class TCompressionLevel { clNone, clFastest, clDefault, clMax };

// A write-only stream that compresses what is written into one zlib stream on its destination.
// The destination receives whole 65,536-byte blocks while data are written, each followed by a
// progress notification; Finish writes the rest.
class TZCompressionStream final : public TCustomZStream {
 public:
  // Window bits 15, memory level 8, default strategy. Raises EOutOfMemory when zlib's working
  // memory cannot be had, EZCompressionError for any other zlib refusal.
  TZCompressionStream(TCompressionLevel level, TStream& dest);
  TZCompressionStream(TStream& dest, int zlib_level, int window_bits);
  // Ends zlib without finishing the stream: a run that needs the stream complete calls Finish.
  ~TZCompressionStream() override;

  // Compresses all of `count` bytes and returns `count`. Raises EWriteError when a full block
  // cannot be written (the stream then cannot finish: Finish fails with "buffer error").
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Always fails: a compressing stream cannot be read.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Only Seek(0, soCurrent) is allowed: the count of bytes taken in so far, in 64 bits.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Finishes the zlib stream and writes what is left to the destination, without a progress
  // notification. Called once, before release, on every path that keeps the stream's output.
  void Finish();

 private:
  int Check(int code);
  void WriteFullBuffer();

  std::uint64_t taken_in_ = 0;
};

}  // namespace zx
