// The transfers every stream inherits: the block copy's chunks, WriteBuffer's retry,
// ReadBuffer's refusal of a short read and ConfirmEnd's one more read.
#include "common/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"
#include "tests/kit/memory_stream.h"

namespace zx::test {
namespace {

using Call = MemoryStream::Call;
using Counts = std::vector<std::int32_t>;

// A positive count copies from where the source stands, without seeking it, in chunks of
// 61,440 bytes: one read and one write each.
TEST(CopyFromTest, CopiesInChunksFromTheCurrentPosition) {
  struct Case {
    std::int64_t count;
    Counts chunks;
  };
  const Case cases[] = {
      {1, {1}},
      {61439, {61439}},
      {61440, {61440}},
      {61441, {61440, 1}},
      {122880, {61440, 61440}},
      {150000, {61440, 61440, 27120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    constexpr std::size_t kStart = 3;
    MemoryStream source(RandomBytes(kStart + static_cast<std::size_t>(c.count) + 10));
    source.MoveTo(kStart);
    MemoryStream dest;

    EXPECT_EQ(dest.CopyFrom(source, c.count), c.count);

    EXPECT_EQ(source.read_sizes(), c.chunks);
    EXPECT_EQ(dest.write_sizes(), c.chunks);
    EXPECT_TRUE(source.seek_calls().empty());
    EXPECT_EQ(dest.bytes(), Slice(source.bytes(), kStart, static_cast<std::size_t>(c.count)));
  }
}

// A count of 0 or less copies the whole source from its start, wherever it stood.
TEST(CopyFromTest, CountZeroOrLessCopiesTheWholeSourceFromItsStart) {
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-5}}) {
    SCOPED_TRACE(count);
    MemoryStream source(RandomBytes(150000));
    source.MoveTo(70000);
    MemoryStream dest;

    EXPECT_EQ(dest.CopyFrom(source, count), 150000);

    ASSERT_FALSE(source.seek_calls().empty());
    EXPECT_EQ(source.seek_calls().front(),
              std::make_pair(std::int64_t{0}, TSeekOrigin::soBeginning));
    EXPECT_EQ(dest.write_sizes(), (Counts{61440, 61440, 27120}));
    EXPECT_EQ(dest.bytes(), source.bytes());
  }
}

// The empty source: one seek to the start, its size 0, and no read or write at all.
TEST(CopyFromTest, CountZeroOverAnEmptySourceMovesNothing) {
  MemoryStream source;
  MemoryStream dest;

  EXPECT_EQ(dest.CopyFrom(source, 0), 0);

  ASSERT_FALSE(source.seek_calls().empty());
  EXPECT_EQ(source.seek_calls().front(), std::make_pair(std::int64_t{0}, TSeekOrigin::soBeginning));
  EXPECT_EQ(source.at(), 0);
  EXPECT_EQ(source.reads(), 0u);
  EXPECT_EQ(dest.writes(), 0u);
  EXPECT_TRUE(dest.seek_calls().empty());
}

// A chunk that cannot be read whole is not written; the chunks before it stay written.
TEST(CopyFromTest, SourceShorterThanTheCountFailsAfterTheWholeChunks) {
  MemoryStream source(RandomBytes(100000));
  MemoryStream dest;

  EXPECT_RAISES(dest.CopyFrom(source, 150000), EReadError, "Stream read error");

  EXPECT_EQ(source.read_sizes(), (Counts{61440, 61440}));
  EXPECT_EQ(dest.write_sizes(), (Counts{61440}));
  EXPECT_EQ(dest.bytes(), Slice(source.bytes(), 0, 61440));
}

TEST(CopyFromTest, FailedReadWritesNothingOfThatChunk) {
  MemoryStream source(RandomBytes(150000));
  source.Fail(Call::kRead, 1, MemoryStream::kEveryCall);
  MemoryStream dest;

  EXPECT_RAISES(dest.CopyFrom(source, 150000), EReadError, "Stream read error");

  EXPECT_EQ(source.reads(), 1u);
  EXPECT_EQ(dest.writes(), 0u);
}

TEST(CopyFromTest, WriteFailurePassesThroughUnchanged) {
  MemoryStream source(RandomBytes(150000));
  MemoryStream dest;
  // The first chunk goes in, the second finds the disk full.
  dest.Fail(Call::kWrite, 2, MemoryStream::kEveryCall);

  EXPECT_RAISES(dest.CopyFrom(source, 150000), EWriteError, "Stream write error");

  EXPECT_EQ(source.read_sizes(), (Counts{61440, 61440}));
  EXPECT_EQ(dest.write_sizes(), (Counts{61440, 61440, 61440}));
  EXPECT_EQ(dest.bytes(), Slice(source.bytes(), 0, 61440));
}

TEST(WriteBufferTest, EveryWriteFailingGetsExactlyOneMoreTry) {
  MemoryStream dest;
  dest.Fail(Call::kWrite, 1, MemoryStream::kEveryCall);
  const Bytes data = RandomBytes(100);

  EXPECT_RAISES(dest.WriteBuffer(data.data(), 100), EWriteError, "Stream write error");

  EXPECT_EQ(dest.write_sizes(), (Counts{100, 100}));
}

TEST(WriteBufferTest, FirstWriteThatTakesNothingIsNoFailureByItself) {
  MemoryStream dest;
  dest.Fail(Call::kWrite, 1);
  const Bytes data = RandomBytes(100);

  EXPECT_RAISES_NOTHING(dest.WriteBuffer(data.data(), 100));

  EXPECT_EQ(dest.write_sizes(), (Counts{100, 100}));
  EXPECT_EQ(dest.bytes(), data);
}

// After a first write that took something, each write that takes nothing ends the transfer.
TEST(WriteBufferTest, PartialWritesGoOnWhileEachTakesSomething) {
  const Bytes data = RandomBytes(100);
  {
    MemoryStream dest;
    dest.max_write = 30;
    EXPECT_RAISES_NOTHING(dest.WriteBuffer(data.data(), 100));
    EXPECT_EQ(dest.write_sizes(), (Counts{100, 70, 40, 10}));
    EXPECT_EQ(dest.bytes(), data);
  }
  {
    MemoryStream dest;
    dest.max_write = 30;
    dest.Fail(Call::kWrite, 3, MemoryStream::kEveryCall);
    EXPECT_RAISES(dest.WriteBuffer(data.data(), 100), EWriteError, "Stream write error");
    EXPECT_EQ(dest.write_sizes(), (Counts{100, 70, 40}));
    EXPECT_EQ(dest.bytes(), Slice(data, 0, 60));
  }
}

// There is no second attempt at a read: fewer bytes than asked is a failure.
TEST(ReadBufferTest, ShortReadIsAFailure) {
  MemoryStream source(RandomBytes(1000));
  source.max_read = 10;
  Bytes buffer(100);

  EXPECT_RAISES(source.ReadBuffer(buffer.data(), 100), EReadError, "Stream read error");

  EXPECT_EQ(source.read_sizes(), (Counts{100}));
}

TEST(ReadBufferTest, ReadsExactlyOrNotAtAll) {
  MemoryStream source(RandomBytes(1000));
  Bytes buffer(100);
  source.ReadBuffer(buffer.data(), 100);
  EXPECT_EQ(buffer, Slice(source.bytes(), 0, 100));

  // A count of 0 reads nothing, so even a failing stream does not fail.
  source.Fail(Call::kRead, 1, MemoryStream::kEveryCall);
  EXPECT_RAISES_NOTHING(source.ReadBuffer(buffer.data(), 0));
  EXPECT_EQ(source.reads(), 1u);
}

// After reading as far as the size found at the start, one more read must find nothing: a byte
// there (the stream grew, or told its size short) or a failing read is a read failure. The
// one-byte read is the only call, so a caller that reports its reads reports none for it.
TEST(ConfirmEndTest, OneMoreReadMustFindNothing) {
  struct Case {
    const char* what;
    std::size_t beyond;  // bytes after the position
    bool read_fails;
    bool ends;
  };
  const Case cases[] = {
      {"at the end", 0, false, true},
      {"one byte beyond", 1, false, false},
      {"a block beyond", 70000, false, false},
      {"the read fails at the end", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream source(RandomBytes(100 + c.beyond), 100);
    if (c.read_fails) source.Fail(Call::kRead, 1);

    if (c.ends) {
      EXPECT_RAISES_NOTHING(source.ConfirmEnd());
    } else {
      EXPECT_RAISES(source.ConfirmEnd(), EReadError, "Stream read error");
    }

    EXPECT_EQ(source.read_sizes(), (Counts{1}));
    EXPECT_EQ(source.seeks(), 0u);
  }
}

TEST(SizeTest, LeavesThePositionWhereItWas) {
  MemoryStream stream(RandomBytes(100));
  stream.MoveTo(7);
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(stream.at(), 7);
}

// A stream that cannot seek (a FIFO) has no size to give: a caller that needs one, the copy of
// a whole source included, fails as a read does, before anything is read or written.
TEST(SizeTest, OfAStreamThatCannotSeekIsARefusedRead) {
  MemoryStream source(RandomBytes(100));
  source.Fail(Call::kSeek, 1, MemoryStream::kEveryCall);
  MemoryStream dest;

  EXPECT_EQ(source.Size(), -1);
  EXPECT_RAISES(source.SizeOrRaise(), EReadError, "Stream read error");
  EXPECT_RAISES(dest.CopyFrom(source, 0), EReadError, "Stream read error");

  EXPECT_EQ(source.reads(), 0u);
  EXPECT_EQ(dest.writes(), 0u);
}

}  // namespace
}  // namespace zx::test
