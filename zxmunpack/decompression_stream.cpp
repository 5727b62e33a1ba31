#include "zxmunpack/decompression_stream.h"

#include "common/exceptions.h"

namespace zx {

TZDecompressionStream::TZDecompressionStream(TStream& source, int window_bits)
    : TCustomZStream(source) {
  ZState().next_in = Buffer();
  ZState().avail_in = 0;
  Check(inflateInit2(&ZState(), window_bits));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&ZState()); }

int TZDecompressionStream::Check(int code) {
  // Every allocation of zlib comes from our allocator: its Z_MEM_ERROR is exhausted memory.
  if (code == Z_MEM_ERROR) throw EOutOfMemory();
  // The stream has no dictionary to give; inflate would wait for one forever.
  if (code < 0 || code == Z_NEED_DICT) throw EZDecompressionError(ZLibMessage(code));
  return code;
}

std::int32_t TZDecompressionStream::Read(void* buffer, std::int32_t count) {
  return Decode(buffer, count, true);
}

void TZDecompressionStream::ConfirmEnd() {
  if (ended_) return;
  // Room for one byte: any byte decoded here lies beyond the length the caller counted on.
  unsigned char beyond = 0;
  if (Decode(&beyond, 1, false) != 0) throw EZDecompressionError(ZLibMessage(Z_DATA_ERROR));
}

std::int32_t TZDecompressionStream::Decode(void* buffer, std::int32_t count, bool notify) {
  z_stream& z = ZState();
  TStream& source = Stream();
  z.next_out = static_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(count);
  RestoreStreamPosition();
  int result = Z_OK;
  while (z.avail_out > 0 && result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::int32_t got = source.Read(Buffer(), kBufferSize);
      if (got == 0) {
        if (source.LastReadFailed()) throw EReadError(ZX_T("Stream read error"));
        // A source that ends inside the zlib stream holds a damaged document, not a short one.
        if (!ended_) throw EZDecompressionError(ZLibMessage(Z_DATA_ERROR));
        break;
      }
      z.avail_in = static_cast<uInt>(got);
      z.next_in = Buffer();
      NoteStreamPosition();
      if (notify) NotifyProgress();
    }
    const uInt before = z.avail_out;
    result = Check(inflate(&z, Z_NO_FLUSH));
    decoded_ += before - z.avail_out;
    if (result == Z_STREAM_END) ended_ = true;
  }
  // Bytes after the zlib stream are given back to the source, unread.
  if (result == Z_STREAM_END && z.avail_in > 0) {
    source.SetPosition(source.Position() - z.avail_in);
    NoteStreamPosition();
    z.avail_in = 0;
  }
  return count - static_cast<std::int32_t>(z.avail_out);
}

std::int32_t TZDecompressionStream::Write(const void*, std::int32_t) {
  throw EZDecompressionError(ZX_T("Invalid ZStream operation!"));
}

std::int64_t TZDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const auto position = static_cast<std::int64_t>(decoded_);
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    Rewind();
  } else if (origin == TSeekOrigin::soBeginning && offset > position) {
    Skip(offset - position);
  } else if (origin == TSeekOrigin::soCurrent && offset >= 0) {
    if (offset > 0) Skip(offset);
  } else if (origin == TSeekOrigin::soEnd && offset == 0) {
    DecodeToEnd();
  } else if (origin == TSeekOrigin::soBeginning && offset == position) {
    // Already there: nothing to skip.
  } else {
    throw EZDecompressionError(ZX_T("Invalid ZStream operation!"));
  }
  return static_cast<std::int64_t>(decoded_);
}

void TZDecompressionStream::Rewind() {
  Check(inflateReset(&ZState()));
  ZState().avail_in = 0;
  ZState().next_in = Buffer();
  RewindStream();
  decoded_ = 0;
  ended_ = false;
}

void TZDecompressionStream::Skip(std::int64_t count) {
  MemBlock scratch(kScratchSize);
  for (; count >= kScratchSize; count -= kScratchSize) ReadBuffer(scratch.data(), kScratchSize);
  if (count > 0) ReadBuffer(scratch.data(), static_cast<std::int32_t>(count));
}

void TZDecompressionStream::DecodeToEnd() {
  MemBlock scratch(kScratchSize);
  while (Read(scratch.data(), kScratchSize) > 0) {
  }
}

}  // namespace zx
