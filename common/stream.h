// Byte streams: the abstract stream with its size, exact transfers and block copy.
#pragma once

#include <cstdint>

namespace zx {

// Base of every object that raises or receives a notification.
class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Reads up to `count` bytes into `buffer`; returns how many it placed there. Fewer than
  // `count` means the stream has no more (or, for a file, that the read failed: see
  // LastReadFailed). Never negative.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Writes up to `count` bytes; returns how many were taken, 0 when the write failed.
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Moves the position; returns the new one, or -1 when the stream cannot move there.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Whether the last Read that came short did so because reading failed rather than because
  // the data ended. Streams that cannot fail that way say no.
  virtual bool LastReadFailed() const { return false; }

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Found by seeking to the end and back; the position is where it was before.
  std::int64_t Size();
  // Size, for a caller that needs it: EReadError "Stream read error" when it cannot be found
  // (a stream that cannot seek).
  std::int64_t SizeOrRaise();
  // After reading as far as the caller counted on (a size found at the start): raises unless
  // the stream ends there. Here one more read must give nothing, without failing; otherwise
  // EReadError "Stream read error". A stream that knows more about its end checks that too.
  virtual void ConfirmEnd();

  // Reads exactly `count` bytes with one Read, or raises EReadError.
  void ReadBuffer(void* buffer, std::int32_t count);
  // Writes exactly `count` bytes or raises EWriteError. A first Write that takes nothing gets
  // exactly one more try; a partial write goes on while every Write takes something.
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies `count` bytes from the current position of `source` into this stream, in chunks of
  // at most kCopyChunk bytes, and returns the count. A count of 0 or less copies the whole
  // source from its start. The failures of either stream pass through unchanged; chunks
  // written before a failure stay written.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  static constexpr std::int32_t kCopyChunk = 61440;
};

}  // namespace zx
