// The text channel on standard output. Text is written in statements (a few strings and perhaps
// a line end); a failed write is latched, not raised halfway through a statement, and the test
// that follows each statement raises it as EInOutError.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/platform/platform.h"
#include "common/text.h"

namespace zx {

// Where the channel's bytes go: standard output, or a fake in tests.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual platform::StdOutKind Kind() = 0;
  virtual std::string Encode(const String& text) = 0;
  // Writes all of `bytes`; returns 0 or the failure's code.
  virtual platform::ErrorCode Write(std::string_view bytes) = 0;
};

class OutputText {
 public:
  static constexpr std::size_t kBufferSize = 128;
  // The failure code of a standard output that cannot be used at all: "I/O error 105".
  static constexpr platform::ErrorCode kUnusableCode = 105;

  explicit OutputText(OutputSink& sink) : sink_(sink) {}

  // The channel of the process, on standard output.
  static OutputText& Standard();

  // One statement: the strings in order, then perhaps CR LF, then the test for a failed write.
  void WriteStatement(std::initializer_list<std::basic_string_view<Char>> strings, bool line_end);
  // One statement of bytes encoded beforehand: it forms no text and asks for no memory, for
  // the failure that must be told when none is left.
  void WriteEncodedStatement(std::string_view bytes);

  // Writes out what the channel holds, then the test for a failed write.
  void WriteOutHeldNow();
  // At process end: writes out what the channel holds; a failure is of no use any more.
  void WriteOutAtExit();

 private:
  void WriteString(std::basic_string_view<Char> text);
  bool EnsureOpen();
  void Append(std::string_view bytes);
  bool WriteOut();  // false when the write failed
  void TestForFailure();

  enum class State { kClosed, kWriteThrough, kHeld };

  OutputSink& sink_;
  State state_ = State::kClosed;
  char buffer_[kBufferSize];
  std::size_t held_ = 0;
  platform::ErrorCode pending_ = 0;
};

}  // namespace zx
