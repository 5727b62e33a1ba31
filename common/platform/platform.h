// The one seam between the programs and the operating system.
//
// Everything above this header is portable: it names no OS header and calls the system only
// through the functions below. Each operating system has one implementation file beside this
// one (platform_posix.cpp, platform_win32.cpp), chosen by the build; both keep the contracts
// written here.
//
// Failures: every call that can fail returns an ErrorCode, the system's own code for the failure
// (errno on POSIX, GetLastError on Windows) taken right at the call that failed, or kSuccess.
// Nothing else is asked of the caller to learn why: no global error state is read afterwards.
// Results come through out-parameters; on failure they are left as the function says. The
// portable layer turns a code into the failure the user sees in one place for each kind: the
// file streams (file_stream.cpp) and the text channel (output_text.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace zx::platform {

// An open file. kNoHandle means "no file"; it is never closed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// The system's code for why an operation failed.
using ErrorCode = int;
inline constexpr ErrorCode kSuccess = 0;
// The file is held by another process (a lock conflict). Never a code the system itself uses.
inline constexpr ErrorCode kErrorInUse = -2;

enum class OpenMode {
  kRead,    // an existing file, for reading, held exclusively
  kCreate,  // created or emptied, for reading and writing (a FIFO for writing), held exclusively
};

enum class SeekFrom { kBeginning, kCurrent, kEnd };

// Opens or creates `name` as it stands (a relative name resolves against the current
// directory) and sets `*file`. On failure `*file` is kNoHandle, and a file that existed keeps
// its content, whatever the reason: a created file is emptied only once it is held. For kCreate,
// `permissions_of` (or kNoHandle) is the open file whose readers the output may have: on POSIX a
// new file takes its read and write bits, less the umask, and an existing file of the user's is
// narrowed to its bits; either takes its group, or no more group access than it gives to all,
// and its owner keeps reading and writing. On Windows the output inherits its directory's
// security.
//
// A file opened with kCreate is the output being made: from the moment it is held until
// CloseFile or RemoveHeldFile releases it, an interrupt (Ctrl-C; on POSIX also SIGTERM, SIGHUP
// and SIGXCPU) removes it as RemoveHeldFile would, prints nothing, and ends the process as that
// interrupt does by default. An interrupt at any other time just ends the process that way.
ErrorCode OpenFile(const String& name, OpenMode mode, FileHandle permissions_of, FileHandle* file);

// One read of up to `count` bytes (a read interrupted by a signal is made again). Sets `*got`:
// `count` as a rule from a file, fewer near its end, 0 at the end; 0 on failure.
ErrorCode ReadFile(FileHandle file, void* buffer, std::int32_t count, std::int32_t* got);

// One write of up to `count` bytes (a write interrupted by a signal is made again). Sets
// `*written` to the count the system took; 0 on failure.
ErrorCode WriteFile(FileHandle file, const void* buffer, std::int32_t count, std::int32_t* written);

// Moves the file position and sets `*position` to the new one. A position beyond the end is no
// failure. On failure the file's position is unchanged and `*position` is -1.
ErrorCode SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t* position);

// Closes the handle. Some file systems (NFS, quotas) report a failed write only here: for a
// file that was written, a failure means its content cannot be trusted. The handle is gone
// either way; after a failed close of an output, the POSIX layer keeps where the file was made
// for RemoveClosedFile.
ErrorCode CloseFile(FileHandle file);

// What identifies a file whatever its names: for removing only the file that was ours.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};
ErrorCode IdentifyFile(FileHandle file, FileIdentity* identity);

// What writing a file changes: its size and the time of its last write, as the system records
// them. Two stamps of one open file that differ tell that it was written in between. A file
// that is not on a disk (a device) may give the same stamp whatever is read from it.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t written = 0;           // POSIX: seconds; Windows: the FILETIME, 100 ns units
  std::int64_t written_fraction = 0;  // POSIX: nanoseconds within that second; Windows: 0
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
ErrorCode StampFile(FileHandle file, FileStamp* stamp);

// For a created file that is not to be kept, while `file` is still held: empties it (so no
// other name of it keeps half-made content) and removes its name, but only where the name still
// leads to this very file; a file that was found behind a link rather than made is left empty.
// Something that is not a regular file (a device, a pipe) is left alone: kSuccess. The name is
// not walked again: on POSIX the file is removed where OpenFile made or found it, from the
// directory it held open; on Windows through the handle. A removal that took the name away
// returns kSuccess, even where the emptying failed.
ErrorCode RemoveHeldFile(FileHandle file);

// For an output whose close failed: empties and removes it if it is still the file `identity`
// names (on POSIX where it was made, as RemoveHeldFile; on Windows by `name`); otherwise leaves
// it alone (kSuccess). A file that another process has opened and holds since the close is its
// output now, and is left alone too: kErrorInUse on POSIX, the sharing violation on Windows.
ErrorCode RemoveClosedFile(const String& name, const FileIdentity& identity);

// The absolute form of `name` for messages. Never fails: where the system cannot form it, the
// name as given (POSIX) or an empty text (Windows).
String FullPath(const String& name);

// The system's text for `code`, without the blanks and full stops that end it.
String SystemErrorText(ErrorCode code);

// Standard output, as StartUp found it.
enum class StdOutKind { kUnusable, kCharDevice, kOther };
StdOutKind StandardOutputKind();
// Writes all of `bytes` to standard output, in as many writes as the system needs; one that
// is full for now (non-blocking, with a slow reader) is waited for, not a failure. A write that
// takes nothing without failing (as a console's may) ends it as done.
ErrorCode WriteStandardOutput(std::string_view bytes);
// The bytes of `text` as standard output wants them (its code page).
std::string EncodeForStandardOutput(const String& text);
// The same bytes written to `buffer`, which holds `capacity`, without asking for memory: for the
// one text that must be told when none is left. Sets `*size`, 0 on failure (they do not fit).
ErrorCode EncodeForStandardOutput(std::basic_string_view<Char> text, char* buffer,
                                  std::size_t capacity, std::size_t* size);
// The message of an `EInOutError` whose number is `code`.
String InOutErrorMessage(ErrorCode code);

// Console cursor. Both fail silently where standard output is not a console.
int CursorRow();
void MoveCursor(int column, int row);

// Start-up, before anything else: standard output as the text channel and the cursor will use
// it, the user's regional settings, the floating-point environment, signals (the interrupts
// that remove the output being made, where they were not ignored when the program started).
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
