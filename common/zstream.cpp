#include "common/zstream.h"

#include "common/exceptions.h"

namespace zx {
namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return TryGetMem(static_cast<std::size_t>(items) * size);
}
void ZFree(voidpf, voidpf block) { FreeMem(block); }

constexpr int kZLevels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION,
                            Z_BEST_COMPRESSION};

}  // namespace

String ZLibMessage(int code) {
  static const Char* const kTexts[] = {
      ZX_T("need dictionary"), ZX_T("stream end"),   ZX_T(""),
      ZX_T("file error"),      ZX_T("stream error"), ZX_T("data error"),
      ZX_T("insufficient memory"), ZX_T("buffer error"), ZX_T("incompatible version"),
      ZX_T("")};
  const int index = 2 - code;
  if (index < 0 || index >= 10) return String();
  return kTexts[index];
}

TCustomZStream::TCustomZStream(TStream& stream)
    : stream_(stream),
      stream_start_pos_(stream.Position()),
      stream_pos_(stream_start_pos_),
      buffer_(kBufferSize) {
  z_.zalloc = ZAlloc;
  z_.zfree = ZFree;
  z_.opaque = Z_NULL;
}

void TCustomZStream::NotifyProgress() {
  if (on_progress_ != nullptr) on_progress_(this);
}

void TCustomZStream::RestoreStreamPosition() {
  if (stream_.Position() != stream_pos_) stream_.SetPosition(stream_pos_);
}

TZCompressionStream::TZCompressionStream(TCompressionLevel level, TStream& dest)
    : TZCompressionStream(dest, kZLevels[static_cast<int>(level)], 15) {}

TZCompressionStream::TZCompressionStream(TStream& dest, int zlib_level, int window_bits)
    : TCustomZStream(dest) {
  z_.next_out = buffer_.data();
  z_.avail_out = kBufferSize;
  Check(deflateInit2(&z_, zlib_level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
}

TZCompressionStream::~TZCompressionStream() { deflateEnd(&z_); }

// zlib reports its own allocation failures as Z_MEM_ERROR; they all come from our allocator,
// so they are exhausted memory, not a zlib fault.
int TZCompressionStream::Check(int code) {
  if (code >= 0) return code;
  if (code == Z_MEM_ERROR) throw EOutOfMemory();
  throw EZCompressionError(ZLibMessage(code));
}

void TZCompressionStream::WriteFullBuffer() {
  stream_.WriteBuffer(buffer_.data(), kBufferSize);
  z_.next_out = buffer_.data();
  z_.avail_out = kBufferSize;
}

std::int32_t TZCompressionStream::Write(const void* buffer, std::int32_t count) {
  z_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  z_.avail_in = static_cast<uInt>(count);
  RestoreStreamPosition();
  while (z_.avail_in != 0) {
    const uInt before = z_.avail_in;
    Check(deflate(&z_, Z_NO_FLUSH));
    taken_in_ += before - z_.avail_in;
    if (z_.avail_out == 0) {
      WriteFullBuffer();
      stream_pos_ = stream_.Position();
      NotifyProgress();
    }
  }
  return count;
}

std::int32_t TZCompressionStream::Read(void*, std::int32_t) {
  throw EZCompressionError(ZX_T("Invalid ZStream operation!"));
}

std::int64_t TZCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::soCurrent) {
    throw EZCompressionError(ZX_T("Invalid ZStream operation!"));
  }
  return static_cast<std::int64_t>(taken_in_);
}

void TZCompressionStream::Finish() {
  z_.next_in = Z_NULL;
  z_.avail_in = 0;
  RestoreStreamPosition();
  while (Check(deflate(&z_, Z_FINISH)) != Z_STREAM_END) {
    stream_.WriteBuffer(buffer_.data(), kBufferSize - static_cast<std::int32_t>(z_.avail_out));
    z_.next_out = buffer_.data();
    z_.avail_out = kBufferSize;
  }
  if (z_.avail_out < kBufferSize) {
    stream_.WriteBuffer(buffer_.data(), kBufferSize - static_cast<std::int32_t>(z_.avail_out));
  }
}

}  // namespace zx
