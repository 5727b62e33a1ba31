#include "common/file_stream.h"

#include "common/exceptions.h"

namespace zx {
namespace {

platform::SeekFrom ToPlatform(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      return platform::SeekFrom::kBeginning;
    case TSeekOrigin::soCurrent:
      return platform::SeekFrom::kCurrent;
    case TSeekOrigin::soEnd:
      break;
  }
  return platform::SeekFrom::kEnd;
}

// What the user reads for the system's `error` at `file_name`: `what` ("Cannot open file"),
// the full path in quotes and the system's text. The one place where a file's system error
// becomes text.
String FileFailureText(const Char* what, const String& file_name, platform::ErrorCode error) {
  String text = what;
  text += ZX_T(" \"");
  text += platform::FullPath(file_name);
  text += ZX_T("\". ");
  text += platform::SystemErrorText(error);
  return text;
}

[[noreturn]] void RaiseOpenFailure(const String& file_name, FileMode mode,
                                   platform::ErrorCode error) {
  if (mode == FileMode::kCreate) {
    throw EFCreateError(FileFailureText(ZX_T("Cannot create file"), file_name, error));
  }
  throw EFOpenError(FileFailureText(ZX_T("Cannot open file"), file_name, error));
}

platform::FileHandle OpenOrRaise(const String& file_name, FileMode mode,
                                 const THandleStream* permissions_of) {
  platform::FileHandle handle = platform::kNoHandle;
  const platform::ErrorCode error = platform::OpenFile(
      file_name,
      mode == FileMode::kCreate ? platform::OpenMode::kCreate : platform::OpenMode::kRead,
      permissions_of != nullptr ? permissions_of->Handle() : platform::kNoHandle, &handle);
  if (error != platform::kSuccess) RaiseOpenFailure(file_name, mode, error);
  return handle;
}

// A half-made file that could not be removed is the user's to delete: say so where the escape
// path speaks, since the failure line is the run's own failure.
void TellLeftBehind(const String& file_name, platform::ErrorCode error) noexcept {
  try {
    platform::WriteStandardError(FileFailureText(ZX_T("Cannot remove file"), file_name, error));
  } catch (...) {
    // Out of memory for the text: nothing more can be said.
  }
}

}  // namespace

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
  std::int32_t got = 0;
  const platform::ErrorCode error = platform::ReadFile(handle_, buffer, count, &got);
  last_read_failed_ = error != platform::kSuccess;
  if (last_read_failed_) {
    position_ = -1;  // the system may have moved the position before failing
    return 0;
  }
  if (position_ >= 0) position_ += got;
  return got;
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
  std::int32_t written = 0;
  platform::WriteFile(handle_, buffer, count, &written);
  if (written <= 0) {
    position_ = -1;
  } else if (position_ >= 0) {
    position_ += written;
  }
  return written;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent && position_ >= 0) return position_;
  platform::SeekFile(handle_, offset, ToPlatform(origin), &position_);
  return position_;
}

std::int64_t THandleStream::MeasureOrRaise() {
  // The stamp comes first: a write between it and the size shows as a changed stamp at the end.
  if (platform::StampFile(handle_, &stamp_) != platform::kSuccess) {
    throw EReadError(ZX_T("Stream read error"));
  }
  return SizeOrRaise();
}

void THandleStream::ConfirmEnd() {
  TStream::ConfirmEnd();
  // Stamped after the last read, so that a write that came after that read shows too.
  platform::FileStamp now;
  if (platform::StampFile(handle_, &now) != platform::kSuccess || now != stamp_) {
    throw EReadError(ZX_T("Stream read error"));
  }
}

platform::FileHandle THandleStream::TakeHandle() {
  const platform::FileHandle handle = handle_;
  handle_ = platform::kNoHandle;
  position_ = -1;
  return handle;
}

TFileStream::TFileStream(const String& file_name, FileMode mode,
                         const THandleStream* permissions_of)
    : TFileStream(String(file_name), mode, permissions_of, NameCopied{}) {}

// The name is copied before the file is opened, so that no failure can come between opening
// the file and owning it.
TFileStream::TFileStream(String&& file_name, FileMode mode, const THandleStream* permissions_of,
                         NameCopied)
    : THandleStream(OpenOrRaise(file_name, mode, permissions_of)),
      file_name_(std::move(file_name)),
      kept_(mode != FileMode::kCreate) {}

TFileStream::~TFileStream() {
  const platform::ErrorCode removal = RemoveUnkept();
  platform::CloseFile(TakeHandle());
  if (removal != platform::kSuccess) TellLeftBehind(file_name_, removal);
}

platform::ErrorCode TFileStream::RemoveUnkept() noexcept {
  if (kept_) return platform::kSuccess;
  if (Handle() != platform::kNoHandle) return platform::RemoveHeldFile(Handle());
  // Closed by Close, which failed: the handle is gone, the record of the file is not.
  if (identified_) return platform::RemoveClosedFile(file_name_, identity_);
  return platform::kSuccess;
}

void TFileStream::Close() {
  identified_ = platform::IdentifyFile(Handle(), &identity_) == platform::kSuccess;
  if (platform::CloseFile(TakeHandle()) != platform::kSuccess) {
    throw EWriteError(ZX_T("Stream write error"));
  }
}

}  // namespace zx
