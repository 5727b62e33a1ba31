// The compressing stream, over an in-memory destination that stands after a four-byte header.
// Its output is decoded with zlib's own inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/memory.h"
#include "tests/kit/allocation.h"
#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/progress_recorder.h"
#include "tests/kit/zlib_data.h"
#include "zxmpack/compression_stream.h"

namespace zx::test {
namespace {

using Call = MemoryStream::Call;

constexpr std::int32_t kBlock = 65536;
constexpr std::size_t kHeaderSize = 4;

// What zlib has taken in each time a 65,536-byte output buffer fills, when `data` is handed to
// deflate in writes of `chunk` bytes: the Position that each notification must show.
std::vector<std::int64_t> TakenInAtFullBuffers(const Bytes& data, std::size_t chunk) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(kBlock);
  z.next_out = out.data();
  z.avail_out = kBlock;
  std::vector<std::int64_t> taken;
  for (std::size_t done = 0; done < data.size(); done += chunk) {
    z.next_in = const_cast<Bytef*>(data.data() + done);
    z.avail_in = static_cast<uInt>(std::min(chunk, data.size() - done));
    while (z.avail_in != 0) {
      EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
      if (z.avail_out == 0) {
        taken.push_back(static_cast<std::int64_t>(z.total_in));
        z.next_out = out.data();
        z.avail_out = kBlock;
      }
    }
  }
  deflateEnd(&z);
  return taken;
}

class ZStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What else the handler sees: how much the destination holds, and whether the stream is
    // finishing; and it may move the destination to its start.
    progress_.in_handler = [this](const ProgressRecorder::Notification&) {
      seen_.push_back({dest_.bytes().size(), finishing_});
      if (move_dest_when_notified_) dest_.MoveTo(0);
    };
    Reset();
  }
  // A fresh destination that holds the header and stands after it.
  void Reset() {
    progress_.Clear();
    seen_.clear();
    finishing_ = false;
    move_dest_when_notified_ = false;
    dest_ = MemoryStream();
    dest_.Write(kHeader_, sizeof kHeader_);
  }

  void Finish(TZCompressionStream& zs) {
    finishing_ = true;
    zs.Finish();
    finishing_ = false;
  }

  // The zlib stream, after the header.
  Bytes Body() const { return Bytes(dest_.bytes().begin() + kHeaderSize, dest_.bytes().end()); }

  static constexpr unsigned char kHeader_[kHeaderSize] = {0, 0, 0, 0};
  MemoryStream dest_;
  ProgressRecorder progress_;
  struct Seen {
    std::size_t dest_size;
    bool finishing;
  };
  std::vector<Seen> seen_;  // one for each notification
  bool finishing_ = false;
  bool move_dest_when_notified_ = false;
};

TEST_F(ZStreamTest, EmptyStreamIsTwelveBytesAfterTheHeader) {
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  progress_.Hook(zs);
  dest_.ForgetCalls();
  Finish(zs);
  EXPECT_EQ(dest_.bytes(), (Bytes{0, 0, 0, 0, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(dest_.write_sizes(), (std::vector<std::int32_t>{8}));
  EXPECT_TRUE(progress_.notifications().empty());
}

// Each level of the enumeration reaches zlib as its own level: FLEVEL in the stream's header.
TEST_F(ZStreamTest, LevelsReachZlib) {
  struct Case {
    TCompressionLevel level;
    unsigned char flg;
  };
  const Case cases[] = {{TCompressionLevel::clNone, 0x01},
                        {TCompressionLevel::clFastest, 0x01},
                        {TCompressionLevel::clDefault, 0x9C},
                        {TCompressionLevel::clMax, 0xDA}};
  const Bytes plain = DocumentText(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    MemoryStream dest;
    {
      TZCompressionStream zs(c.level, dest);
      zs.WriteBuffer(plain.data(), static_cast<std::int32_t>(plain.size()));
      zs.Finish();
    }
    ASSERT_GE(dest.bytes().size(), 2u);
    EXPECT_EQ(dest.bytes()[0], 0x78);
    EXPECT_EQ(dest.bytes()[1], c.flg);
    EXPECT_EQ(Inflate(dest.bytes()), plain);
    // Stored blocks (level 0) hold the plain bytes as they are; compressed ones do not.
    EXPECT_EQ(dest.bytes().size() > plain.size(), c.level == TCompressionLevel::clNone);
  }
}

// A notification follows each full block written during the writes, with the stream as
// Sender and the input zlib has taken in as Position; the release writes the rest silently.
TEST_F(ZStreamTest, NotifiesOncePerFullBlockWrittenDuringTheWrites) {
  struct Case {
    const char* what;
    Bytes plain;
    std::size_t notifications;  // at least
    std::size_t released;       // blocks written by the release, at least
  };
  const Case cases[] = {
      {"empty", {}, 0, 1},
      {"short text", DocumentText(1000), 0, 1},
      {"random, just below one block", RandomBytes(65000), 0, 1},
      // deflate holds back up to 16 KiB of input until it finishes: finishing fills a block
      // and writes the rest after it
      {"random, a block when finished", RandomBytes(65520), 0, 2},
      {"random, a block and a bit", RandomBytes(70000), 1, 1},
      {"random, several blocks", RandomBytes(300000), 3, 1},
      {"text, several blocks", DocumentText(1500000), 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    MemoryStream source(c.plain);
    std::vector<std::int32_t> writes_during_copy;
    {
      TZCompressionStream zs(TCompressionLevel::clMax, dest_);
      progress_.Hook(zs);
      dest_.ForgetCalls();
      zs.CopyFrom(source, static_cast<std::int64_t>(c.plain.size()));
      writes_during_copy = dest_.write_sizes();
      const std::size_t notified = progress_.size();
      Finish(zs);
      EXPECT_EQ(progress_.size(), notified) << "a notification while finishing";

      for (std::size_t k = 0; k < progress_.size(); ++k) {
        EXPECT_EQ(progress_.notifications()[k].sender, static_cast<TObject*>(&zs));
        EXPECT_EQ(seen_[k].dest_size, kHeaderSize + (k + 1) * kBlock);
        EXPECT_FALSE(seen_[k].finishing);
      }
    }
    const std::vector<std::int64_t> positions = progress_.Positions();
    EXPECT_GE(positions.size(), c.notifications);
    EXPECT_EQ(positions, TakenInAtFullBuffers(c.plain, TStream::kCopyChunk));
    EXPECT_EQ(writes_during_copy, std::vector<std::int32_t>(progress_.size(), kBlock));

    // The release: zero or more whole blocks, then one last block of 1 to 65,536 bytes.
    const auto& all = dest_.write_sizes();
    ASSERT_GE(all.size(), writes_during_copy.size() + c.released);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i], kBlock);
    EXPECT_GE(all.back(), 1);

    EXPECT_EQ(Inflate(Body()), c.plain);
  }
}

TEST_F(ZStreamTest, PositionIsTheInputTakenIn) {
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  EXPECT_EQ(zs.Position(), 0);
  const Bytes plain = DocumentText(10000);
  zs.WriteBuffer(plain.data(), 4000);
  EXPECT_EQ(zs.Position(), 4000);
  EXPECT_EQ(zs.Write(plain.data() + 4000, 0), 0);
  EXPECT_EQ(zs.Write(plain.data() + 4000, 6000), 6000);
  EXPECT_EQ(zs.Position(), 10000);
  zs.Finish();
  EXPECT_EQ(Inflate(Body()), plain);
}

// The count of input taken in does not wrap at 4 GiB. Stored blocks (level 0) keep this quick.
TEST_F(ZStreamTest, PositionDoesNotWrapAtFourGibibytes) {
  MemoryStream sink = MemoryStream::CountOnly();
  TZCompressionStream zs(sink, 0, 15);
  const std::vector<unsigned char> zeros(std::size_t{1} << 24);
  for (int i = 0; i < 256; ++i) {
    zs.WriteBuffer(zeros.data(), static_cast<std::int32_t>(zeros.size()));
  }
  zs.WriteBuffer(zeros.data(), 10);
  EXPECT_EQ(zs.Position(), (std::int64_t{1} << 32) + 10);
}

// Only Seek(0, soCurrent) is a compressing stream's; everything else fails and changes nothing.
TEST_F(ZStreamTest, InvalidOperationsFailAndChangeNothing) {
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  const Bytes plain = DocumentText(3000);
  zs.WriteBuffer(plain.data(), 1000);
  unsigned char byte = 0;
  struct Case {
    const char* what;
    std::function<void()> operation;
  };
  const Case cases[] = {
      {"Seek(0, soBeginning)", [&] { zs.Seek(0, TSeekOrigin::soBeginning); }},
      {"Seek(0, soEnd)", [&] { zs.Seek(0, TSeekOrigin::soEnd); }},
      {"Seek(5, soCurrent)", [&] { zs.Seek(5, TSeekOrigin::soCurrent); }},
      {"Seek(-1, soCurrent)", [&] { zs.Seek(-1, TSeekOrigin::soCurrent); }},
      {"SetPosition(0)", [&] { zs.SetPosition(0); }},
      {"Size()", [&] { zs.Size(); }},
      {"Read of 0 bytes", [&] { zs.Read(&byte, 0); }},
      {"Read of 1 byte", [&] { zs.Read(&byte, 1); }},
      {"ReadBuffer of 1 byte", [&] { zs.ReadBuffer(&byte, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_RAISES(c.operation(), EZCompressionError, "Invalid ZStream operation!");
    EXPECT_EQ(zs.Seek(0, TSeekOrigin::soCurrent), 1000);
  }
  zs.WriteBuffer(plain.data() + 1000, 2000);
  zs.Finish();
  EXPECT_EQ(Inflate(Body()), plain);
}

// Whoever moves the destination between writes, the next write (even of 0 bytes) and the
// release first put it back where the stream left it, so the zlib stream stays contiguous.
TEST_F(ZStreamTest, MovedDestinationIsMovedBack) {
  const Bytes plain = RandomBytes(200000);
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  progress_.Hook(zs);

  zs.WriteBuffer(plain.data(), 100000);
  ASSERT_EQ(progress_.size(), 1u);
  const std::int64_t left_at = dest_.at();
  ASSERT_EQ(left_at, static_cast<std::int64_t>(kHeaderSize) + kBlock);

  dest_.MoveTo(1);
  EXPECT_EQ(zs.Write(plain.data(), 0), 0);
  EXPECT_EQ(dest_.at(), left_at);

  // Even the progress handler may move it: the stream has taken note of where it left the
  // destination before it notifies. (Writes of 30,000 random bytes fill one block at most.)
  move_dest_when_notified_ = true;
  dest_.MoveTo(2);
  for (std::size_t done = 100000; done < plain.size(); done += 30000) {
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(30000, plain.size() - done));
    zs.WriteBuffer(plain.data() + done, count);
  }
  ASSERT_GE(progress_.size(), 2u);
  dest_.MoveTo(0);
  Finish(zs);

  EXPECT_EQ(Bytes(dest_.bytes().begin(), dest_.bytes().begin() + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Inflate(Body()), plain);
}

// A block that cannot be written: EWriteError from the write after one retry, no notification;
// the stream is stalled, so the release fails with "buffer error" and writes nothing more.
TEST_F(ZStreamTest, FailedBlockWriteStallsTheStream) {
  const Bytes plain = RandomBytes(100000);
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  progress_.Hook(zs);
  dest_.Fail(Call::kWrite, 1, MemoryStream::kEveryCall);
  dest_.ForgetCalls();

  EXPECT_RAISES(zs.WriteBuffer(plain.data(), 100000), EWriteError, "Stream write error");
  EXPECT_EQ(dest_.write_sizes(), (std::vector<std::int32_t>{kBlock, kBlock}));
  EXPECT_TRUE(progress_.notifications().empty());

  dest_.FailNoMore();
  EXPECT_RAISES(Finish(zs), EZCompressionError, "buffer error");
  EXPECT_EQ(dest_.writes(), 2u);
  EXPECT_EQ(dest_.bytes().size(), kHeaderSize);
}

// A block write that stops halfway moves the destination; the release moves it back before it
// fails, so the bytes written are where the stream left off.
TEST_F(ZStreamTest, PartlyWrittenBlockIsMovedBackBeforeTheReleaseFails) {
  const Bytes plain = RandomBytes(100000);
  TZCompressionStream zs(TCompressionLevel::clMax, dest_);
  dest_.max_write = 1000;
  dest_.Fail(Call::kWrite, 4, MemoryStream::kEveryCall);  // after three writes of 1,000 bytes

  EXPECT_RAISES(zs.WriteBuffer(plain.data(), 100000), EWriteError, "Stream write error");
  EXPECT_EQ(dest_.at(), static_cast<std::int64_t>(kHeaderSize) + 3000);

  EXPECT_RAISES(zs.Finish(), EZCompressionError, "buffer error");
  EXPECT_EQ(dest_.at(), static_cast<std::int64_t>(kHeaderSize));
}

// The zlib stream's last bytes exactly fill the buffer during the release: the full buffer is
// written as a last block of 65,536 bytes, without a notification.
TEST_F(ZStreamTest, LastBytesExactlyFillTheBufferWhileFinishing) {
  for (const std::size_t blocks : {1u, 2u}) {
    SCOPED_TRACE(blocks);
    const std::size_t target = blocks * kBlock;
    // Random bytes come out a few bytes longer than they go in, so one size just below the
    // target gives a stream of exactly that length.
    Bytes plain;
    for (std::size_t size = target - 120; size < target && plain.empty(); ++size) {
      Bytes candidate = RandomBytes(size, 7);
      // zlib alone, with the stream's parameters
      if (Deflate(candidate).size() == target) plain = std::move(candidate);
    }
    if (plain.empty()) GTEST_SKIP() << "no input near " << target << " gives such a stream";

    Reset();
    TZCompressionStream zs(TCompressionLevel::clMax, dest_);
    progress_.Hook(zs);
    zs.WriteBuffer(plain.data(), static_cast<std::int32_t>(plain.size()));
    const std::size_t writes_before = dest_.writes();
    Finish(zs);

    // The header, then whole blocks only; the last one, written while finishing, notifies
    // nobody.
    std::vector<std::int32_t> expected(1 + blocks, kBlock);
    expected[0] = static_cast<std::int32_t>(kHeaderSize);
    EXPECT_EQ(dest_.write_sizes(), expected);
    EXPECT_EQ(progress_.size(), writes_before - 1);
    EXPECT_LT(progress_.size(), blocks);
    EXPECT_EQ(Inflate(Body()), plain);
  }
}

// Creation that runs out of memory at any of its requests, zlib's included, fails as a whole
// with "Out of memory" and leaves the destination untouched.
TEST(ZStreamMemoryTest, CreationOutOfMemoryTouchesNothing) {
  MemoryStream dest = MemoryStream::CountOnly();  // allocates nothing itself
  FailAllocation(0);
  { TZCompressionStream zs(TCompressionLevel::clMax, dest); }
  const long requests = FailAllocation(0);
  ASSERT_GE(requests, 2);  // the buffer and zlib's state at least
  for (long n = 1; n <= requests; ++n) {
    SCOPED_TRACE(n);
    EXPECT_RAISES(
        WithAllocationFailing(n, [&] { TZCompressionStream zs(TCompressionLevel::clMax, dest); }),
        EOutOfMemory, "Out of memory");
  }
  EXPECT_EQ(dest.writes(), 0u);
  // Past the last request nothing fails, and the stream works.
  FailAllocation(requests + 1);
  TZCompressionStream zs(TCompressionLevel::clMax, dest);
  FailAllocation(0);
  zs.Finish();
  EXPECT_EQ(dest.Position(), 8);
}

TEST(ZLibMessageTest, TextOfEachCode) {
  const std::pair<int, const char*> cases[] = {
      {3, ""},
      {Z_NEED_DICT, "need dictionary"},
      {Z_STREAM_END, "stream end"},
      {Z_OK, ""},
      {Z_ERRNO, "file error"},
      {Z_STREAM_ERROR, "stream error"},
      {Z_DATA_ERROR, "data error"},
      {Z_MEM_ERROR, "insufficient memory"},
      {Z_BUF_ERROR, "buffer error"},
      {Z_VERSION_ERROR, "incompatible version"},
      {-7, ""},
      {-8, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(Narrow(ZLibMessage(code)), text) << code;
}

}  // namespace
}  // namespace zx::test
