/*
 * Builds TStream's derived operations on its three primitives, Read, Write and Seek: the size by
 * seeking, exact reads and writes that raise on a shortfall, a check that nothing lies past the
 * end, and a chunked copy that rests on the exact transfers, so either stream's failure passes
 * through as theirs.
 */
#include "common/stream.h"

#include <algorithm>

#include "common/exceptions.h"
#include "common/memory.h"

namespace zx {

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  // The position is restored even when the seek to the end failed and `size` is -1.
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) {
    throw EReadError(ZX_T("Stream read error"));
  }
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::int32_t done = Write(bytes, count);
  // A negative first result counts as nothing taken, so the loop retries the whole count once.
  if (done < 0) done = 0;
  while (done < count) {
    const std::int32_t written = Write(bytes + done, count - done);
    if (written <= 0) throw EWriteError(ZX_T("Stream write error"));
    done += written;
  }
}

std::int64_t TStream::SizeOrRaise() {
  const std::int64_t size = Size();
  if (size < 0) throw EReadError(ZX_T("Stream read error"));
  return size;
}

void TStream::ConfirmEnd() {
  // Room for one byte: any byte read here lies beyond what the caller counted on.
  unsigned char beyond = 0;
  // A zero-byte read must also not be a failed read, or a read error would pass for the end.
  if (Read(&beyond, 1) != 0 || LastReadFailed()) throw EReadError(ZX_T("Stream read error"));
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) {
    source.SetPosition(0);
    // A source whose size cannot be found (it cannot seek) cannot be copied whole.
    count = source.SizeOrRaise();
  }
  const std::int64_t result = count;
  // An empty source returns 0 without allocating a chunk.
  if (count == 0) return result;
  // The chunk is only as large as needed: copying 100 bytes allocates 100, not 61440.
  MemBlock chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
  while (count != 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, kCopyChunk));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return result;
}

}  // namespace zx
