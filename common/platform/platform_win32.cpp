// The platform layer on Windows: kernel32's operations, called the way a console program of
// these two kinds expects. Text is UTF-16; an error is the value GetLastError gave for the
// failed call.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // Vista: SetFileInformationByHandle
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/platform/platform.h"

namespace zx::platform {
namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Standard output and the code page of its text, taken once at start-up.
HANDLE stdout_handle = nullptr;
UINT stdout_code_page = CP_ACP;

ErrorCode LastError() { return static_cast<ErrorCode>(GetLastError()); }

std::string Encode(UINT code_page, const String& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(code_page, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string encoded(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), length, encoded.data(), bytes, nullptr, nullptr);
  return encoded;
}

// A failure that the run could not report, as the system's filters see it: a code of our own
// (the customer bit set), raised where the failure was.
constexpr DWORD kEscapingFailure = 0xE07A786D;

// Owns a buffer that the system allocated for us.
class LocalBuffer {
 public:
  ~LocalBuffer() {
    if (text_ != nullptr) LocalFree(text_);
  }
  wchar_t* text_ = nullptr;
};

// The created output that a console interrupt removes: registered by OpenFile once the file is
// created and held, forgotten when RemoveHeldFile or CloseFile releases it, both under
// output_lock. The interrupt's handler runs on a thread of its own and takes the lock for good:
// from then on no close can hand its handle to another file.
SRWLOCK output_lock = SRWLOCK_INIT;
HANDLE output_being_made = nullptr;
// Taken when the file is opened: asked later, GetFileType can wait behind a write that blocks.
bool output_on_disk = false;

// Writes stay outside the lock, since one can block for as long as nobody reads a pipe or a
// network share stalls, and the interrupt is not to wait for that. The handler raises
// `interrupted` and then waits only until `writes_under_way` is 0, cancelling a write that
// blocks meanwhile: a write that starts once the flag is up is not made, so none adds to the
// file after it was emptied. Both are sequentially consistent, so the handler and a writer
// cannot each miss the other's step.
std::atomic<bool> interrupted{false};
std::atomic<int> writes_under_way{0};

class OutputLock {
 public:
  OutputLock() { AcquireSRWLockExclusive(&output_lock); }
  ~OutputLock() { ReleaseSRWLockExclusive(&output_lock); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};

// The thread that made a write stops there for good once an interrupt came: the handler is
// ending the process, and a write that it cancelled is no failure for the run to report.
[[noreturn]] void AwaitTheEnd() {
  for (;;) Sleep(INFINITE);
}

ErrorCode MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};  // removed when the last handle is closed
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
             ? kSuccess
             : LastError();
}

// Empties the file first, so that no other name of it (a hard link) and no name whose removal
// fails keeps half-made content, then marks it for deletion. A file that cannot be emptied is
// still removed where it can be, and then nothing is left to report: only a removal that did
// not happen is. Anything but a file on a disk (a device, a pipe) is left alone.
ErrorCode EmptyAndRemove(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return kSuccess;
  FILE_END_OF_FILE_INFO end{};
  SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  return MarkForDeletion(file);
}

// Ctrl-C, Ctrl-Break, the console closed: the output being made goes, as after a failed run,
// and nothing more is printed. The input is never touched.
BOOL WINAPI OnConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;  // the system's own handling
  }
  AcquireSRWLockExclusive(&output_lock);  // never released: the process ends holding it
  interrupted = true;
  // A pipe or a device is left alone, so a write to it that blocks is not waited for: the
  // process's end takes it. A file on a disk is emptied only once no write to it is under
  // way. The handle is synchronous, so its file stays out of reach until the write returns
  // anyway; cancelling makes it return. The cancel names the output's handle, not the thread
  // (CancelSynchronousIo), so it cannot reach a read of the input or a write of standard
  // output that the thread has moved on to. It is asked again until it takes: a write that was
  // about to start when it was asked is cancelled by the next one. Where the system cannot
  // cancel a write, the wait is as long as the write: the process could not end before anyway.
  if (output_being_made != nullptr && output_on_disk) {
    while (writes_under_way != 0) {
      CancelIoEx(output_being_made, nullptr);
      Sleep(1);
    }
    EmptyAndRemove(output_being_made);
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// FileIdInfo and its record (Windows 8 and later), declared here because the headers offer
// them only to programs that require Windows 8. Before, the system refuses the class.
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInformation {
  ULONGLONG volume_serial_number;
  BYTE file_id[16];
};

// Whether two handles lead to the same file. The file's identity is its volume's serial number
// and its file index: FileIdInfo gives both even through a handle opened for writing only,
// as a shell's redirection is; before Windows 8 GetFileInformationByHandle does, where the
// handle allows it.
bool IsSameFile(HANDLE first, HANDLE second) {
  FileIdInformation first_id{}, second_id{};
  if (GetFileInformationByHandleEx(first, kFileIdInfo, &first_id, sizeof first_id) &&
      GetFileInformationByHandleEx(second, kFileIdInfo, &second_id, sizeof second_id)) {
    if (std::memcmp(first_id.file_id, second_id.file_id, sizeof first_id.file_id) != 0) {
      return false;
    }
    if (first_id.volume_serial_number != 0 && second_id.volume_serial_number != 0) {
      return first_id.volume_serial_number == second_id.volume_serial_number;
    }
    // A handle that knows no volume (wine's standard handles, made from the descriptors of the
    // Unix shell that started it): the file's times stand in for the volume, so that a file of
    // the same index on another volume is not taken for it.
    FILE_BASIC_INFO first_times{}, second_times{};
    return GetFileInformationByHandleEx(first, FileBasicInfo, &first_times, sizeof first_times) &&
           GetFileInformationByHandleEx(second, FileBasicInfo, &second_times,
                                        sizeof second_times) &&
           first_times.CreationTime.QuadPart == second_times.CreationTime.QuadPart &&
           first_times.LastWriteTime.QuadPart == second_times.LastWriteTime.QuadPart &&
           first_times.ChangeTime.QuadPart == second_times.ChangeTime.QuadPart;
  }
  BY_HANDLE_FILE_INFORMATION first_info{}, second_info{};
  return GetFileInformationByHandle(first, &first_info) &&
         GetFileInformationByHandle(second, &second_info) &&
         first_info.dwVolumeSerialNumber == second_info.dwVolumeSerialNumber &&
         first_info.nFileIndexHigh == second_info.nFileIndexHigh &&
         first_info.nFileIndexLow == second_info.nFileIndexLow;
}

// Whether `file` is the file that standard output or standard error writes to: a shell that
// redirects them opens it before the program starts, and a parent whose handle admits other
// openers (wine started from a Unix shell, whose descriptors carry no share mode) does not
// keep this program's open out. The console's text must not land in a document, nor be read
// as one.
bool IsStandardStreamFile(HANDLE file) {
  for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (GetFileType(handle) == FILE_TYPE_DISK && IsSameFile(file, handle)) return true;
  }
  return false;
}

// Whether `name`, as it stands, leads to the file of standard output or standard error. Asked
// before a file is created, since creating it empties it.
bool NamesStandardStreamFile(const String& name) {
  const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // no such file: the open itself will tell
  const bool same = IsStandardStreamFile(file);
  CloseHandle(file);
  return same;
}

}  // namespace

ErrorCode OpenFile(const String& name, OpenMode mode, FileHandle, FileHandle* file) {
  *file = kNoHandle;
  if (mode == OpenMode::kRead) {
    const HANDLE opened = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return LastError();
    if (IsStandardStreamFile(opened)) {
      CloseHandle(opened);
      return ERROR_SHARING_VIOLATION;  // as if the shell's handle had kept this open out
    }
    *file = reinterpret_cast<FileHandle>(opened);
    return kSuccess;
  }
  // The file of standard output or standard error is refused before it is emptied, so an
  // earlier content stays.
  if (NamesStandardStreamFile(name)) return ERROR_SHARING_VIOLATION;
  // Registered under the lock, so that an interrupt that comes while the file is created
  // removes it.
  const OutputLock lock;
  // Opened for DELETE as well, so that a run that fails after creating the file can remove it
  // through this very handle while it still holds it (RemoveHeldFile). Sharing is unaffected:
  // with share mode 0, any other open handle refuses this open already. A file that the user
  // may write but not delete is still replaced: it is opened without DELETE, and a failed run
  // can only empty it.
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  HANDLE opened = CreateFileW(name.c_str(), kReadWrite | DELETE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    opened = CreateFileW(name.c_str(), kReadWrite, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  }
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  output_being_made = opened;
  output_on_disk = GetFileType(opened) == FILE_TYPE_DISK;
  *file = reinterpret_cast<FileHandle>(opened);
  return kSuccess;
}

ErrorCode ReadFile(FileHandle file, void* buffer, std::int32_t count, std::int32_t* got) {
  DWORD read_now = 0;
  if (!::ReadFile(ToHandle(file), buffer, static_cast<DWORD>(count), &read_now, nullptr)) {
    *got = 0;
    return LastError();
  }
  *got = static_cast<std::int32_t>(read_now);
  return kSuccess;
}

ErrorCode WriteFile(FileHandle file, const void* buffer, std::int32_t count,
                    std::int32_t* written) {
  ++writes_under_way;
  DWORD taken = 0;
  const bool made = !interrupted &&
                    ::WriteFile(ToHandle(file), buffer, static_cast<DWORD>(count), &taken, nullptr);
  const ErrorCode error = made ? kSuccess : LastError();
  --writes_under_way;
  if (interrupted) AwaitTheEnd();
  *written = made ? static_cast<std::int32_t>(taken) : 0;
  return error;
}

ErrorCode SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t* position) {
  const DWORD method = from == SeekFrom::kBeginning ? FILE_BEGIN
                       : from == SeekFrom::kCurrent ? FILE_CURRENT
                                                    : FILE_END;
  LONG high = static_cast<LONG>(offset >> 32);
  // The low half 0xFFFFFFFF of a position beyond 4 GiB is no failure: only the error tells.
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(ToHandle(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  if (low == INVALID_SET_FILE_POINTER) {
    if (const ErrorCode error = LastError(); error != kSuccess) {
      *position = -1;
      return error;
    }
  }
  *position =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return kSuccess;
}

ErrorCode CloseFile(FileHandle file) {
  if (file == kNoHandle) return kSuccess;
  {
    const OutputLock lock;
    if (output_being_made == ToHandle(file)) output_being_made = nullptr;
  }
  return CloseHandle(ToHandle(file)) ? kSuccess : LastError();
}

ErrorCode IdentifyFile(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return LastError();
  *identity = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return kSuccess;
}

// Held without sharing, a file has no other writer; the stamp keeps the contract all the same.
ErrorCode StampFile(FileHandle file, FileStamp* stamp) {
  *stamp = {};
  if (GetFileType(ToHandle(file)) != FILE_TYPE_DISK) return kSuccess;  // a device: no stamp
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return LastError();
  stamp->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                          info.nFileSizeLow);
  stamp->written = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return kSuccess;
}

// While the file is held without sharing, nobody can rename it or open it under another name,
// so the handle always names the file that was created.
ErrorCode RemoveHeldFile(FileHandle file) {
  const OutputLock lock;
  if (output_being_made == ToHandle(file)) output_being_made = nullptr;
  return EmptyAndRemove(ToHandle(file));
}

ErrorCode RemoveClosedFile(const String& name, const FileIdentity& identity) {
  // Opened again, not through a link, sharing with anyone who might have it open: only the
  // file that was closed is emptied and removed. Where the user may not delete it, it is
  // emptied (and the refused removal reported); where the user may not write it, it is only
  // removed.
  constexpr DWORD kAccesses[] = {GENERIC_WRITE | DELETE, GENERIC_WRITE, DELETE};
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD access = 0;
  for (const DWORD tried : kAccesses) {
    access = tried;
    file = CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    const ErrorCode error = LastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kSuccess : error;
  }
  FileIdentity found;
  ErrorCode result = IdentifyFile(reinterpret_cast<FileHandle>(file), &found);
  if (result == kSuccess && found.volume == identity.volume && found.index == identity.index) {
    result = (access & GENERIC_WRITE) != 0 ? EmptyAndRemove(file) : MarkForDeletion(file);
  }
  CloseHandle(file);
  return result;
}

String FullPath(const String& name) {
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = GetFullPathNameW(name.c_str(), MAX_PATH, buffer.data(), nullptr);
  if (length > MAX_PATH) {  // the size needed, terminator included
    buffer.resize(length);
    length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    length = std::min<DWORD>(length, static_cast<DWORD>(buffer.size()));
  }
  return String(buffer.data(), length);
}

String SystemErrorText(ErrorCode code) {
  LocalBuffer buffer;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer.text_), 0, nullptr);
  String text = length > 0 && buffer.text_ != nullptr ? String(buffer.text_, length) : String();
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

StdOutKind StandardOutputKind() {
  switch (GetFileType(stdout_handle)) {
    case FILE_TYPE_UNKNOWN:
      return StdOutKind::kUnusable;
    case FILE_TYPE_CHAR:
      return StdOutKind::kCharDevice;
    default:
      return StdOutKind::kOther;
  }
}

// A write that takes fewer bytes than asked goes on with the rest; one that takes nothing ends
// the loop as done, as the console's writes do.
ErrorCode WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(stdout_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr)) {
      return LastError();
    }
    if (written == 0) break;
    bytes.remove_prefix(written);
  }
  return kSuccess;
}

std::string EncodeForStandardOutput(const String& text) { return Encode(stdout_code_page, text); }

ErrorCode EncodeForStandardOutput(std::basic_string_view<Char> text, char* buffer,
                                  std::size_t capacity, std::size_t* size) {
  *size = 0;
  if (text.empty()) return kSuccess;
  const int bytes =
      WideCharToMultiByte(stdout_code_page, 0, text.data(), static_cast<int>(text.size()), buffer,
                          static_cast<int>(capacity), nullptr, nullptr);
  if (bytes <= 0) return LastError();
  *size = static_cast<std::size_t>(bytes);
  return kSuccess;
}

// By the number alone, whatever its origin: Windows' access denied (5) is "File access denied",
// its disk full (112) is "I/O error 112".
String InOutErrorMessage(ErrorCode code) {
  switch (code) {
    case 2:
      return L"The specified file was not found";
    case 3:
      return L"Invalid file name - %s";
    case 4:
      return L"Too many open files";
    case 5:
      return L"File access denied";
    case 100:
      return L"Read beyond end of file";
    case 101:
      return L"Disk full";
    case 106:
      return L"Invalid numeric input";
    default:
      return L"I/O error " + DecimalText(code);
  }
}

int CursorRow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};  // row 0 when standard output is no console
  GetConsoleScreenBufferInfo(stdout_handle, &info);
  return info.dwCursorPosition.Y;
}

void MoveCursor(int column, int row) {
  const COORD position{static_cast<SHORT>(column), static_cast<SHORT>(row)};
  SetConsoleCursorPosition(stdout_handle, position);
}

void StartUp() {
  SetThreadLocale(LOCALE_USER_DEFAULT);
  // Standard output as the text channel and the cursor use it for the whole run, and the code
  // page its text is written in: the console's, or the ANSI code page for a file or a pipe.
  stdout_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  stdout_code_page = GetFileType(stdout_handle) == FILE_TYPE_CHAR ? GetConsoleOutputCP() : GetACP();
  SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
  // Extended precision (64-bit significand), rounding to nearest, every exception masked: the
  // one invalid division a report could make is refused before it is made.
  const unsigned short control_word = 0x037F;
  asm volatile("fldcw %0" : : "m"(control_word));
}

String DecimalSeparatorOfUser() {
  // Room for one character and its terminator: a longer separator does not fit, and the call
  // fails.
  wchar_t buffer[2] = {};
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_SDECIMAL, buffer, 2) <= 0) return L".";
  return buffer[0] == L'\0' ? String() : String(1, buffer[0]);
}

// The command line as the system holds it, not as the C runtime split it.
String FirstArgument(int, char**) {
  const auto arguments = CommandLineArguments<wchar_t>(GetCommandLineW());
  return arguments.empty() ? String() : arguments.front();
}

// The executable's name on disk, not the word typed.
String OwnFileName(const char*) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  const String full(path, std::wcslen(path) < length ? std::wcslen(path) : length);
  const auto separator = full.find_last_of(L"\\:");
  return separator == String::npos ? full : full.substr(separator + 1);
}

bool EscapeFilterAllows(const void* raised_at) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kEscapingFailure;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void*>(raised_at);
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  return UnhandledExceptionFilter(&pointers) != EXCEPTION_CONTINUE_SEARCH;
}

// Raised as a structured exception that nothing in the program handles, so the system's own
// handling of unhandled failures takes it: it ends the process with the failure's code.
void LeaveFailureToSystem(const void*) {
  RaiseException(kEscapingFailure, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ExitProcess(1);  // not reached
}

void WriteStandardError(const String& text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const std::string bytes = Encode(CP_OEMCP, text);
  DWORD written = 0;
  ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::WriteFile(error, "\r\n", 2, &written, nullptr);
}

// Relative to the base of the image that holds the code.
std::uintptr_t CodeOffset(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    module = GetModuleHandleW(nullptr);
  }
  return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
}

}  // namespace zx::platform
