// Streams over operating-system files.
#pragma once

#include <cstdint>
#include <memory>

#include "common/platform/platform.h"
#include "common/stream.h"
#include "common/text.h"

namespace zx {

// A stream over an open handle. Read and Write report failure only by their count, never by
// raising: callers that need the whole transfer use ReadBuffer and WriteBuffer.
class THandleStream : public TStream {
 public:
  explicit THandleStream(platform::FileHandle handle) : handle_(handle) {}

  // One read: `count` bytes as a rule, fewer near the end, 0 at the end or on failure.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // One write: the count the system took, 0 on failure.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // The new position, or -1 (position unchanged). Beyond the end is no failure.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  bool LastReadFailed() const override { return last_read_failed_; }

  platform::FileHandle Handle() const { return handle_; }

 private:
  platform::FileHandle handle_;
  bool last_read_failed_ = false;
  // Where this stream's own transfers and seeks have left the file, so that asking for the
  // position costs no system call (the zlib streams ask before every read and after every
  // block); -1 while unknown: at first, and after a failure whose effect on it is unsure.
  std::int64_t position_ = -1;
};

enum : std::uint16_t {
  fmOpenRead = 0x0000,  // an existing file for reading, held exclusively
  fmCreate = 0xFF00,    // created or emptied, for reading and writing, held exclusively
};

// A named file, held without sharing from opening to release.
class TFileStream : public THandleStream {
 public:
  // Raises EFOpenError (fmOpenRead) or EFCreateError (fmCreate) with the full path and the
  // system's reason; after a failure nothing is left open and an existing file is unchanged.
  TFileStream(const String& file_name, std::uint16_t mode);
  // Closes the file; a failure to close is ignored.
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const String& FileName() const { return file_name_; }

  // For a run that failed after creating this file: removes it while it is still held, so that
  // no half-made file is left behind. Touches nothing that is no longer this file.
  void Discard();

 private:
  struct NameCopied {};
  TFileStream(String&& file_name, std::uint16_t mode, NameCopied);

  String file_name_;
};

}  // namespace zx
