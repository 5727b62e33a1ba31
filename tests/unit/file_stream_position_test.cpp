// The file stream answers Position without asking the system; the answer must stay the file's
// real position through every kind of transfer and seek, failed ones included. Each step is
// checked twice: against a model of the position, and by reading the byte found there.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/exceptions.h"
#include "common/file_stream.h"
#include "tests/unit/temp_directory.h"

namespace zx {
namespace {

using test::Bytes;

class FileStreamPositionTest : public test::InTempDirectoryTest {
 protected:
  void SetUp() override {
    test::InTempDirectoryTest::SetUp();
    for (int i = 0; i < 1000; ++i) content_.push_back(static_cast<unsigned char>(i * 7 + 3));
    test::SetFileBytes("doc.xml", content_);
  }

  // The reported position is `expected`, and the next byte read is the one stored there.
  void ExpectAt(TStream& stream, std::int64_t expected) {
    ASSERT_EQ(stream.Position(), expected);
    unsigned char byte = 0;
    const std::int32_t got = stream.Read(&byte, 1);
    if (expected < static_cast<std::int64_t>(content_.size())) {
      ASSERT_EQ(got, 1);
      EXPECT_EQ(byte, content_[static_cast<std::size_t>(expected)]);
      stream.Seek(-1, TSeekOrigin::soCurrent);
    } else {
      EXPECT_EQ(got, 0);
    }
    ASSERT_EQ(stream.Position(), expected);
  }

  Bytes content_;
};

TEST_F(FileStreamPositionTest, FollowsReadsAndEverySeek) {
  TFileStream stream("doc.xml", FileMode::kOpenRead);
  ExpectAt(stream, 0);
  unsigned char buffer[300];
  EXPECT_EQ(stream.Read(buffer, 300), 300);
  ExpectAt(stream, 300);
  EXPECT_EQ(stream.Seek(50, TSeekOrigin::soCurrent), 350);
  ExpectAt(stream, 350);
  EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soEnd), 900);
  ExpectAt(stream, 900);
  EXPECT_EQ(stream.Read(buffer, 300), 100);  // short at the end
  ExpectAt(stream, 1000);
  EXPECT_EQ(stream.Seek(1200, TSeekOrigin::soBeginning), 1200);  // beyond the end
  EXPECT_EQ(stream.Read(buffer, 10), 0);
  EXPECT_EQ(stream.Position(), 1200);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soBeginning), -1);  // refused: the position stays
  EXPECT_EQ(stream.Position(), 1200);
  EXPECT_EQ(stream.Seek(4, TSeekOrigin::soBeginning), 4);
  EXPECT_EQ(stream.Size(), 1000);
  ExpectAt(stream, 4);
}

TEST_F(FileStreamPositionTest, AFailedWriteLeavesTheRealPosition) {
  TFileStream stream("doc.xml", FileMode::kOpenRead);
  unsigned char buffer[10] = {};
  EXPECT_EQ(stream.Read(buffer, 10), 10);
  EXPECT_EQ(stream.Write(buffer, 10), 0);  // opened for reading only
  ExpectAt(stream, 10);
}

TEST_F(FileStreamPositionTest, FollowsWrites) {
  {
    TFileStream out("copy.xml", FileMode::kCreate);
    EXPECT_EQ(out.Position(), 0);
    out.WriteBuffer(content_.data(), 600);
    EXPECT_EQ(out.Position(), 600);
    out.SetPosition(100);
    out.WriteBuffer(content_.data() + 100, 50);
    EXPECT_EQ(out.Position(), 150);
    EXPECT_EQ(out.Seek(0, TSeekOrigin::soEnd), 600);
    out.WriteBuffer(content_.data() + 600, 400);
    ExpectAt(out, 1000);
    out.SetPosition(999);
    ExpectAt(out, 999);
    out.Keep();
  }
  EXPECT_EQ(test::FileBytes("copy.xml"), content_);
}

}  // namespace
}  // namespace zx
