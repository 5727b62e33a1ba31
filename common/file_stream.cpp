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

platform::FileHandle OpenOrRaise(const String& file_name, std::uint16_t mode) {
  const bool create = mode == fmCreate;
  platform::ErrorCode error = 0;
  const platform::FileHandle handle = platform::OpenFile(
      file_name, create ? platform::OpenMode::kCreate : platform::OpenMode::kRead, &error);
  if (handle != platform::kNoHandle) return handle;
  // The full path is formed first and must leave `error` as the failed open set it.
  String message = create ? ZX_T("Cannot create file \"") : ZX_T("Cannot open file \"");
  message += platform::FullPath(file_name);
  message += ZX_T("\". ");
  message += platform::SystemErrorText(error);
  if (create) throw EFCreateError(std::move(message));
  throw EFOpenError(std::move(message));
}

}  // namespace

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
  bool failed = false;
  const std::int32_t got = platform::ReadFile(handle_, buffer, count, &failed);
  last_read_failed_ = failed;
  if (failed) {
    position_ = -1;  // some bytes may have been read before the failure
    return 0;
  }
  if (position_ >= 0) position_ += got;
  return got;
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
  const std::int32_t written = platform::WriteFile(handle_, buffer, count);
  if (written <= 0) {
    position_ = -1;
  } else if (position_ >= 0) {
    position_ += written;
  }
  return written;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent && position_ >= 0) return position_;
  position_ = platform::SeekFile(handle_, offset, ToPlatform(origin));
  return position_;
}

TFileStream::TFileStream(const String& file_name, std::uint16_t mode)
    : TFileStream(String(file_name), mode, NameCopied{}) {}

// The name is copied before the file is opened, so that no failure can come between opening
// the file and owning it.
TFileStream::TFileStream(String&& file_name, std::uint16_t mode, NameCopied)
    : THandleStream(OpenOrRaise(file_name, mode)), file_name_(std::move(file_name)) {}

TFileStream::~TFileStream() { platform::CloseFile(Handle()); }

void TFileStream::Discard() { platform::RemoveHeldFile(Handle(), file_name_); }

}  // namespace zx

