// The conventions both programs share: the argument check, the output name, the usage text,
// the failure line, the escape path and the exit status.
#pragma once

#include <exception>
#include <string_view>

#include "common/text.h"

namespace zx {

using StringView = std::basic_string_view<Char>;

// What differs between the two programs.
struct ProgramValues {
  StringView input_extension;   // required of the first argument, ASCII letters in any case
  StringView output_extension;  // of the file written
  StringView usage_literal;     // ends the usage text's second line
};

// Whether the extension of `argument` (from its last full stop, unless a backslash or colon
// comes after it) equals `extension`, with only the letters a to z folded.
bool ExtensionMatches(StringView argument, StringView extension);

// The output's name: the argument's part after its last backslash or colon, with its extension
// replaced. A forward slash is no separator here, so "data/report.xml" keeps its directory.
String OutputName(StringView argument, StringView output_extension);

// Exit statuses.
enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Runs a program: start-up, the argument check, `run` with the first argument, and the
// failure handling. Returns the exit status.
int RunProgram(int argc, char** argv, const ProgramValues& values,
               void (*run)(const String& first_argument));

// Keeps the first failure of a run while the releases that follow it still run, each once.
// A release that fails after an earlier failure is dropped; on the success path its failure
// becomes the run's.
class FirstFailure {
 public:
  template <class Step>
  void Run(Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  bool Failed() const { return static_cast<bool>(first_); }
  void RethrowIfFailed() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace zx
