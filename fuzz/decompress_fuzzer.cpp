// Fuzzes the decompressing stream with arbitrary packed documents, through the steps of the
// unpacking run: the silent measuring pass (Size), the rewind, the copy into a plain document
// (CopyFrom with count 0, which measures again and then copies) and the silent confirmation
// that the stream ends there.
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
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "common/packed_document.h"
#include "common/stream.h"
#include "tests/kit/bytes.h"
#include "tests/kit/failure_line.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/progress_recorder.h"
#include "tests/kit/zlib_data.h"
#include "zxmunpack/decompression_stream.h"

namespace {

using zx::TSeekOrigin;
using zx::test::Inflated;
using zx::test::MemoryStream;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzzer: %s\n", what);
  std::abort();
}

void Expect(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// The failure, compared as its failure line: exactly that class with exactly that message.
void ExpectFailure(const zx::Exception& failure, const std::string& expected, const char* what) {
  const std::string line = zx::test::FailureLine(failure);
  if (line != expected) {
    std::fprintf(stderr, "decompress_fuzzer: %s: got %s, expected %s\n", what, line.c_str(),
                 expected.c_str());
    std::abort();
  }
}

// The source is only read, and the plain document only written, without moving it: each copy
// writes where the last one ended.
void ExpectOnlyReadAndWritten(const MemoryStream& source, const MemoryStream& sink) {
  Expect(source.writes() == 0, "the source was written");
  Expect(sink.reads() == 0, "the plain document was read");
  for (const auto& [offset, origin] : sink.seek_calls()) {
    Expect(offset == 0 && origin == TSeekOrigin::soCurrent, "the plain document was moved");
  }
}

// A final pass over the seek table: skip, then read in odd sizes, then the refused moves.
void SeekPass(zx::TZDecompressionStream& z, const Inflated& ref, std::int64_t skip,
              std::int32_t read_size) {
  const auto size = static_cast<std::int64_t>(ref.plain.size());
  z.SetPosition(0);
  Expect(z.Position() == 0, "rewind did not reach 0");
  if (skip > size) {
    try {
      z.Seek(skip, TSeekOrigin::soCurrent);
      Fail("a skip beyond the end succeeded");
    } catch (const zx::Exception& failure) {
      ExpectFailure(failure, "EReadError: Stream read error", "skip beyond the end");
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
      ExpectFailure(failure, "EZDecompressionError: Invalid ZStream operation!", "refused seek");
    }
  }
  try {
    z.Write(buffer.data(), 0);
    Fail("a write succeeded");
  } catch (const zx::Exception& failure) {
    ExpectFailure(failure, "EZDecompressionError: Invalid ZStream operation!", "write");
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
  constexpr std::size_t kLimit = 256u << 20;
  const Inflated ref = zx::test::Inflate(data + header, stream_bytes, kLimit);
  if (ref.outcome == Inflated::Outcome::kTooLarge) return -1;  // not worth the memory; keep it out
  const bool complete = ref.outcome == Inflated::Outcome::kComplete;
  const auto plain_size = static_cast<std::int64_t>(ref.plain.size());

  MemoryStream source(zx::test::Bytes(data, data + size));
  source.max_read = chunk;
  MemoryStream sink;  // the plain document
  // Progress notifications: Position is read inside each, as the progress line does. Only a
  // rewind (a new pass) goes back, and a pass's first block finds nothing decoded yet.
  zx::test::ProgressRecorder progress;
  std::int64_t last_position = 0;
  const std::int64_t position_limit = complete ? plain_size : INT64_MAX;
  try {
    source.Seek(zx::kZStreamOffset, TSeekOrigin::soBeginning);
    zx::TZDecompressionStream z(source);
    progress.in_handler = [&](const zx::test::ProgressRecorder::Notification& n) {
      Expect(n.sender == &z, "notification from another sender");
      Expect(n.position >= last_position || n.position == 0, "position went back within a pass");
      Expect(n.position <= position_limit, "position beyond the decoded length");
      last_position = n.position;
    };
    progress.Hook(z);

    // Pass 1: the silent measuring (here with a recording handler).
    const std::int64_t measured = z.Size();
    Expect(complete, "a stream zlib cannot decode was measured");
    Expect(measured == plain_size, "measured size differs from zlib's");
    Expect(z.Position() == 0 && source.Position() == zx::kZStreamOffset,
           "Size did not leave the stream rewound");
    // One notification per block of the zlib stream read, and one more for the re-read of the
    // bytes that follow it, if any, by the read after the end. Decoding to the end stops at the
    // first read that gives nothing: when the end itself came in such a read (nothing decoded
    // yet, or a whole number of scratch chunks), there is no read after the end.
    const std::int64_t block = std::min<std::int32_t>(chunk, zx::TCustomZStream::kBufferSize);
    const auto consumed = static_cast<std::int64_t>(ref.consumed);
    const auto blocks = static_cast<std::size_t>((consumed + block - 1) / block);
    const std::size_t notifications = progress.size();
    if (ref.after == 0) {
      Expect(notifications == blocks, "notifications of the measuring pass");
    } else if (plain_size % zx::TZDecompressionStream::kScratchSize != 0) {
      Expect(notifications == blocks + 1, "notifications of the measuring pass, bytes after");
    } else {
      Expect(notifications == blocks || notifications == blocks + 1,
             "notifications of the measuring pass, bytes after a whole number of chunks");
    }

    // The copy: count 0 rewinds and measures again, then copies (passes 2 and 3).
    progress.Clear();
    last_position = 0;
    z.SetPosition(0);
    const std::int64_t copied = sink.CopyFrom(z, 0);
    Expect(copied == plain_size, "CopyFrom's count differs from the measured size");
    const zx::test::Bytes& written = sink.bytes();
    Expect(written.size() <= ref.plain.size(), "more bytes copied than zlib decodes");
    Expect(std::equal(written.begin(), written.end(), ref.plain.begin()),
           "copied bytes differ from zlib's");
    Expect(written.size() == ref.plain.size(), "bytes copied differ from the measured size");
    Expect(z.Position() == plain_size, "position after the copy");
    const std::size_t copy_notifications = progress.size();
    z.ConfirmEnd();
    Expect(progress.size() == copy_notifications, "the end was confirmed with a notification");
    std::uint8_t byte;
    Expect(z.Read(&byte, 1) == 0, "a read after the end gave bytes");
    Expect(z.Read(&byte, 0) == 0, "a read of 0 bytes gave bytes");

    SeekPass(z, ref, skip, read_size);
  } catch (const zx::Exception& failure) {
    // A failure belongs to pass 1: nothing may have reached the plain document.
    Expect(sink.bytes().empty(), "a failure after bytes reached the plain document");
    switch (ref.outcome) {
      case Inflated::Outcome::kDamaged:
        ExpectFailure(failure, "EZDecompressionError: data error", "damaged stream");
        break;
      case Inflated::Outcome::kNeedsDictionary:
        ExpectFailure(failure, "EZDecompressionError: need dictionary", "dictionary stream");
        break;
      default:
        ExpectFailure(failure, "no failure", "a stream that zlib decodes");
    }
  } catch (...) {
    Fail("a failure outside the system's failure classes");
  }
  ExpectOnlyReadAndWritten(source, sink);
  return 0;
}
