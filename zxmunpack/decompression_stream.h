// The read-only stream that decodes the zlib stream of a packed document.
#pragma once

#include <cstdint>

#include "common/zstream.h"

namespace zx {

// Decodes one zlib stream (window 15) read from a source in blocks of 65,536 bytes, with a
// progress notification after each block is read and before any of it is decoded. It can
// measure itself (Size decodes to the end and rewinds) and rewind to its start; it cannot go
// back anywhere else.
class TZDecompressionStream final : public TCustomZStream {
 public:
  static constexpr std::int32_t kScratchSize = 8192;

  // Takes the source's position as the start of the zlib stream; reads nothing.
  explicit TZDecompressionStream(TStream& source, int window_bits = 15);
  ~TZDecompressionStream() override;

  // Decodes up to `count` bytes. Fewer than `count` only once the zlib stream has ended.
  // Raises EZDecompressionError "data error" for damaged data and for a source that ends
  // before the zlib stream does, "need dictionary" for a stream that wants a preset
  // dictionary, and EReadError when reading the source fails.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // After reads of exactly the length that was measured: confirms that the zlib stream ends
  // there and that its check value holds, reading what is left of it without a notification.
  // Raises EZDecompressionError "data error" when plain bytes follow, when the source ends first
  // or when the check value does not hold, and EReadError when reading the source fails. The
  // source may have changed since it was measured (another program rewrote it), and only the
  // end of the stream tells.
  void ConfirmEnd() override;
  // Always fails: a decompressing stream cannot be written.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // From the beginning: 0 rewinds, beyond the position skips forward. From the current
  // position: 0 or forward. From the end: only 0, which decodes to the end. The result is the
  // position after the seek: the count of bytes decoded since the start, in 64 bits.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  int Check(int code);
  // Read's decoding; a block read from the source is notified only when `notify` is set.
  std::int32_t Decode(void* buffer, std::int32_t count, bool notify);
  void Rewind();
  void Skip(std::int64_t count);
  void DecodeToEnd();

  std::uint64_t decoded_ = 0;
  bool ended_ = false;  // zlib has reported the end of the stream since the last rewind
};

}  // namespace zx
