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
#include <cstdint>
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

}  // namespace

ErrorCode OpenFile(const String& name, OpenMode mode, FileHandle* file) {
  const bool create = mode == OpenMode::kCreate;
  // A created file is also opened for DELETE, so that a run that fails after creating it can
  // remove it through this very handle while it still holds it (RemoveHeldFile). Sharing is
  // unaffected: with share mode 0, any other open handle refuses this open already.
  const DWORD access = create ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ;
  const HANDLE opened =
      CreateFileW(name.c_str(), access, 0, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    *file = kNoHandle;
    return LastError();
  }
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
  DWORD taken = 0;
  if (!::WriteFile(ToHandle(file), buffer, static_cast<DWORD>(count), &taken, nullptr)) {
    *written = 0;
    return LastError();
  }
  *written = static_cast<std::int32_t>(taken);
  return kSuccess;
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
  *position = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return kSuccess;
}

ErrorCode CloseFile(FileHandle file) {
  if (file == kNoHandle) return kSuccess;
  return CloseHandle(ToHandle(file)) ? kSuccess : LastError();
}

ErrorCode IdentifyFile(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return LastError();
  *identity = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return kSuccess;
}

// While the file is held without sharing, nobody can rename it or open it under another name,
// so the handle always names the file that was created.
ErrorCode RemoveHeldFile(FileHandle file, const String&) {
  FILE_DISPOSITION_INFO disposition{TRUE};  // removed when the handle is closed
  if (SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &disposition,
                                 sizeof disposition)) {
    return kSuccess;
  }
  const ErrorCode refused = LastError();
  // The system refused: the file is at least emptied, so that no half-made content is left.
  SetFilePointer(ToHandle(file), 0, nullptr, FILE_BEGIN);
  SetEndOfFile(ToHandle(file));
  return refused;
}

ErrorCode RemoveClosedFile(const String& name, const FileIdentity& identity) {
  // Opened again, not through a link, sharing with anyone who might have it open: only the
  // file that was closed is removed.
  const HANDLE file = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const ErrorCode error = LastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kSuccess : error;
  }
  FileIdentity found;
  ErrorCode result = IdentifyFile(reinterpret_cast<FileHandle>(file), &found);
  if (result == kSuccess && found.volume == identity.volume && found.index == identity.index) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
      result = LastError();
    }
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
  const int bytes = WideCharToMultiByte(stdout_code_page, 0, text.data(),
                                        static_cast<int>(text.size()), buffer,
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
  stdout_code_page =
      GetFileType(stdout_handle) == FILE_TYPE_CHAR ? GetConsoleOutputCP() : GetACP();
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
