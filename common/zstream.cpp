/*
 * Supplies zlib's allocation hooks through the programs' allocator, the text of zlib result codes,
 * and the base stream's bookkeeping of the wrapped stream's position: the start taken once at
 * construction, and the last position this stream's own transfers left behind.
 */
#include "common/zstream.h"

#include "common/exceptions.h"

namespace zx {
namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  // The product is formed in size_t; zlib's opaque pointer is unused.
  return TryAllocate(static_cast<std::size_t>(items) * size);
}
void ZFree(voidpf, voidpf block) { Deallocate(block); }

}  // namespace

String ZLibMessage(int code) {
  static const Char* const kTexts[] = {ZX_T("need dictionary"),
                                       ZX_T("stream end"),
                                       ZX_T(""),
                                       ZX_T("file error"),
                                       ZX_T("stream error"),
                                       ZX_T("data error"),
                                       ZX_T("insufficient memory"),
                                       ZX_T("buffer error"),
                                       ZX_T("incompatible version"),
                                       ZX_T("")};
  // zlib codes run from 2 down to -6, so 2 - code maps them onto the table: Z_DATA_ERROR, -3,
  // gives index 5, "data error". Codes above 2 or below -7 give an empty string.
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
  if (on_progress_.code != nullptr) on_progress_.code(on_progress_.receiver, this);
}

void TCustomZStream::RestoreStreamPosition() {
  // An unmoved wrapped stream costs no seek.
  if (stream_.Position() != stream_pos_) stream_.SetPosition(stream_pos_);
}

void TCustomZStream::RewindStream() {
  stream_.SetPosition(stream_start_pos_);
  // The remembered position is reset too, so a later RestoreStreamPosition does not move back to a
  // spot from before the rewind.
  stream_pos_ = stream_start_pos_;
}

}  // namespace zx
