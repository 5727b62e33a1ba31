/*
 * Compresses bytes written to it into a single zlib deflate stream and writes the output to a
 * destination stream, one fixed-size buffer at a time. Write feeds input to deflate and empties
 * the buffer whenever it fills. Finish flushes the rest of the stream. Seek only reports how many
 * input bytes have been taken so far.
 */
#include "zxmpack/compression_stream.h"

#include "common/exceptions.h"

namespace zx {
namespace {

// Indexed by TCompressionLevel's underlying value, so the order here must match the enum order
// clNone, clFastest, clDefault, clMax.
constexpr int kZLevels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION,
                            Z_BEST_COMPRESSION};

}  // namespace

TZCompressionStream::TZCompressionStream(TCompressionLevel level, TStream& dest)
    : TZCompressionStream(dest, kZLevels[static_cast<int>(level)], 15) {}

TZCompressionStream::TZCompressionStream(TStream& dest, int zlib_level, int window_bits)
    : TCustomZStream(dest) {
  ZState().next_out = Buffer();
  ZState().avail_out = kBufferSize;
  Check(deflateInit2(&ZState(), zlib_level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
}

TZCompressionStream::~TZCompressionStream() { deflateEnd(&ZState()); }

// zlib reports its own allocation failures as Z_MEM_ERROR; they all come from our allocator,
// so they are exhausted memory, not a zlib fault.
int TZCompressionStream::Check(int code) {
  // Non-negative codes, such as Z_OK and Z_STREAM_END, are returned so that Finish can loop on
  // them.
  if (code >= 0) return code;
  if (code == Z_MEM_ERROR) throw EOutOfMemory();
  throw EZCompressionError(ZLibMessage(code));
}

void TZCompressionStream::WriteBlock(std::int32_t count) {
  Stream().WriteBuffer(Buffer(), count);
  ZState().next_out = Buffer();
  ZState().avail_out = kBufferSize;
}

std::int32_t TZCompressionStream::Write(const void* buffer, std::int32_t count) {
  z_stream& z = ZState();
  z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  z.avail_in = static_cast<uInt>(count);
  RestoreStreamPosition();
  while (z.avail_in != 0) {
    const uInt before = z.avail_in;
    Check(deflate(&z, Z_NO_FLUSH));
    // Counts the input bytes deflate consumed, which Seek reports, rather than the compressed
    // bytes produced.
    taken_in_ += before - z.avail_in;
    if (z.avail_out == 0) {
      WriteBlock(kBufferSize);
      NoteStreamPosition();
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
  z_stream& z = ZState();
  z.next_in = Z_NULL;
  z.avail_in = 0;
  RestoreStreamPosition();
  // Z_FINISH returns Z_OK while output remains, so each round writes the filled part of the
  // buffer.
  while (Check(deflate(&z, Z_FINISH)) != Z_STREAM_END) {
    WriteBlock(kBufferSize - static_cast<std::int32_t>(z.avail_out));
  }
  // Skips the write when the last round left the buffer empty.
  if (z.avail_out < kBufferSize) WriteBlock(kBufferSize - static_cast<std::int32_t>(z.avail_out));
}

}  // namespace zx
