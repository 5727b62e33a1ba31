#include "zxmunpack/unpack_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/exceptions.h"
#include "common/memory.h"
#include "tests/unit/temp_directory.h"
#include "tests/unit/zlib_test_data.h"

namespace zx::test {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh temporary directory, since the plain document is written to the current one.
using UnpackRunTest = InTempDirectoryTest;

// The class and message of what UnpackRun raised, "" when it succeeded. The allocator's failure
// is switched off before anything else allocates.
std::string Outcome(const String& packed, long fail_allocation) {
  std::string outcome;
  FailAllocation(fail_allocation);
  try {
    UnpackRun(packed);
  } catch (const Exception& e) {
    FailAllocation(0);
    outcome = std::string(e.ClassName()) + ": " + e.Message();
  } catch (...) {
    FailAllocation(0);
    outcome = "a failure of another kind";
  }
  FailAllocation(0);
  return outcome;
}

// Every allocation that a run makes, zlib's included, can fail: each such run fails with
// "Out of memory" (never zlib's "insufficient memory"), leaves no plain document behind and
// leaves the packed document as it was.
TEST_F(UnpackRunTest, ExhaustedMemoryAnywhereFailsCleanly) {
  const Bytes plain = RandomBytes(70000);  // two blocks of packed input
  Bytes packed = {0, 0, 0, 0};
  const Bytes stream = Deflate(plain);
  packed.insert(packed.end(), stream.begin(), stream.end());
  WriteFile("doc.zxm", packed);

  // A first run makes whatever is made once per process; the next one is counted.
  ASSERT_EQ(Outcome("doc.zxm", 0), "");
  ASSERT_EQ(ReadFile("doc.xml"), plain);
  fs::remove("doc.xml");
  FailAllocation(0);
  UnpackRun("doc.zxm");
  const long allocations = FailAllocation(0);
  fs::remove("doc.xml");
  ASSERT_GT(allocations, 3);  // the buffer, zlib's state and window, the copy's chunk at least
  RecordProperty("allocations", static_cast<int>(allocations));

  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Outcome("doc.zxm", n), "EOutOfMemory: Out of memory");
    EXPECT_FALSE(fs::exists("doc.xml"));
    EXPECT_EQ(ReadFile("doc.zxm"), packed);
    fs::remove("doc.xml");
  }
  // Past the last allocation, nothing fails.
  EXPECT_EQ(Outcome("doc.zxm", allocations + 1), "");
  EXPECT_EQ(ReadFile("doc.xml"), plain);
}

}  // namespace
}  // namespace zx::test
