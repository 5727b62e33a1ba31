// Streams over operating-system files.
#pragma once

#include <cstdint>

#include "common/platform/platform.h"
#include "common/stream.h"
#include "common/text.h"

namespace zx {

// A stream over an open handle. Read and Write report failure only by their count, never by
// raising: callers that need the whole transfer use ReadBuffer and WriteBuffer.
class THandleStream : public TStream {
 public:
  explicit THandleStream(platform::FileHandle handle) : handle_(handle) {}

  // One read of the file: `count` bytes as a rule, fewer near the end, 0 at the end or on
  // failure (LastReadFailed tells the two apart).
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // One write: the count the system took, 0 on failure.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // The new position, or -1 (position unchanged). Beyond the end is no failure.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  bool LastReadFailed() const override { return last_read_failed_; }

  // SizeOrRaise, for a file that is to be read once up to that size: the file's stamp (its
  // size and last write, as the system records them) is noted at the same moment, for
  // ConfirmEnd.
  std::int64_t MeasureOrRaise();
  // After reading up to the size MeasureOrRaise found: the file must end there (one more read
  // gives nothing) and still bear the stamp noted then; otherwise EReadError "Stream read
  // error". Without it, a file that grew or that a program taking no lock rewrote meanwhile,
  // or one whose size the system tells short (most files of /proc, /dev/zero), would pass for
  // read whole.
  void ConfirmEnd() override;

  platform::FileHandle Handle() const { return handle_; }

 protected:
  // Hands the handle over to be closed; the stream has none afterwards.
  platform::FileHandle TakeHandle();

 private:
  platform::FileHandle handle_;
  bool last_read_failed_ = false;
  // Where this stream's own transfers and seeks have left the file, so that asking for the
  // position costs no system call (the zlib streams ask before every read and after every
  // block); -1 while unknown: at first, and after a failure whose effect on it is unsure.
  std::int64_t position_ = -1;
  platform::FileStamp stamp_;  // noted by MeasureOrRaise
};

// How a file stream takes its file. Either way it is held without sharing until release.
enum class FileMode {
  kOpenRead,  // an existing file, for reading
  kCreate,    // created, or emptied once held, for reading and writing (a FIFO for writing)
};

// A named file, held without sharing from opening to release.
//
// A file it created removes itself at release unless the run has kept it (Keep, after the
// run's last step succeeded): a run that fails anywhere, or is left by any path nobody thought
// of, leaves no half-made file. Removal empties the file first, so that another name of it
// keeps nothing either, and touches only what is still this file.
class TFileStream : public THandleStream {
 public:
  // Raises EFOpenError (kOpenRead) or EFCreateError (kCreate) with the full path and the
  // system's reason; after a failure nothing is left open and an existing file is unchanged.
  // A created file is readable by no more users than `permissions_of`, the run's input, where
  // the system keeps such permissions (platform::OpenFile).
  TFileStream(const String& file_name, FileMode mode,
              const THandleStream* permissions_of = nullptr);
  // Removes a created file that was not kept, then closes the file if it is still open; a
  // failure to close is of no use any more here. A removal that fails is told on standard
  // error, since the half-made file it leaves is the user's to delete.
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const String& FileName() const { return file_name_; }

  // Closes the file now: the release that can fail. Some file systems report a failed write
  // only when the file is closed, so for a written file a failure here is a failed write:
  // raises EWriteError. Either way the stream has no file afterwards.
  void Close();
  // The run is done with a created file and it stays. Called after the last step that could
  // fail, the explicit Close included.
  void Keep() { kept_ = true; }

 private:
  struct NameCopied {};
  TFileStream(String&& file_name, FileMode mode, const THandleStream* permissions_of, NameCopied);
  platform::ErrorCode RemoveUnkept() noexcept;

  String file_name_;
  bool kept_;  // a file opened for reading is never removed
  bool identified_ = false;
  platform::FileIdentity identity_;  // of the file Close closed: only that file is removed
};

}  // namespace zx
