// A file read once up to the size measured at the start must still end there, unwritten, when
// the reading is done: another program that takes no lock may have grown or rewritten it
// meanwhile. What is written before the measuring is simply what is read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/exceptions.h"
#include "common/file_stream.h"
#include "tests/kit/expect_raises.h"
#include "tests/unit/temp_directory.h"

namespace zx::test {
namespace {

constexpr std::size_t kSize = 1000;

// Made an hour ago, so that a write by the test moves the file's time whatever the grain of the
// file system's clock.
void MakeOldFile(const Bytes& bytes) {
  SetFileBytes("doc.xml", bytes);
  std::filesystem::last_write_time(
      "doc.xml", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

class FileStreamEndTest : public InTempDirectoryTest {};

TEST_F(FileStreamEndTest, IsConfirmedOnlyForTheFileAsItWasMeasured) {
  const Bytes original = RandomBytes(kSize, 1);
  struct Case {
    const char* what;
    std::function<void()> before_measuring, while_reading;
    bool confirmed;
  };
  const Case cases[] = {
      {"left alone", [] {}, [] {}, true},
      {"grown before it was measured", [] { SetFileBytes("doc.xml", RandomBytes(kSize + 10, 2)); },
       [] {}, true},
      {"rewritten in place, the same size", [] {},
       [] { SetFileBytes("doc.xml", RandomBytes(kSize, 3)); }, false},
      {"grown", [] {}, [] { SetFileBytes("doc.xml", RandomBytes(kSize + 10, 1)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeOldFile(original);
    TFileStream stream("doc.xml", FileMode::kOpenRead);
    c.before_measuring();
    const std::int64_t size = stream.MeasureOrRaise();
    Bytes read(static_cast<std::size_t>(size));
    stream.ReadBuffer(read.data(), static_cast<std::int32_t>(kSize / 2));
    c.while_reading();
    stream.ReadBuffer(read.data() + kSize / 2, static_cast<std::int32_t>(size) - kSize / 2);

    if (c.confirmed) {
      EXPECT_RAISES_NOTHING(stream.ConfirmEnd());
      EXPECT_EQ(read, FileBytes("doc.xml"));
    } else {
      EXPECT_RAISES(stream.ConfirmEnd(), EReadError, "Stream read error");
    }
  }
}

}  // namespace
}  // namespace zx::test
