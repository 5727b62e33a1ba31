// The transfers every stream inherits: the block copy's chunks, WriteBuffer's retry and
// ReadBuffer's refusal of a short read.
#include "common/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/fake_streams.h"

namespace zx::test {
namespace {

using Counts = std::vector<std::int32_t>;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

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
    FakeStream source(Pattern(kStart + static_cast<std::size_t>(c.count) + 10));
    source.MoveTo(kStart);
    FakeStream dest;

    EXPECT_EQ(dest.CopyFrom(source, c.count), c.count);

    EXPECT_EQ(source.read_counts(), c.chunks);
    EXPECT_EQ(dest.write_counts(), c.chunks);
    EXPECT_TRUE(source.seek_calls().empty());
    EXPECT_EQ(dest.bytes(), Slice(source.bytes(), kStart, static_cast<std::size_t>(c.count)));
  }
}

// A count of 0 or less copies the whole source from its start, wherever it stood.
TEST(CopyFromTest, CountZeroOrLessCopiesTheWholeSourceFromItsStart) {
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-5}}) {
    SCOPED_TRACE(count);
    FakeStream source(Pattern(150000));
    source.MoveTo(70000);
    FakeStream dest;

    EXPECT_EQ(dest.CopyFrom(source, count), 150000);

    ASSERT_FALSE(source.seek_calls().empty());
    EXPECT_EQ(source.seek_calls().front(),
              std::make_pair(std::int64_t{0}, TSeekOrigin::soBeginning));
    EXPECT_EQ(dest.write_counts(), (Counts{61440, 61440, 27120}));
    EXPECT_EQ(dest.bytes(), source.bytes());
  }
}

// The empty source: one seek to the start, its size 0, and no read or write at all.
TEST(CopyFromTest, CountZeroOverAnEmptySourceMovesNothing) {
  FakeStream source;
  FakeStream dest;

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
  FakeStream source(Pattern(100000));
  FakeStream dest;

  EXPECT_EQ(Raised([&] { dest.CopyFrom(source, 150000); }), "EReadError: Stream read error");

  EXPECT_EQ(source.read_counts(), (Counts{61440, 61440}));
  EXPECT_EQ(dest.write_counts(), (Counts{61440}));
  EXPECT_EQ(dest.bytes(), Slice(source.bytes(), 0, 61440));
}

TEST(CopyFromTest, FailedReadWritesNothingOfThatChunk) {
  FakeStream source(Pattern(150000));
  source.fail_reads = true;
  FakeStream dest;

  EXPECT_EQ(Raised([&] { dest.CopyFrom(source, 150000); }), "EReadError: Stream read error");

  EXPECT_EQ(source.reads(), 1u);
  EXPECT_EQ(dest.writes(), 0u);
}

TEST(CopyFromTest, WriteFailurePassesThroughUnchanged) {
  FakeStream source(Pattern(150000));
  FakeStream dest;
  dest.writes_left = 1;  // the first chunk goes in, the second finds the disk full

  EXPECT_EQ(Raised([&] { dest.CopyFrom(source, 150000); }), "EWriteError: Stream write error");

  EXPECT_EQ(source.read_counts(), (Counts{61440, 61440}));
  EXPECT_EQ(dest.write_counts(), (Counts{61440, 61440, 61440}));
  EXPECT_EQ(dest.bytes(), Slice(source.bytes(), 0, 61440));
}

TEST(WriteBufferTest, EveryWriteFailingGetsExactlyOneMoreTry) {
  FakeStream dest;
  dest.fail_writes = true;
  const Bytes data = Pattern(100);

  EXPECT_EQ(Raised([&] { dest.WriteBuffer(data.data(), 100); }), "EWriteError: Stream write error");

  EXPECT_EQ(dest.write_counts(), (Counts{100, 100}));
}

TEST(WriteBufferTest, FirstWriteThatTakesNothingIsNoFailureByItself) {
  FakeStream dest;
  dest.failing_writes = 1;
  const Bytes data = Pattern(100);

  EXPECT_EQ(Raised([&] { dest.WriteBuffer(data.data(), 100); }), "no failure");

  EXPECT_EQ(dest.write_counts(), (Counts{100, 100}));
  EXPECT_EQ(dest.bytes(), data);
}

// After a first write that took something, each write that takes nothing ends the transfer.
TEST(WriteBufferTest, PartialWritesGoOnWhileEachTakesSomething) {
  const Bytes data = Pattern(100);
  {
    FakeStream dest;
    dest.max_write = 30;
    EXPECT_EQ(Raised([&] { dest.WriteBuffer(data.data(), 100); }), "no failure");
    EXPECT_EQ(dest.write_counts(), (Counts{100, 70, 40, 10}));
    EXPECT_EQ(dest.bytes(), data);
  }
  {
    FakeStream dest;
    dest.max_write = 30;
    dest.writes_left = 2;
    EXPECT_EQ(Raised([&] { dest.WriteBuffer(data.data(), 100); }),
              "EWriteError: Stream write error");
    EXPECT_EQ(dest.write_counts(), (Counts{100, 70, 40}));
    EXPECT_EQ(dest.bytes(), Slice(data, 0, 60));
  }
}

// There is no second attempt at a read: fewer bytes than asked is a failure.
TEST(ReadBufferTest, ShortReadIsAFailure) {
  FakeStream source(Pattern(1000));
  source.max_read = 10;
  Bytes buffer(100);

  EXPECT_EQ(Raised([&] { source.ReadBuffer(buffer.data(), 100); }),
            "EReadError: Stream read error");

  EXPECT_EQ(source.read_counts(), (Counts{100}));
}

TEST(ReadBufferTest, ReadsExactlyOrNotAtAll) {
  FakeStream source(Pattern(1000));
  Bytes buffer(100);
  source.ReadBuffer(buffer.data(), 100);
  EXPECT_EQ(buffer, Slice(source.bytes(), 0, 100));

  // A count of 0 reads nothing, so even a failing stream does not fail.
  source.fail_reads = true;
  EXPECT_EQ(Raised([&] { source.ReadBuffer(buffer.data(), 0); }), "no failure");
  EXPECT_EQ(source.reads(), 1u);
}

TEST(SizeTest, LeavesThePositionWhereItWas) {
  FakeStream stream(Pattern(100));
  stream.MoveTo(7);
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(stream.at(), 7);
}

}  // namespace
}  // namespace zx::test
