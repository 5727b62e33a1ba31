#include "zxmunpack/decompression_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/progress_recorder.h"
#include "tests/kit/zlib_data.h"

namespace zx::test {
namespace {

using Call = MemoryStream::Call;

constexpr std::int64_t kStart = 4;  // the source stands after a packed document's header
constexpr std::size_t kBlock = 65536;

// The bytes of a packed document: four header bytes (not zero, since nothing reads them), the
// stream, and whatever follows it.
Bytes Packed(const Bytes& stream, const Bytes& trailing = {}) {
  Bytes bytes = {0xAA, 0xBB, 0xCC, 0xDD};
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  bytes.insert(bytes.end(), trailing.begin(), trailing.end());
  return bytes;
}

std::size_t BlocksOf(std::size_t length) { return (length + kBlock - 1) / kBlock; }

// A decompressing stream over a packed document's bytes, with its progress recorded: the
// Position read inside each notification.
struct Fixture {
  explicit Fixture(const Bytes& stream, const Bytes& trailing = {})
      : source(Packed(stream, trailing), kStart), zs(source) {
    progress.Hook(zs);
  }

  Bytes ReadExactly(std::size_t count) {
    Bytes bytes(count);
    zs.ReadBuffer(bytes.data(), static_cast<std::int32_t>(count));
    return bytes;
  }

  // Reads until a Read returns 0.
  Bytes ReadToEnd(std::int32_t request = 8192) {
    Bytes all, chunk(static_cast<std::size_t>(request));
    while (const std::int32_t n = zs.Read(chunk.data(), request)) {
      all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    }
    return all;
  }

  ProgressRecorder progress;
  MemoryStream source;
  TZDecompressionStream zs;
};

// ---------------------------------------------------------------------------------------------
// The seek table, over a stream of several blocks.

class SeekTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plain = new Bytes(DocumentText(300000));
    stream = new Bytes(Deflate(*plain));
    ASSERT_GT(stream->size(), kBlock);  // several blocks, so that skips cross block reads
  }
  static void TearDownTestSuite() {
    delete plain;
    delete stream;
  }
  static Bytes* plain;
  static Bytes* stream;
};
Bytes* SeekTest::plain = nullptr;
Bytes* SeekTest::stream = nullptr;

TEST_F(SeekTest, RewindReturnsToTheStartAndTheNextReadBeginsWithTheFirstBlock) {
  Fixture f(*stream);
  ASSERT_EQ(f.ReadExactly(200000), Slice(*plain, 0, 200000));
  const std::size_t notifications = f.progress.size();
  const std::size_t reads = f.source.reads();

  EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(f.zs.Position(), 0);
  EXPECT_EQ(f.source.at(), kStart);
  EXPECT_EQ(f.source.reads(), reads);  // a rewind decodes nothing
  EXPECT_EQ(f.progress.size(), notifications);

  EXPECT_EQ(f.ReadExactly(10), Slice(*plain, 0, 10));
  ASSERT_EQ(f.progress.size(), notifications + 1);
  EXPECT_EQ(f.progress.notifications().back().position, 0);
  EXPECT_EQ(f.progress.notifications().back().sender, &f.zs);
}

TEST_F(SeekTest, ForwardSeeksSkipAndReturnTheNewPosition) {
  struct Case {
    TSeekOrigin origin;
    std::int64_t offset;
    std::int64_t expected;
  };
  const Case cases[] = {
      {TSeekOrigin::soBeginning, 110, 110},
      {TSeekOrigin::soCurrent, 10, 110},
      {TSeekOrigin::soBeginning, 250000, 250000},  // several chunks and another block
      {TSeekOrigin::soCurrent, 8192 * 3, 100 + 8192 * 3},
      {TSeekOrigin::soBeginning, 300000, 300000},  // exactly to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Fixture f(*stream);
    ASSERT_EQ(f.ReadExactly(100), Slice(*plain, 0, 100));
    EXPECT_EQ(f.zs.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(f.zs.Position(), c.expected);
    const auto at = static_cast<std::size_t>(c.expected);
    EXPECT_EQ(f.ReadToEnd(), Slice(*plain, at, plain->size() - at));
  }
}

TEST_F(SeekTest, PositionChangesNothing) {
  Fixture f(*stream);
  f.ReadExactly(100);
  const std::size_t reads = f.source.reads(), seeks = f.source.seeks();
  const std::size_t notifications = f.progress.size();

  EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soCurrent), 100);
  EXPECT_EQ(f.zs.Position(), 100);
  EXPECT_EQ(f.source.reads(), reads);
  EXPECT_EQ(f.source.seeks(), seeks);
  EXPECT_EQ(f.progress.size(), notifications);
  EXPECT_EQ(f.ReadExactly(50), Slice(*plain, 100, 50));
}

TEST_F(SeekTest, BackwardSeeksAndSeeksFromTheEndOtherThanZeroAreRejected) {
  struct Case {
    TSeekOrigin origin;
    std::int64_t offset;
  };
  const Case cases[] = {{TSeekOrigin::soCurrent, -1},
                        {TSeekOrigin::soCurrent, -100},
                        {TSeekOrigin::soEnd, 1},
                        {TSeekOrigin::soEnd, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Fixture f(*stream);
    f.ReadExactly(100);
    const std::size_t reads = f.source.reads();
    EXPECT_RAISES(f.zs.Seek(c.offset, c.origin), EZDecompressionError,
                  "Invalid ZStream operation!");
    EXPECT_EQ(f.source.reads(), reads);
    EXPECT_EQ(f.zs.Position(), 100);
    EXPECT_EQ(f.ReadExactly(10), Slice(*plain, 100, 10));
  }
}

TEST_F(SeekTest, SeekFromTheEndDecodesToTheEnd) {
  Fixture f(*stream);
  f.ReadExactly(100);
  EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soEnd), static_cast<std::int64_t>(plain->size()));
  EXPECT_EQ(f.zs.Position(), static_cast<std::int64_t>(plain->size()));
  EXPECT_EQ(f.source.at(), kStart + static_cast<std::int64_t>(stream->size()));
  unsigned char byte;
  EXPECT_EQ(f.zs.Read(&byte, 1), 0);
}

TEST_F(SeekTest, SkipBeyondTheDecodedDataFailsAtTheEnd) {
  const auto length = static_cast<std::int64_t>(plain->size());
  struct Case {
    TSeekOrigin origin;
    std::int64_t offset;
  };
  const Case cases[] = {{TSeekOrigin::soBeginning, length + 1},
                        {TSeekOrigin::soBeginning, length + 8192},
                        {TSeekOrigin::soCurrent, length}};  // from 100: 100 bytes too far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Fixture f(*stream);
    f.ReadExactly(100);
    EXPECT_RAISES(f.zs.Seek(c.offset, c.origin), EReadError, "Stream read error");
    EXPECT_EQ(f.zs.Position(), length);
  }
}

TEST_F(SeekTest, WriteOfAnyCountFailsAndChangesNothing) {
  Fixture f(*stream);
  f.ReadExactly(100);
  const std::size_t reads = f.source.reads();
  const Bytes bytes(65536, 'x');
  for (const std::int32_t count : {0, 1, 8192, 65536}) {
    SCOPED_TRACE(count);
    EXPECT_RAISES(f.zs.Write(bytes.data(), count), EZDecompressionError,
                  "Invalid ZStream operation!");
  }
  EXPECT_EQ(f.source.reads(), reads);
  EXPECT_EQ(f.zs.Position(), 100);
  EXPECT_EQ(f.ReadExactly(10), Slice(*plain, 100, 10));
}

TEST_F(SeekTest, ASourceMovedBetweenReadsIsMovedBack) {
  Fixture f(*stream);
  f.ReadExactly(100);
  f.source.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(f.ReadToEnd(), Slice(*plain, 100, plain->size() - 100));
}

// ---------------------------------------------------------------------------------------------
// Size: one full decoding, then a rewind.

TEST(DecompressionStreamSize, IsTheExactDecodedLengthAndLeavesTheStreamRewound) {
  const std::size_t lengths[] = {0,     1,     8191,  8192,   8193,  61440,
                                 65536, 65537, 81920, 196608, 200001};
  for (const bool random : {true, false}) {
    for (const std::size_t length : lengths) {
      for (const bool trailing : {false, true}) {
        SCOPED_TRACE(testing::Message() << length << (random ? " random" : " zeros")
                                        << (trailing ? " with bytes after" : ""));
        const Bytes plain = random ? RandomBytes(length) : Bytes(length, 0);
        Fixture f(Deflate(plain), trailing ? Deflate(DocumentText(1000)) : Bytes{});
        EXPECT_EQ(f.zs.Size(), static_cast<std::int64_t>(length));
        EXPECT_EQ(f.zs.Position(), 0);
        EXPECT_EQ(f.source.at(), kStart);
        EXPECT_EQ(f.ReadToEnd(61440), plain);
      }
    }
  }
}

// Position and Size count in 64 bits: a document of more than 4 GiB of zeros.
TEST(DecompressionStreamSize, CountsBeyondFourGibibytes) {
  // 1 MiB of zeros as raw deflate ending in a full flush is self-contained and byte-aligned,
  // so repeating it makes one long deflate stream cheaply.
  constexpr std::size_t kSegment = 1 << 20;
  constexpr std::size_t kSegments = 4096 + 128;  // 4 GiB + 128 MiB: blocks read beyond 4 GiB
  const Bytes zeros(kSegment, 0);
  Bytes segment(kSegment);
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = kSegment;
    z.next_out = segment.data();
    z.avail_out = kSegment;
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    segment.resize(z.total_out);
    deflateEnd(&z);
  }
  Bytes stream = {0x78, 0xDA};
  stream.reserve(2 + kSegments * segment.size() + 6);
  for (std::size_t i = 0; i < kSegments; ++i) {
    stream.insert(stream.end(), segment.begin(), segment.end());
  }
  stream.push_back(0x03);  // an empty final block with fixed codes
  stream.push_back(0x00);
  const std::uint64_t length = std::uint64_t{kSegment} * kSegments;
  AppendBigEndian32(stream, static_cast<std::uint32_t>((length % 65521) << 16 | 1));

  Fixture f(stream);
  EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soEnd), static_cast<std::int64_t>(length));
  EXPECT_EQ(f.zs.Position(), static_cast<std::int64_t>(length));
  const std::vector<std::int64_t> notified = f.progress.Positions();
  ASSERT_EQ(notified.size(), BlocksOf(stream.size()));
  EXPECT_TRUE(std::is_sorted(notified.begin(), notified.end()));
  EXPECT_GT(notified.back(), std::int64_t{1} << 32);
  EXPECT_RAISES(f.zs.Seek(static_cast<std::int64_t>(length) + 1, TSeekOrigin::soBeginning),
                EReadError, "Stream read error");
  EXPECT_EQ(f.zs.Position(), static_cast<std::int64_t>(length));
}

// ---------------------------------------------------------------------------------------------
// Progress notifications: one per block of source bytes read, after the read and before its
// bytes are decoded. Stored blocks make the plain bytes decodable from each prefix of the
// source exact, so the Position seen inside the handler can be computed independently.

struct NotifyCase {
  const char* name;
  std::size_t plain_length;
  std::size_t stored_block;
};

// The stream's length: 2 + 5 + plain + 4 for one stored block.
const NotifyCase kNotifyCases[] = {
    {"several blocks, stored headers across block reads", 200000, 10000},
    {"stream of exactly 65,536 bytes", 65536 - 11, 65535},
    {"stream of 65,537 bytes, its last block a byte of the check value", 65537 - 11, 65535},
    {"one block", 1000, 65535},
};

// Notifications of a decoding that has consumed the first `consumed` bytes of the stream.
std::vector<std::int64_t> ExpectedNotifications(const StoredStream& s, std::size_t consumed) {
  std::vector<std::int64_t> positions;
  for (std::size_t block = 0; block < BlocksOf(consumed); ++block) {
    positions.push_back(s.DecodedWithin(block * kBlock));
  }
  return positions;
}

TEST(DecompressionStreamProgress, SizeNotifiesOncePerBlockAndOnceMoreForBytesAfterTheStream) {
  for (const NotifyCase& c : kNotifyCases) {
    for (const bool trailing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (trailing ? ", with bytes after" : ""));
      const Bytes plain = RandomBytes(c.plain_length);
      const StoredStream s = Stored(plain, c.stored_block);
      Fixture f(s.bytes, trailing ? Bytes(100, 0) : Bytes{});
      std::vector<std::int64_t> expected = ExpectedNotifications(s, s.bytes.size());
      if (trailing) expected.push_back(static_cast<std::int64_t>(plain.size()));

      EXPECT_EQ(f.zs.Size(), static_cast<std::int64_t>(plain.size()));
      EXPECT_EQ(f.progress.Positions(), expected);
      EXPECT_EQ(f.source.at(), kStart);

      // Without Size's rewind, the source stands right after the stream.
      f.progress.Clear();
      f.zs.Seek(0, TSeekOrigin::soEnd);
      EXPECT_EQ(f.progress.Positions(), expected);
      EXPECT_EQ(f.source.at(), kStart + static_cast<std::int64_t>(s.bytes.size()));
    }
  }
}

TEST(DecompressionStreamProgress, NotificationsFollowTheSourceNotTheRequestSizes) {
  const Bytes plain = RandomBytes(200000);
  const StoredStream s = Stored(plain, 10000);
  // The plain bytes end 4 bytes before the stream does; reading exactly them consumes that much.
  const std::vector<std::int64_t> expected = ExpectedNotifications(s, s.bytes.size() - 4);
  for (const std::size_t request : {1, 7, 4096, 8192, 61440, 65536, 300000}) {
    SCOPED_TRACE(request);
    Fixture f(s.bytes);
    Bytes got, chunk(request);
    while (got.size() < plain.size()) {
      const std::size_t n = std::min(request, plain.size() - got.size());
      f.zs.ReadBuffer(chunk.data(), static_cast<std::int32_t>(n));
      got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, plain);
    EXPECT_EQ(f.progress.Positions(), expected);
  }
}

TEST(DecompressionStreamProgress, ACopyNotifiesInItsMeasuringPassAndAgainWhileCopying) {
  const Bytes plain = RandomBytes(200000);
  const StoredStream s = Stored(plain, 10000);
  Fixture f(s.bytes, Bytes(10, 0));
  std::vector<std::int64_t> expected = ExpectedNotifications(s, s.bytes.size());
  expected.push_back(static_cast<std::int64_t>(plain.size()));  // the bytes after the stream
  const std::vector<std::int64_t> copying = ExpectedNotifications(s, s.bytes.size() - 4);
  expected.insert(expected.end(), copying.begin(), copying.end());

  MemoryStream sink;
  EXPECT_EQ(sink.CopyFrom(f.zs, 0), static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(sink.bytes(), plain);
  EXPECT_EQ(f.progress.Positions(), expected);
}

TEST(DecompressionStreamProgress, ReadOfZeroBytesReadsNothing) {
  Fixture f(Deflate(DocumentText(1000)));
  EXPECT_EQ(f.zs.Read(nullptr, 0), 0);
  EXPECT_EQ(f.source.reads(), 0u);
  EXPECT_TRUE(f.progress.notifications().empty());
  EXPECT_EQ(f.zs.Position(), 0);
}

// ---------------------------------------------------------------------------------------------
// Damaged and unusual input.

TEST(DecompressionStreamDamage, ASourceThatEndsBeforeTheStreamIsADataError) {
  const Bytes plain = DocumentText(100000);
  const Bytes stream = Deflate(plain);
  const std::size_t n = stream.size();
  struct Cut {
    const char* where;
    std::size_t length;
  };
  const Cut cuts[] = {{"empty", 0},
                      {"inside the header", 1},
                      {"after the header", 2},
                      {"inside the deflate data", n / 2},
                      {"before the check value", n - 4},
                      {"inside the check value", n - 3},
                      {"one byte short", n - 1}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    Fixture f(Slice(stream, 0, cut.length));
    EXPECT_RAISES(f.zs.Size(), EZDecompressionError, "data error");
    EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(f.source.at(), kStart);
    // Read by Read, the document is never handed out as a shorter one.
    EXPECT_RAISES(f.ReadToEnd(), EZDecompressionError, "data error");
    EXPECT_RAISES(f.ReadToEnd(), EZDecompressionError, "data error");

    // Once the rest has arrived, a rewound stream decodes it whole.
    f.source.bytes() = Packed(stream);
    EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(f.ReadToEnd(), plain);
  }
}

TEST(DecompressionStreamDamage, ARewindForgetsThatTheStreamHadEnded) {
  const Bytes plain = DocumentText(100000);
  const Bytes stream = Deflate(plain);
  Fixture f(stream);
  ASSERT_EQ(f.ReadToEnd(), plain);
  f.source.bytes() = Packed(Slice(stream, 0, stream.size() - 1));
  EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soBeginning), 0);
  EXPECT_RAISES(f.ReadToEnd(), EZDecompressionError, "data error");
}

TEST(DecompressionStreamDamage, UndecodableDataIsADataError) {
  const Bytes plain = DocumentText(100000);
  const Bytes stream = Deflate(plain);
  const Bytes deflate_data = Slice(stream, 2, stream.size() - 2);
  auto with_header = [&](Bytes header) {
    header.insert(header.end(), deflate_data.begin(), deflate_data.end());
    return header;
  };
  Bytes damaged = stream;
  damaged[damaged.size() / 2] ^= 0x55;
  Bytes wrong_check = stream;
  wrong_check.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"gzip", Deflate(plain, 9, 31)},
      {"raw deflate", Deflate(plain, 9, -15)},
      {"random bytes", RandomBytes(100000)},
      {"window of 64 KiB", with_header(ZlibHeader(0x88))},
      {"compression method 7", with_header(ZlibHeader(0x77))},
      {"damaged deflate data", damaged},
      {"wrong check value", wrong_check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.bytes);
    EXPECT_RAISES(f.zs.Size(), EZDecompressionError, "data error");
    EXPECT_EQ(f.zs.Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_RAISES(f.ReadToEnd(), EZDecompressionError, "data error");
  }
}

// A wrong check value fails only once every plain byte has been produced: by earlier reads, or
// into the caller's memory by the failing read itself.
TEST(DecompressionStreamDamage, AWrongCheckValueFailsAfterThePlainBytes) {
  const Bytes plain = DocumentText(100000);
  Bytes stream = Deflate(plain);
  stream.back() ^= 0x01;
  for (const std::size_t request : {1000, 8192, 100000, 100001, 200000}) {
    SCOPED_TRACE(request);
    Fixture f(stream);
    Bytes got, chunk;
    const auto read_to_the_end = [&] {
      for (;;) {
        chunk.assign(request, 0xEE);
        const std::int32_t n = f.zs.Read(chunk.data(), static_cast<std::int32_t>(request));
        if (n == 0) break;
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      }
    };
    EXPECT_RAISES(read_to_the_end(), EZDecompressionError, "data error");
    ASSERT_LE(got.size(), plain.size());
    ASSERT_LE(plain.size() - got.size(), request);
    got.insert(got.end(), chunk.begin(),
               chunk.begin() + static_cast<std::ptrdiff_t>(plain.size() - got.size()));
    EXPECT_EQ(got, plain);
  }
}

TEST(DecompressionStreamDamage, AStreamThatWantsADictionaryFailsInsteadOfWaiting) {
  const Bytes dictionary = DocumentText(500, 7);
  const Bytes stream = Deflate(DocumentText(10000), 9, 15, &dictionary);
  ASSERT_NE(stream[1] & 0x20, 0);  // the header asks for a dictionary
  alarm(30);                       // a stream that waits forever ends the test run
  {
    Fixture f(stream);
    EXPECT_RAISES(f.zs.Size(), EZDecompressionError, "need dictionary");
  }
  {
    Fixture f(stream);
    EXPECT_RAISES(f.ReadToEnd(), EZDecompressionError, "need dictionary");
  }
  alarm(0);
}

// A source whose Read fails (rather than ends) is reported as a failed read, whichever read of a
// copy's three decodings it is: the measuring pass, the copy's own measuring pass and the copy.
TEST(DecompressionStreamDamage, AFailingSourceReadIsAReadErrorInEveryPass) {
  const Bytes plain = DocumentText(300000);
  const Bytes stream = Deflate(plain);
  long reads_of_a_run = 0;
  {
    Fixture f(stream, Bytes(10, 0));
    MemoryStream sink;
    ASSERT_EQ(f.zs.Size(), static_cast<std::int64_t>(plain.size()));
    sink.CopyFrom(f.zs, 0);
    ASSERT_EQ(sink.bytes(), plain);
    reads_of_a_run = static_cast<long>(f.source.reads());
  }
  ASSERT_GT(reads_of_a_run, 3 * 2);
  for (long n = 1; n <= reads_of_a_run; ++n) {
    SCOPED_TRACE(n);
    Fixture f(stream, Bytes(10, 0));
    f.source.Fail(Call::kRead, n);
    MemoryStream sink;
    EXPECT_RAISES(
        {
          f.zs.Size();
          sink.CopyFrom(f.zs, 0);
        },
        EReadError, "Stream read error");
  }
}

TEST(DecompressionStreamDamage, ReadsAfterBytesThatFollowTheStreamReturnNothing) {
  const Bytes plain = DocumentText(5000);
  const Bytes stream = Deflate(plain);
  Fixture f(stream, Deflate(DocumentText(5000, 9)));  // a second zlib stream is never decoded
  EXPECT_EQ(f.ReadToEnd(), plain);
  const std::size_t notifications = f.progress.size();
  unsigned char byte;
  EXPECT_EQ(f.zs.Read(&byte, 1), 0);
  EXPECT_EQ(f.zs.Read(&byte, 1), 0);
  EXPECT_EQ(f.progress.size(), notifications + 2);
  EXPECT_EQ(f.source.at(), kStart + static_cast<std::int64_t>(stream.size()));
}

// ---------------------------------------------------------------------------------------------
// The end confirmed after reads of exactly the length measured: silently, without a notification.

// One stored block whose check value ends one byte into the second block of the source: reads
// of all the plain bytes read only the first block.
Bytes CheckInTheNextBlock() { return Stored(RandomBytes(65537 - 11)).bytes; }

// Whether the stream ends where the reads stopped and holds, or "data error"; either way without
// a notification, even where the end lies in a block that no read has reached.
TEST(DecompressionStreamEnd, IsConfirmedOrRefusedWithoutANotification) {
  const Bytes coded = Deflate(DocumentText(100000));
  const Bytes apart = CheckInTheNextBlock();
  const std::size_t apart_plain = apart.size() - 11;
  Bytes wrong_check = apart;
  wrong_check.back() ^= 0x01;
  const struct {
    const char* name;
    Bytes stream;
    Bytes trailing;
    std::size_t read;  // the plain bytes read before the end is confirmed
    bool holds;
  } cases[] = {
      {"coded text", coded, {}, 100000, true},
      {"coded text, bytes after it", coded, Bytes(10, 0), 100000, true},
      {"the check value in the next block", apart, {}, apart_plain, true},
      {"the check value in the next block, bytes after it", apart, Bytes(70000, 1), apart_plain,
       true},
      {"one plain byte more than was read", coded, {}, 100000 - 1, false},
      {"a wrong check value in the next block", wrong_check, {}, apart_plain, false},
      {"a source that ends inside the check value",
       Slice(apart, 0, apart.size() - 2),
       {},
       apart_plain,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.stream, c.trailing);
    f.ReadExactly(c.read);
    const std::size_t notifications = f.progress.size();
    if (c.holds) {
      EXPECT_RAISES_NOTHING(f.zs.ConfirmEnd());
      EXPECT_EQ(f.zs.Position(), static_cast<std::int64_t>(c.read));
      // The source stands right after the stream, as after any read that met its end.
      EXPECT_EQ(f.source.at(), kStart + static_cast<std::int64_t>(c.stream.size()));
    } else {
      EXPECT_RAISES(f.zs.ConfirmEnd(), EZDecompressionError, "data error");
    }
    EXPECT_EQ(f.progress.size(), notifications);
  }
}

TEST(DecompressionStreamEnd, ASourceReadThatFailsIsAReadError) {
  const Bytes apart = CheckInTheNextBlock();
  Fixture f(apart);
  f.ReadExactly(apart.size() - 11);
  f.source.Fail(Call::kRead, 1);
  EXPECT_RAISES(f.zs.ConfirmEnd(), EReadError, "Stream read error");
}

}  // namespace
}  // namespace zx::test
