// The write-only stream that encodes a plain document into the zlib stream of a packed one.
#pragma once

#include <cstdint>

#include "common/zstream.h"

namespace zx {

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
  // Writes the first `count` bytes of the block buffer and makes all of it free again.
  void WriteBlock(std::int32_t count);

  std::uint64_t taken_in_ = 0;
};

}  // namespace zx
