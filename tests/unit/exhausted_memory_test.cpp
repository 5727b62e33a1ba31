// Memory exhausted for good is still told: both programs run whole, in process, as their main
// functions run them, while every request for memory from the n-th on is refused, for every n a
// run reaches, and end with the failure line, status 1 and nothing left on disk. Copying a
// failure and writing the prepared failure line ask for no memory at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "common/memory.h"
#include "common/output_text.h"
#include "common/run.h"
#include "zxmpack/pack_run.h"
#include "zxmunpack/unpack_run.h"

namespace zx::test {
namespace {

namespace fs = std::filesystem;

const std::string kFailureLine = "EOutOfMemory: Out of memory\r\n";

struct Program {
  const char* name;
  const ProgramExtensions& extensions;
  void (*run)(const String& first_argument);
};

const Program kPack = {"zxmpack", kPackExtensions, PackRun};
const Program kUnpack = {"zxmunpack", kUnpackExtensions, UnpackRun};

struct Outcome {
  int status;
  std::string shown;  // every byte written to standard output
};

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file in `directory` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = Contents(entry.path());
  }
  return files;
}

// A fresh temporary directory as the current one, since a run writes its output there.
class ExhaustedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zxm-oom-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(directory_);
    shown_ = std::tmpfile();
    ASSERT_NE(shown_, nullptr);
  }
  void TearDown() override {
    FailAllocationsFrom(0);
    std::fclose(shown_);
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }

  // Runs `program` on `argument` as its main function does, with standard output in a file,
  // refusing every request for memory from the `fail_from`-th on (0: none). Nothing else
  // allocates while the requests are refused; their count is kept in `requests_`.
  Outcome Run(const Program& program, const char* argument, long fail_from) {
    std::string name = program.name, first = argument;
    char* argv[] = {name.data(), first.data(), nullptr};
    std::fflush(stdout);
    ftruncate(fileno(shown_), 0);
    lseek(fileno(shown_), 0, SEEK_SET);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(shown_), STDOUT_FILENO);
    FailAllocationsFrom(fail_from);
    const int status = RunProgram(2, argv, program.extensions, program.run);
    requests_ = FailAllocationsFrom(0);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string shown(static_cast<std::size_t>(lseek(fileno(shown_), 0, SEEK_END)), '\0');
    pread(fileno(shown_), shown.data(), shown.size(), 0);
    return {status, shown};
  }

  // Runs `program` once without limit (whatever is made once per process is made then), once
  // more to count its requests, then once for every request refused from there on.
  void FailFromEveryRequest(const Program& program, const char* argument) {
    const Outcome whole = Run(program, argument, 0);
    ASSERT_EQ(whole.status, 0) << whole.shown;
    const auto before = Snapshot(directory_);
    fs::remove(fs::path(argument).replace_extension(program.extensions.output));
    const auto input_only = Snapshot(directory_);
    ASSERT_EQ(Run(program, argument, 0).status, 0);
    const long requests = requests_;
    ASSERT_EQ(Snapshot(directory_), before);
    fs::remove(fs::path(argument).replace_extension(program.extensions.output));
    // The names, the streams, their buffers, zlib's state and window at least.
    ASSERT_GT(requests, 8);
    RecordProperty(std::string(program.name) + " requests", static_cast<int>(requests));

    for (long n = 1; n <= requests; ++n) {
      SCOPED_TRACE(std::string(program.name) + ", requests refused from " + std::to_string(n));
      const Outcome outcome = Run(program, argument, n);
      EXPECT_EQ(outcome.status, 1);
      // The reports made before the failure are the whole run's first ones.
      const std::size_t reports =
          outcome.shown.size() - std::min(outcome.shown.size(), kFailureLine.size());
      EXPECT_EQ(outcome.shown.substr(reports), kFailureLine) << outcome.shown;
      EXPECT_EQ(reports % 8, 0u) << outcome.shown;
      EXPECT_EQ(whole.shown.substr(0, reports), outcome.shown.substr(0, reports));
      EXPECT_EQ(Snapshot(directory_), input_only);
    }
    // Past the last request the run succeeds as before.
    const Outcome last = Run(program, argument, requests + 1);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.shown, whole.shown);
    EXPECT_EQ(Snapshot(directory_), before);
  }

  fs::path directory_, previous_;
  std::FILE* shown_ = nullptr;
  long requests_ = 0;
};

// Bytes that do not pack: several blocks of packed output, so that reports come before most
// of the requests.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

TEST_F(ExhaustedMemoryTest, PackingFromEveryRequestOn) {
  std::ofstream("report.xml", std::ios::binary) << Noise(200000);
  FailFromEveryRequest(kPack, "report.xml");
}

TEST_F(ExhaustedMemoryTest, UnpackingFromEveryRequestOn) {
  std::ofstream("report.xml", std::ios::binary) << Noise(200000);
  ASSERT_EQ(Run(kPack, "report.xml", 0).status, 0);
  fs::remove("report.xml");
  FailFromEveryRequest(kUnpack, "report.zxm");
}

// Copies of a failure share its message: a copy, as raising and catching may make, never asks
// for memory, and EOutOfMemory asks for none even to be made.
TEST(FailureCopyTest, AsksForNoMemory) {
  const EWriteError formed(ZX_T("a message much longer than any string holds in itself"));
  FailAllocationsFrom(1);
  long requests = -1;
  std::string seen;
  try {
    const EWriteError copy = formed;
    try {
      throw EOutOfMemory();
    } catch (const Exception& failure) {
      const EOutOfMemory raised = dynamic_cast<const EOutOfMemory&>(failure);
      requests = FailAllocationsFrom(0);
      seen = raised.Message() + " / " + copy.Message();
    }
  } catch (...) {
    requests = FailAllocationsFrom(0);
  }
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(seen, "Out of memory / a message much longer than any string holds in itself");
}

// Standard output that keeps what it is given in a fixed buffer, so that it asks for no memory
// itself.
class FixedSink final : public OutputSink {
 public:
  explicit FixedSink(platform::StdOutKind kind) : kind_(kind) {}
  platform::StdOutKind Kind() override { return kind_; }
  std::string Encode(const String& text) override { return std::string(text.begin(), text.end()); }
  platform::ErrorCode Write(std::string_view bytes) override {
    std::memcpy(received_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    ends_[writes_++] = size_;
    return 0;
  }
  std::string Received() const { return std::string(received_, size_); }
  std::vector<std::size_t> Ends() const { return std::vector<std::size_t>(ends_, ends_ + writes_); }

 private:
  platform::StdOutKind kind_;
  char received_[1024];
  std::size_t size_ = 0;
  std::size_t ends_[16];
  std::size_t writes_ = 0;
};

// The failure line written from its bytes made beforehand: into the buffer after the reports,
// or at once on a character device, without a request for memory.
TEST(EncodedStatementTest, AsksForNoMemory) {
  struct Case {
    platform::StdOutKind kind;
    std::vector<std::size_t> write_ends;  // before the channel is written out at exit
  };
  const Case cases[] = {{platform::StdOutKind::kOther, {}},
                        {platform::StdOutKind::kCharDevice, {8, 8 + kFailureLine.size()}}};
  for (const Case& c : cases) {
    FixedSink sink(c.kind);
    OutputText channel(sink);
    channel.WriteStatement({ZX_T("  12.50%")}, false);
    FailAllocationsFrom(1);
    channel.WriteEncodedStatement(kFailureLine);
    const long requests = FailAllocationsFrom(0);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(sink.Ends(), c.write_ends);
    channel.WriteOutAtExit();
    EXPECT_EQ(sink.Received(), "  12.50%" + kFailureLine);
  }
}

}  // namespace
}  // namespace zx::test
