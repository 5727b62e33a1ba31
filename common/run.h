// The conventions both programs share: the argument check, the output name, the usage text,
// the failure line, the escape path and the exit status.
#pragma once

#include <string_view>

#include "common/text.h"

namespace zx {

using StringView = std::basic_string_view<Char>;

// What differs between the two programs: the extensions of the files they read and write.
struct ProgramExtensions {
  StringView input;       // required of the first argument, ASCII letters in any case
  StringView output;      // of the file written
  StringView usage_tail;  // ends the usage text's second line: " file" and the input's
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
int RunProgram(int argc, char** argv, const ProgramExtensions& extensions,
               void (*run)(const String& first_argument));

}  // namespace zx
