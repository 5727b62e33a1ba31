// The one seam between the programs and the operating system.
//
// Everything above this header is portable: it names no OS header and calls the system only
// through the functions below. Each operating system has one implementation file beside this
// one (platform_posix.cpp, ...), chosen by the build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace zx::platform {

// An open file. kNoHandle means "no file"; it is never closed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// The system's code for why an operation failed. 0 means no failure.
using ErrorCode = int;

// The file is held by another process (a lock conflict). Never a code the system itself uses.
inline constexpr ErrorCode kErrorInUse = -2;

enum class OpenMode {
  kRead,    // an existing file, for reading, held exclusively
  kCreate,  // created or emptied, for reading and writing, held exclusively
};

enum class SeekFrom { kBeginning, kCurrent, kEnd };

// Opens or creates `name` as it stands (a relative name resolves against the current
// directory). On success returns the handle. On failure returns kNoHandle and sets `*error`;
// a file that existed keeps its content, whatever the reason: a created file is emptied only
// once it is held.
FileHandle OpenFile(const String& name, OpenMode mode, ErrorCode* error);

// Reads up to `count` bytes. Returns how many were read: `count` as a rule, fewer at the end of
// the file, 0 at the end. On failure returns what was read before it (often 0) and sets
// `*failed`; `*failed` is left alone otherwise.
std::int32_t ReadFile(FileHandle file, void* buffer, std::int32_t count, bool* failed);

// Writes up to `count` bytes with one system write (retried only when interrupted). Returns the
// count written, or 0 on failure.
std::int32_t WriteFile(FileHandle file, const void* buffer, std::int32_t count);

// Moves the file position. Returns the new position, or -1 on failure (the position is then
// unchanged). A position beyond the end is no failure.
std::int64_t SeekFile(FileHandle file, std::int64_t offset, SeekFrom from);

// Closes the handle; a failure to close is of no use to anyone and is ignored.
void CloseFile(FileHandle file);

// For a run that failed after creating `name`: while `file` is still held, empties it (so no
// other name of it keeps half-made content) and removes it, but only where the name still leads
// to this very file; a file that was found behind a link rather than made is left empty. Never
// fails loudly: returns whether the file is gone or at least emptied.
bool RemoveHeldFile(FileHandle file, const String& name);

// The absolute form of `name` for messages, formed without touching the file system's error
// state. Never fails; an empty text at worst.
String FullPath(const String& name);

// The system's text for `code`, without the blanks and full stops that end it.
String SystemErrorText(ErrorCode code);

// Standard output.
enum class StdOutKind { kUnusable, kCharDevice, kOther };
StdOutKind StandardOutputKind();
// Writes all of `bytes` to standard output. Returns 0, or the failure's code.
ErrorCode WriteStandardOutput(std::string_view bytes);
// The bytes of `text` as standard output wants them (its code page).
std::string EncodeForStandardOutput(const String& text);
// The message of the I/O failure that `code` stands for (an `EInOutError` message). The code
// kStdOutUnusable stands for a standard output that cannot be used at all.
inline constexpr ErrorCode kStdOutUnusable = -105;
String InOutErrorMessage(ErrorCode code);
// The number an `EInOutError` carries for `code`.
int InOutErrorNumber(ErrorCode code);

// Console cursor. Both fail silently where standard output is not a console.
int CursorRow();
void MoveCursor(int column, int row);

// Start-up: the user's regional settings, the floating-point environment, signals.
void StartUp();
// The user's decimal separator: one character, or empty for none.
String DecimalSeparatorOfUser();

// The first argument as the splitting of the command line gives it, or empty when there is none
// (an empty argument counts as none).
String FirstArgument(int argc, char** argv);

// The file name of the running executable (without its directory), for the usage text.
String OwnFileName(const char* argv0);

// Escape path, first step: offers a failure that nothing in the run caught, raised at
// `raised_at`, to the system's filter for such failures. Returns whether the program is to
// report it itself; where the system has no such filter, it always is.
bool EscapeFilterAllows(const void* raised_at);
// The filter kept the failure: hands it on to the system, which ends the process its own way
// (a debugger that is attached gets it). Does not return.
[[noreturn]] void LeaveFailureToSystem(const void* raised_at);

// Escape path: writes `text` and a line end to standard error, results untested.
void WriteStandardError(const String& text);
// Where a failure was raised, as an offset within the executable image.
std::uintptr_t CodeOffset(const void* address);

}  // namespace zx::platform
