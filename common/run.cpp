#include "common/run.h"

#include <iterator>
#include <string_view>

#include "common/exceptions.h"
#include "common/memory.h"
#include "common/output_text.h"
#include "common/platform/platform.h"
#include "common/progress.h"

namespace zx {
namespace {

Char FoldAscii(Char c) { return c >= ZX_T('a') && c <= ZX_T('z') ? c - ZX_T('a') + ZX_T('A') : c; }

String Widen(const char* ascii) {
  String text;
  for (; *ascii != '\0'; ++ascii) text += static_cast<Char>(*ascii);
  return text;
}

String OwnFileName;

[[noreturn]] void UsageAndAbort(const ProgramExtensions& extensions) {
  OutputText& out = OutputText::Standard();
  out.WriteStatement({ZX_T("Usage: ")}, true);
  out.WriteStatement({ZX_T("  "), OwnFileName, extensions.usage_tail}, true);
  throw EAbort(ZX_T("Operation aborted"));
}

void WriteFailureLine(const Exception& failure) {
  OutputText::Standard().WriteStatement({Widen(failure.ClassName()), ZX_T(": "), failure.Message()},
                                        true);
}

// The failure line of exhausted memory, encoded at start-up: telling that failure must not ask
// for memory, of which there is none.
struct PreparedLine {
  char bytes[64];
  std::size_t size = 0;
};
PreparedLine out_of_memory_line;

void PrepareOutOfMemoryLine() {
  const EOutOfMemory failure;
  Char text[64];
  std::size_t length = 0;
  const auto add = [&](auto piece) {
    for (; *piece != 0 && length < std::size(text); ++piece) text[length++] = *piece;
  };
  add(failure.ClassName());
  add(ZX_T(": "));
  add(failure.Message().c_str());
  add(ZX_T("\r\n"));
  platform::EncodeForStandardOutput(StringView(text, length), out_of_memory_line.bytes,
                                    sizeof out_of_memory_line.bytes, &out_of_memory_line.size);
}

void WriteOutOfMemoryLine(const EOutOfMemory& failure) {
  if (out_of_memory_line.size == 0) return WriteFailureLine(failure);  // could not be encoded
  OutputText::Standard().WriteEncodedStatement(
      std::string_view(out_of_memory_line.bytes, out_of_memory_line.size));
}

String HexDigits(std::uintptr_t value) {
  String digits(8, ZX_T('0'));
  for (int i = 7; i >= 0; --i, value >>= 4) {
    digits[i] = ZX_T("0123456789ABCDEF")[value & 0xF];
  }
  return digits;
}

// The failure line itself could not be printed: say so on standard error.
int EscapePath(const Exception& failure) {
  if (!platform::EscapeFilterAllows(failure.RaisedAt())) {
    platform::LeaveFailureToSystem(failure.RaisedAt());
  }
  try {
    OutputText::Standard().WriteOutHeldNow();
  } catch (const EInOutError& write_failure) {
    return EscapePath(write_failure);  // nothing is held any more: this cannot repeat
  }
  try {
    String text = ZX_T("Exception ");
    text += Widen(failure.ClassName());
    text += ZX_T(" in module ");
    text += OwnFileName;
    text += ZX_T(" at ");
    text += HexDigits(platform::CodeOffset(failure.RaisedAt()));
    text += ZX_T(".\r\n");
    text += failure.Message();
    if (!failure.Message().empty() && failure.Message().back() != ZX_T('.')) text += ZX_T('.');
    text += ZX_T("\r\n");
    platform::WriteStandardError(text);
  } catch (const EOutOfMemory&) {
    // No memory left for the text: the status alone tells that the run failed.
  }
  return kExitFailure;
}

// The start-up steps that can fail, the argument check and the run.
void StartAndRun(int argc, char** argv, const ProgramExtensions& extensions,
                 void (*run)(const String& first_argument)) {
  DecimalSeparator = platform::DecimalSeparatorOfUser();
  OwnFileName = platform::OwnFileName(argc > 0 ? argv[0] : "");
  TakeSavedRow();
  const String first = platform::FirstArgument(argc, argv);
  if (first.empty() || !ExtensionMatches(first, extensions.input)) UsageAndAbort(extensions);
  run(first);
}

}  // namespace

bool ExtensionMatches(StringView argument, StringView extension) {
  const auto last = argument.find_last_of(ZX_T(".\\:"));
  if (last == StringView::npos || argument[last] != ZX_T('.')) return false;
  const StringView own = argument.substr(last);
  if (own.size() != extension.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (FoldAscii(own[i]) != FoldAscii(extension[i])) return false;
  }
  return true;
}

String OutputName(StringView argument, StringView output_extension) {
  const auto separator = argument.find_last_of(ZX_T("\\:"));
  StringView name = separator == StringView::npos ? argument : argument.substr(separator + 1);
  const auto dot = name.find_last_of(ZX_T('.'));
  if (dot != StringView::npos) name = name.substr(0, dot);
  String result(name);
  result += output_extension;
  return result;
}

int RunProgram(int argc, char** argv, const ProgramExtensions& extensions,
               void (*run)(const String& first_argument)) {
  platform::StartUp();
  // What telling exhausted memory needs is made before anything can exhaust it.
  PrepareOutOfMemoryLine();
  const bool memory_left = KeepReserve();
  int status = kExitSuccess;
  try {
    try {
      if (!memory_left) {
        // The run cannot start, and raising its failure might find no memory for the
        // exception object: it is told without being raised.
        WriteOutOfMemoryLine(EOutOfMemory());
        status = kExitFailure;
      } else {
        StartAndRun(argc, argv, extensions, run);
      }
    } catch (const EAbort&) {
      status = kExitUsage;
    } catch (const EOutOfMemory& failure) {
      WriteOutOfMemoryLine(failure);
      status = kExitFailure;
    } catch (const Exception& failure) {
      WriteFailureLine(failure);
      status = kExitFailure;
    }
    // A failure line held with the text before it must reach standard output now, at the
    // latest, or be told on standard error: status 1 always comes with its reason. What any
    // other run holds (progress, the usage text) is lost at exit without a word: its status
    // already tells all.
    if (status == kExitFailure) OutputText::Standard().WriteOutHeldNow();
  } catch (const Exception& escaping) {
    status = EscapePath(escaping);
  }
  OutputText::Standard().WriteOutAtExit();
  return status;
}

}  // namespace zx
