/*
 * Turns statements into bytes and passes them to a sink; the channel opens on its first use,
 * according to what kind of output standard output is. A character device is written out after
 * each statement. Any other output is held in the 128-byte buffer until the buffer fills or a
 * write-out is asked for. A failed write only stores its code in pending_, and TestForFailure
 * raises it at the end of each statement.
 */
#include "common/output_text.h"

#include <cstring>

#include "common/exceptions.h"

namespace zx {
namespace {

class StandardOutputSink final : public OutputSink {
 public:
  platform::StdOutKind Kind() override { return platform::StandardOutputKind(); }
  std::string Encode(const String& text) override {
    return platform::EncodeForStandardOutput(text);
  }
  platform::ErrorCode Write(std::string_view bytes) override {
    return platform::WriteStandardOutput(bytes);
  }
};

}  // namespace

OutputText& OutputText::Standard() {
  static StandardOutputSink sink;
  static OutputText channel(sink);
  return channel;
}

void OutputText::WriteStatement(std::initializer_list<std::basic_string_view<Char>> strings,
                                bool line_end) {
  for (const auto& text : strings) WriteString(text);
  if (line_end) WriteString(ZX_T("\r\n"));
  if (state_ == State::kWriteThrough) WriteOut();
  TestForFailure();
}

void OutputText::WriteEncodedStatement(std::string_view bytes) {
  if (EnsureOpen()) Append(bytes);
  if (state_ == State::kWriteThrough) WriteOut();
  TestForFailure();
}

void OutputText::WriteOutHeldNow() {
  WriteOut();
  TestForFailure();
}

void OutputText::WriteOutAtExit() {
  if (state_ != State::kClosed) WriteOut();
}

bool OutputText::EnsureOpen() {
  if (state_ != State::kClosed) return true;
  switch (sink_.Kind()) {
    // An unusable output leaves the state kClosed, so every later statement stores 105 again and
    // raises again.
    case platform::StdOutKind::kUnusable:
      pending_ = kUnusableCode;
      return false;
    case platform::StdOutKind::kCharDevice:
      state_ = State::kWriteThrough;
      break;
    case platform::StdOutKind::kOther:
      state_ = State::kHeld;
      break;
  }
  held_ = 0;
  return true;
}

void OutputText::WriteString(std::basic_string_view<Char> text) {
  if (text.empty() || !EnsureOpen()) return;
  Append(sink_.Encode(String(text)));
}

void OutputText::Append(std::string_view bytes) {
  const char* rest = bytes.data();
  std::size_t left = bytes.size();
  // A string that fills the buffer is written out at once, in loads of the buffer's size.
  while (left >= kBufferSize - held_) {
    const std::size_t take = kBufferSize - held_;
    std::memcpy(buffer_ + held_, rest, take);
    held_ = kBufferSize;
    rest += take;
    left -= take;
    if (!WriteOut()) return;  // the rest of this string is dropped
  }
  std::memcpy(buffer_ + held_, rest, left);
  held_ += left;
}

bool OutputText::WriteOut() {
  if (held_ == 0) return true;
  const platform::ErrorCode error = sink_.Write(std::string_view(buffer_, held_));
  // The held bytes are dropped even when the write fails, so a failed load is never sent again.
  held_ = 0;
  if (error == 0) return true;
  pending_ = error;
  return false;
}

void OutputText::TestForFailure() {
  if (pending_ == 0) return;
  const platform::ErrorCode code = pending_;
  // The code is cleared before the raise, so the next statement starts with no failure stored.
  pending_ = 0;
  throw EInOutError(platform::InOutErrorMessage(code), code);
}

}  // namespace zx
