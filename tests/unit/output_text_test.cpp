// The text channel on standard output, over a fake sink: held text goes out in loads of 128
// bytes, text to a character device at the end of each statement, and a failed write is raised
// by the test after its statement.
#include "common/output_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"
#include "tests/kit/fake_sink.h"

namespace zx::test {
namespace {

using platform::StdOutKind;
using Sizes = std::vector<std::size_t>;

// A statement of one string, without a line end.
void Say(OutputText& out, const std::string& text) { out.WriteStatement({Widen(text)}, false); }

std::string Letters(std::size_t count, char first = 'a') {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>(first + i % 26);
  return text;
}

TEST(OutputTextTest, HeldTextWaitsForAFullBuffer) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  std::string all;
  for (int i = 0; i < 12; ++i) {  // 120 bytes
    all += Letters(10, static_cast<char>('a' + i));
    Say(out, Letters(10, static_cast<char>('a' + i)));
  }
  EXPECT_TRUE(sink.writes.empty());

  all += Letters(10, 'A');
  Say(out, Letters(10, 'A'));
  EXPECT_EQ(sink.WriteSizes(), (Sizes{128}));

  out.WriteOutAtExit();
  EXPECT_EQ(sink.WriteSizes(), (Sizes{128, 2}));
  EXPECT_EQ(sink.received, all);
  EXPECT_EQ(sink.kinds_asked, 1);
}

// A string that reaches the end of the buffer writes it out at once; a longer one goes out in
// loads of 128 bytes as it is appended.
TEST(OutputTextTest, HeldStringsAtAndAcrossTheBufferEdge) {
  struct Case {
    std::size_t held_before;
    std::size_t length;
    Sizes writes;  // during the second statement
    std::size_t held_after;
  };
  const Case cases[] = {
      {0, 127, {}, 127},
      {0, 128, {128}, 0},
      {0, 129, {128}, 1},
      {127, 1, {128}, 0},
      {127, 2, {128}, 1},
      {100, 28, {128}, 0},
      {100, 300, {128, 128, 128}, 16},
      {0, 256, {128, 128}, 0},
      {1, 383, {128, 128, 128}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held_before << " held, then " << c.length);
    FakeSink sink(StdOutKind::kOther);
    OutputText out(sink);
    const std::string first = Letters(c.held_before, 'A');
    const std::string second = Letters(c.length);
    Say(out, first);
    ASSERT_TRUE(sink.writes.empty());

    Say(out, second);
    EXPECT_EQ(sink.WriteSizes(), c.writes);

    out.WriteOutAtExit();
    EXPECT_EQ(sink.writes.size(), c.writes.size() + (c.held_after > 0 ? 1 : 0));
    if (c.held_after > 0) {
      EXPECT_EQ(sink.writes.back().size(), c.held_after);
    }
    EXPECT_EQ(sink.received, first + second);
  }
}

// Progress reports of eight characters reach a file sixteen at a time.
TEST(OutputTextTest, ReportsReachAFileSixteenAtATime) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  std::string all;
  for (int i = 1; i <= 40; ++i) {
    const std::string report = "  " + std::to_string(10 + i) + ".00%";
    ASSERT_EQ(report.size(), 8u);
    all += report;
    Say(out, report);
    EXPECT_EQ(sink.writes.size(), static_cast<std::size_t>(i / 16)) << "after report " << i;
  }
  out.WriteOutAtExit();
  EXPECT_EQ(sink.WriteSizes(), (Sizes{128, 128, 64}));
  EXPECT_EQ(sink.received, all);
}

// On a character device each statement is written when it ends, one write for up to 128 bytes;
// a longer one goes out in loads as it is appended, the last at its end.
TEST(OutputTextTest, CharacterDeviceIsWrittenAtEachStatementEnd) {
  FakeSink sink(StdOutKind::kCharDevice);
  OutputText out(sink);

  Say(out, "   0.00%");
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"   0.00%"}));

  out.WriteStatement({ZX_T("EFOpenError"), ZX_T(": "), ZX_T("Cannot open file")}, true);
  EXPECT_EQ(sink.writes.back(), "EFOpenError: Cannot open file\r\n");
  EXPECT_EQ(sink.writes.size(), 2u);

  Say(out, Letters(300));
  EXPECT_EQ(sink.WriteSizes(), (Sizes{8, 31, 128, 128, 44}));

  out.WriteOutAtExit();
  EXPECT_EQ(sink.writes.size(), 5u);
  EXPECT_EQ(sink.kinds_asked, 1);
}

TEST(OutputTextTest, LineEndIsCrLf) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  out.WriteStatement({ZX_T("Usage: ")}, true);
  out.WriteStatement({ZX_T("  "), ZX_T("zxmpack"), ZX_T(" file.xml")}, true);
  out.WriteOutAtExit();
  EXPECT_EQ(sink.received, "Usage: \r\n  zxmpack file.xml\r\n");
}

// An empty string is not output: it neither opens the channel nor finds standard output
// unusable.
TEST(OutputTextTest, EmptyStringDoesNotOpenTheChannel) {
  FakeSink sink(StdOutKind::kUnusable);
  OutputText out(sink);
  EXPECT_RAISES_NOTHING(out.WriteStatement({ZX_T("")}, false));
  EXPECT_RAISES_NOTHING(out.WriteStatement({}, false));
  EXPECT_EQ(sink.kinds_asked, 0);
  EXPECT_TRUE(sink.writes.empty());

  // The channel is still closed: once standard output is a device, the next text opens it
  // write-through.
  sink.kind = StdOutKind::kCharDevice;
  Say(out, "x");
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"x"}));
}

// A write-out that fails empties the buffer and drops the rest of the string being written; the
// test after the statement raises it; later text is written normally.
TEST(OutputTextTest, FailedWriteIsRaisedAfterItsStatement) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  sink.outcomes = {ENOSPC};
  const std::string first = Letters(130, 'A');

  // Nothing is raised halfway: the next string of the same statement is still taken.
  EXPECT_RAISES_CODE(out.WriteStatement({Widen(first), ZX_T("xyz")}, false), EInOutError,
                     "Disk full", ENOSPC);
  EXPECT_EQ(sink.WriteSizes(), (Sizes{128}));

  // The failure was reported once; the channel goes on.
  EXPECT_RAISES_NOTHING(Say(out, "123"));
  out.WriteOutAtExit();
  EXPECT_EQ(sink.received, "xyz123");
}

// On a character device the statement's own write-out fails, and its test raises it.
TEST(OutputTextTest, FailedWriteOnACharacterDevice) {
  FakeSink sink(StdOutKind::kCharDevice);
  OutputText out(sink);
  sink.outcomes = {ENOSPC, 0};
  EXPECT_RAISES(Say(out, "   0.00%"), EInOutError, "Disk full");
  EXPECT_RAISES_NOTHING(Say(out, "  50.00%"));
  EXPECT_EQ(sink.received, "  50.00%");
}

// Two failures before one test: the message names the later one.
TEST(OutputTextTest, TheLastFailureBeforeTheTestIsReported) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  sink.outcomes = {EACCES, EPIPE};
  const std::string load = Letters(128);
  const String text = Widen(load);
  EXPECT_RAISES(out.WriteStatement({text, text}, false), EInOutError, "I/O error 32");
  EXPECT_EQ(sink.writes.size(), 2u);
}

// The messages follow the failure's meaning.
TEST(OutputTextTest, MessageOfEachFailure) {
  struct Case {
    platform::ErrorCode code;
    const char* message;
    int number;
  };
  const Case cases[] = {
      {EACCES, "File access denied", EACCES},
      {EPERM, "File access denied", EPERM},
      {ENOENT, "The specified file was not found", ENOENT},
      {EMFILE, "Too many open files", EMFILE},
      {ENFILE, "Too many open files", ENFILE},
      {ENOSPC, "Disk full", ENOSPC},
      {EDQUOT, "Disk full", EDQUOT},
      {EPIPE, "I/O error 32", 32},
      {EIO, "I/O error 5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeSink sink(StdOutKind::kCharDevice);
    OutputText out(sink);
    sink.outcomes = {c.code};
    EXPECT_RAISES_CODE(Say(out, "x"), EInOutError, c.message, c.number);
  }
}

// An unusable standard output fails every statement that writes, and is tried again each time.
TEST(OutputTextTest, UnusableStandardOutputFailsEveryStatementThatWrites) {
  FakeSink sink(StdOutKind::kUnusable);
  OutputText out(sink);
  for (int i = 0; i < 3; ++i) {
    EXPECT_RAISES_CODE(out.WriteStatement({ZX_T("EFOpenError"), ZX_T(": "), ZX_T("x")}, true),
                       EInOutError, "I/O error 105", 105);
  }
  EXPECT_RAISES(out.WriteStatement({}, true), EInOutError, "I/O error 105");
  EXPECT_RAISES_NOTHING(out.WriteOutHeldNow());
  out.WriteOutAtExit();
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_GE(sink.kinds_asked, 4);
}

TEST(OutputTextTest, WriteOutHeldNowWritesAndTests) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  Say(out, "  41.23%");
  sink.outcomes = {EPIPE};
  EXPECT_RAISES(out.WriteOutHeldNow(), EInOutError, "I/O error 32");
  // Nothing is held any more, so a second try writes nothing and cannot fail again.
  EXPECT_RAISES_NOTHING(out.WriteOutHeldNow());
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"  41.23%"}));
}

TEST(OutputTextTest, WriteOutAtExitIgnoresFailure) {
  FakeSink sink(StdOutKind::kOther);
  OutputText out(sink);
  Say(out, "  41.23%");
  sink.otherwise = EPIPE;
  EXPECT_RAISES_NOTHING(out.WriteOutAtExit());
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"  41.23%"}));
}

}  // namespace
}  // namespace zx::test
