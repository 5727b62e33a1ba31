// Fuzzes the decompressing stream with arbitrary packed documents, through the steps of the
// unpacking run: the silent measuring pass (Size), the rewind, and the copy into a plain
// document (CopyFrom with count 0, which measures again and then copies).
//
// The input is the whole packed document: four header bytes, then the zlib stream. zlib's own
// one-shot decoding of the bytes after the header is the oracle: the stream must deliver
// exactly the bytes zlib decodes, measure exactly their count, and fail with
// EZDecompressionError "data error" (damaged or cut short) or "need dictionary" exactly where
// zlib cannot decode to the end, before a single byte reaches the plain document. Any other
// failure, exception or count aborts.
//
// The header bytes are never read by the unpacker, so they steer the harness instead: how many
// bytes the source hands out per read (a file gives whole blocks; a short read must be no
// failure either), and the skip and read sizes of a final pass over the seek table.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "common/exceptions.h"
#include "common/packed_document.h"
#include "common/stream.h"
#include "zxmunpack/decompression_stream.h"

namespace {

using zx::TSeekOrigin;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzzer: %s\n", what);
  std::abort();
}

void Expect(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// The packed document in memory. Hands out at most `chunk` bytes per read.
class MemorySource final : public zx::TStream {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::int32_t chunk)
      : data_(data), size_(static_cast<std::int64_t>(size)), chunk_(chunk) {}

  std::int32_t Read(void* buffer, std::int32_t count) override {
    Expect(count >= 0, "negative read count");
    if (position_ >= size_) return 0;
    const auto n =
        static_cast<std::int32_t>(std::min<std::int64_t>({count, chunk_, size_ - position_}));
    std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    ++reads_;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { Fail("the source was written"); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? position_
                                                                 : size_;
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }

  long reads() const { return reads_; }

 private:
  const std::uint8_t* data_;
  std::int64_t size_;
  std::int32_t chunk_;
  std::int64_t position_ = 0;
  long reads_ = 0;
};

// The plain document: compares every byte written with what zlib decoded, keeping none.
class CheckingSink final : public zx::TStream {
 public:
  explicit CheckingSink(const std::vector<std::uint8_t>& expected) : expected_(expected) {}

  std::int32_t Read(void*, std::int32_t) override { Fail("the plain document was read"); }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    Expect(count >= 0, "negative write count");
    Expect(written_ + static_cast<std::size_t>(count) <= expected_.size(),
           "more bytes copied than zlib decodes");
    Expect(count == 0 || std::memcmp(buffer, expected_.data() + written_, count) == 0,
           "copied bytes differ from zlib's");
    written_ += static_cast<std::size_t>(count);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    Expect(offset == 0 && origin == TSeekOrigin::soCurrent, "the plain document was moved");
    return static_cast<std::int64_t>(written_);
  }

  std::size_t written() const { return written_; }

 private:
  const std::vector<std::uint8_t>& expected_;
  std::size_t written_ = 0;
};

enum class Verdict { kComplete, kDamaged, kNeedsDictionary, kTooLarge };

struct Reference {
  Verdict verdict = Verdict::kDamaged;
  std::vector<std::uint8_t> plain;
  std::size_t consumed = 0;  // bytes of the zlib stream, when complete
};

// zlib decoding everything at once, with its own allocator.
Reference Decode(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 256u << 20;
  Reference ref;
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) Fail("inflateInit2");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (ref.plain.size() >= kLimit) {
      ref.verdict = Verdict::kTooLarge;
      break;
    }
    const std::size_t have = ref.plain.size();
    ref.plain.resize(have + 65536);
    z.next_out = ref.plain.data() + have;
    z.avail_out = 65536;
    const int result = inflate(&z, Z_NO_FLUSH);
    ref.plain.resize(have + 65536 - z.avail_out);
    if (result == Z_STREAM_END) {
      ref.verdict = Verdict::kComplete;
      ref.consumed = size - z.avail_in;
      break;
    }
    if (result == Z_NEED_DICT) {
      ref.verdict = Verdict::kNeedsDictionary;
      break;
    }
    if (result == Z_DATA_ERROR || result == Z_BUF_ERROR) break;  // damaged, or cut short
    if (result != Z_OK) Fail("unexpected zlib result in the reference");
    if (z.avail_out != 0 && z.avail_in == 0) break;  // cut short
  }
  inflateEnd(&z);
  return ref;
}

// Progress notifications: counted, and Position is read inside each as the progress line does.
long notifications = 0;
std::int64_t last_position = 0;
std::int64_t position_limit = 0;

void OnProgress(zx::TObject* sender) {
  auto* stream = dynamic_cast<zx::TZDecompressionStream*>(sender);
  Expect(stream != nullptr, "notification from another sender");
  const std::int64_t position = stream->Position();
  // Only a rewind (a new pass) goes back, and a pass's first block finds nothing decoded yet.
  Expect(position >= last_position || position == 0, "position went back within a pass");
  Expect(position <= position_limit, "position beyond the decoded length");
  last_position = position;
  ++notifications;
}

void ExpectFailure(const zx::Exception& failure, const std::type_info& type, const char* message,
                   const char* what) {
  if (typeid(failure) != type || failure.Message() != message) {
    std::fprintf(stderr, "decompress_fuzzer: %s: got %s: %s\n", what, failure.ClassName(),
                 failure.Message().c_str());
    std::abort();
  }
}

// A final pass over the seek table: skip, then read in odd sizes, then the refused moves.
void SeekPass(zx::TZDecompressionStream& z, const Reference& ref, std::int64_t skip,
              std::int32_t read_size) {
  const auto size = static_cast<std::int64_t>(ref.plain.size());
  z.SetPosition(0);
  Expect(z.Position() == 0, "rewind did not reach 0");
  if (skip > size) {
    try {
      z.Seek(skip, TSeekOrigin::soCurrent);
      Fail("a skip beyond the end succeeded");
    } catch (const zx::Exception& failure) {
      ExpectFailure(failure, typeid(zx::EReadError), "Stream read error", "skip beyond the end");
    }
    Expect(z.Position() == size, "a skip beyond the end did not stop at the end");
  } else {
    Expect(z.Seek(skip, TSeekOrigin::soCurrent) == skip, "skip result");
    Expect(z.Seek(skip, TSeekOrigin::soBeginning) == skip, "seek to the current position");
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(read_size));
  std::int64_t position = z.Position();
  for (int i = 0; i < 64; ++i) {
    const std::int32_t got = z.Read(buffer.data(), read_size);
    const std::int64_t expected = std::min<std::int64_t>(read_size, size - position);
    Expect(got == expected, "read count after a skip");
    Expect(std::memcmp(buffer.data(), ref.plain.data() + position, got) == 0,
           "bytes after a skip differ from zlib's");
    position += got;
    Expect(z.Position() == position, "position after a read");
    if (got == 0) break;
  }
  const struct {
    std::int64_t offset;
    TSeekOrigin origin;
  } refused[] = {{-1, TSeekOrigin::soCurrent}, {1, TSeekOrigin::soEnd}, {-1, TSeekOrigin::soEnd}};
  for (const auto& seek : refused) {
    try {
      z.Seek(seek.offset, seek.origin);
      Fail("a refused seek succeeded");
    } catch (const zx::Exception& failure) {
      ExpectFailure(failure, typeid(zx::EZDecompressionError), "Invalid ZStream operation!",
                    "refused seek");
    }
  }
  try {
    z.Write(buffer.data(), 0);
    Fail("a write succeeded");
  } catch (const zx::Exception& failure) {
    ExpectFailure(failure, typeid(zx::EZDecompressionError), "Invalid ZStream operation!", "write");
  }
  Expect(z.Position() == position, "a refused operation moved the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t header = static_cast<std::size_t>(zx::kZStreamOffset);
  std::uint8_t h[4] = {};
  std::memcpy(h, data, std::min(size, header));
  // Header byte 0: a source that hands out whole blocks, or one that reads short.
  const std::int32_t chunk = (h[0] & 0x80) != 0 ? 1 + (h[0] & 0x7F) * 97 : INT32_MAX;
  const std::int64_t skip = std::int64_t{h[1]} * 293;
  const std::int32_t read_size = 1 + (h[2] << 8 | h[3]);

  const std::size_t stream_bytes = size > header ? size - header : 0;
  const Reference ref = Decode(data + header, stream_bytes);
  if (ref.verdict == Verdict::kTooLarge) return -1;  // not worth the memory; keep it out
  const auto plain_size = static_cast<std::int64_t>(ref.plain.size());

  MemorySource source(data, size, chunk);
  CheckingSink sink(ref.plain);
  notifications = 0;
  last_position = 0;
  position_limit = ref.verdict == Verdict::kComplete ? plain_size : INT64_MAX;
  try {
    source.Seek(zx::kZStreamOffset, TSeekOrigin::soBeginning);
    zx::TZDecompressionStream z(source);
    z.SetOnProgress(OnProgress);

    // Pass 1: the silent measuring (here with a counting handler).
    const std::int64_t measured = z.Size();
    Expect(ref.verdict == Verdict::kComplete, "a stream zlib cannot decode was measured");
    Expect(measured == plain_size, "measured size differs from zlib's");
    Expect(z.Position() == 0 && source.Position() == zx::kZStreamOffset,
           "Size did not leave the stream rewound");
    // One notification per block of the zlib stream read, and one more for the re-read of the
    // bytes that follow it, if any, by the read after the end. Decoding to the end stops at the
    // first read that gives nothing: when the end itself came in such a read (nothing decoded
    // yet, or a whole number of scratch chunks), there is no read after the end.
    const std::int64_t block = std::min<std::int32_t>(chunk, zx::TCustomZStream::kBufferSize);
    const auto consumed = static_cast<std::int64_t>(ref.consumed);
    const long blocks = static_cast<long>((consumed + block - 1) / block);
    if (static_cast<std::int64_t>(stream_bytes) == consumed) {
      Expect(notifications == blocks, "notifications of the measuring pass");
    } else if (plain_size % zx::TZDecompressionStream::kScratchSize != 0) {
      Expect(notifications == blocks + 1, "notifications of the measuring pass, bytes after");
    } else {
      Expect(notifications == blocks || notifications == blocks + 1,
             "notifications of the measuring pass, bytes after a whole number of chunks");
    }

    // The copy: count 0 rewinds and measures again, then copies (passes 2 and 3).
    notifications = 0;
    last_position = 0;
    z.SetPosition(0);
    const std::int64_t copied = sink.CopyFrom(z, 0);
    Expect(copied == plain_size, "CopyFrom's count differs from the measured size");
    Expect(sink.written() == ref.plain.size(), "bytes copied differ from the measured size");
    Expect(z.Position() == plain_size, "position after the copy");
    std::uint8_t byte;
    Expect(z.Read(&byte, 1) == 0, "a read after the end gave bytes");
    Expect(z.Read(&byte, 0) == 0, "a read of 0 bytes gave bytes");

    SeekPass(z, ref, skip, read_size);
  } catch (const zx::Exception& failure) {
    // A failure belongs to pass 1: nothing may have reached the plain document.
    Expect(sink.written() == 0, "a failure after bytes reached the plain document");
    switch (ref.verdict) {
      case Verdict::kDamaged:
        ExpectFailure(failure, typeid(zx::EZDecompressionError), "data error", "damaged stream");
        break;
      case Verdict::kNeedsDictionary:
        ExpectFailure(failure, typeid(zx::EZDecompressionError), "need dictionary",
                      "dictionary stream");
        break;
      default:
        ExpectFailure(failure, typeid(void), "", "a stream that zlib decodes");
    }
  } catch (...) {
    Fail("a failure outside the system's failure classes");
  }
  return 0;
}
