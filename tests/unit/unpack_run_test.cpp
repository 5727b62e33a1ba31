#include "zxmunpack/unpack_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/exceptions.h"
#include "common/memory.h"
#include "tests/kit/allocation.h"
#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"
#include "tests/kit/zlib_data.h"
#include "tests/unit/temp_directory.h"

namespace zx::test {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh temporary directory, since the plain document is written to the current one.
using UnpackRunTest = InTempDirectoryTest;

// Runs UnpackRun with the `fail_allocation`-th memory request failing (0: none), and passes on
// what it raises. The allocator's failure is switched off before anything else allocates.
void Unpack(const String& packed, long fail_allocation) {
  WithAllocationFailing(fail_allocation, [&] { UnpackRun(packed); });
}

// Every allocation that a run makes, zlib's included, can fail: each such run fails with
// "Out of memory" (never zlib's "insufficient memory"), leaves no plain document behind and
// leaves the packed document as it was.
TEST_F(UnpackRunTest, ExhaustedMemoryAnywhereFailsCleanly) {
  const Bytes plain = RandomBytes(70000);  // two blocks of packed input
  Bytes packed = {0, 0, 0, 0};
  const Bytes stream = Deflate(plain);
  packed.insert(packed.end(), stream.begin(), stream.end());
  SetFileBytes("doc.zxm", packed);

  // A first run makes whatever is made once per process; the next one is counted.
  ASSERT_RAISES_NOTHING(Unpack("doc.zxm", 0));
  ASSERT_EQ(FileBytes("doc.xml"), plain);
  fs::remove("doc.xml");
  FailAllocation(0);
  UnpackRun("doc.zxm");
  const long allocations = FailAllocation(0);
  fs::remove("doc.xml");
  ASSERT_GT(allocations, 3);  // the buffer, zlib's state and window, the copy's chunk at least
  RecordProperty("allocations", static_cast<int>(allocations));

  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    EXPECT_RAISES(Unpack("doc.zxm", n), EOutOfMemory, "Out of memory");
    EXPECT_FALSE(fs::exists("doc.xml"));
    EXPECT_EQ(FileBytes("doc.zxm"), packed);
    fs::remove("doc.xml");
  }
  // Past the last allocation, nothing fails.
  EXPECT_RAISES_NOTHING(Unpack("doc.zxm", allocations + 1));
  EXPECT_EQ(FileBytes("doc.xml"), plain);
}

}  // namespace
}  // namespace zx::test
