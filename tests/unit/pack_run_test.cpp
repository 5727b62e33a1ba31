// The packing run in-process, on real files in a temporary directory: what it writes, and that
// running out of memory at any request leaves nothing behind.
#include "zxmpack/pack_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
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

std::set<std::string> Listing(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The name is longer than a short string holds, so that copying it allocates too.
const String kDocument = ZX_T("document-to-pack.xml");
const String kPacked = ZX_T("document-to-pack.zxm");

// Runs in a fresh temporary directory, since the packed document is written to the current
// one. The progress reports go to /dev/null while a run is under way.
class PackRunTest : public InTempDirectoryTest {
 protected:
  // Runs PackRun with the `fail_allocation`-th memory request failing (0: none), and passes
  // on what it raises. The allocator's failure is switched off before anything else
  // allocates, and the requests the run made are kept in `served_`.
  void Pack(long fail_allocation) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    const auto restore_stdout = [saved] {
      dup2(saved, STDOUT_FILENO);
      close(saved);
    };
    try {
      WithAllocationFailing(
          fail_allocation, [] { PackRun(kDocument); }, &served_);
    } catch (...) {
      restore_stdout();
      throw;
    }
    restore_stdout();
  }

  long served_ = 0;
};

TEST_F(PackRunTest, WritesTheHeaderAndOneZlibStream) {
  for (const std::size_t size : {0u, 1u, 150000u}) {
    SCOPED_TRACE(size);
    const Bytes plain = RandomBytes(size);
    SetFileBytes(kDocument, plain);
    ASSERT_RAISES_NOTHING(Pack(0));
    const Bytes packed = FileBytes(kPacked);
    ASSERT_GE(packed.size(), 12u);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 6), (Bytes{0, 0, 0, 0, 0x78, 0xDA}));
    EXPECT_EQ(Inflate(Bytes(packed.begin() + 4, packed.end())), plain);
    if (size == 0) {
      EXPECT_EQ(packed, (Bytes{0, 0, 0, 0, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    }
    EXPECT_EQ(FileBytes(kDocument), plain);
    fs::remove(kPacked);
  }
}

// Every request for memory that a run makes, zlib's included, can fail: each such run fails
// with "Out of memory" (never zlib's "insufficient memory"), leaves no packed document and
// leaves the plain document as it was.
TEST_F(PackRunTest, ExhaustedMemoryAnywhereFailsCleanly) {
  const Bytes plain = RandomBytes(150000);  // a few blocks of output: reports during the copy
  SetFileBytes(kDocument, plain);

  // A first run makes whatever is made once per process; the next one is counted.
  ASSERT_RAISES_NOTHING(Pack(0));
  fs::remove(kPacked);
  ASSERT_RAISES_NOTHING(Pack(0));
  const long requests = served_;
  fs::remove(kPacked);
  // The names, the streams, the buffer, zlib's working memory, the copy's chunk at least.
  ASSERT_GT(requests, 8);
  RecordProperty("allocations", static_cast<int>(requests));

  for (long n = 1; n <= requests; ++n) {
    SCOPED_TRACE(n);
    EXPECT_RAISES(Pack(n), EOutOfMemory, "Out of memory");
    EXPECT_EQ(Listing(directory_), (std::set<std::string>{Narrow(kDocument)}));
    EXPECT_EQ(FileBytes(kDocument), plain);
    fs::remove(kPacked);
  }

  // Past the last request nothing fails, and the run makes as many requests as before.
  EXPECT_RAISES_NOTHING(Pack(requests + 1));
  fs::remove(kPacked);
  EXPECT_RAISES_NOTHING(Pack(0));
  EXPECT_EQ(served_, requests);
  const Bytes packed = FileBytes(kPacked);
  EXPECT_EQ(Inflate(Bytes(packed.begin() + 4, packed.end())), plain);
}

}  // namespace
}  // namespace zx::test
