// The platform layer on POSIX systems (Linux). Files are held exclusively with flock, which
// every copy of these programs honours; an error is the errno of the failed call.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cfenv>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/platform/platform.h"

extern "C" char __executable_start;  // provided by the linker: the image's first byte

namespace zx::platform {
namespace {

bool stdout_usable = true;
bool stdout_is_terminal = false;

int ToFd(FileHandle file) { return static_cast<int>(file); }

template <class Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A closed standard descriptor would be handed out again by the next open, and the text meant
// for the console would land in a document. Each one is held by /dev/null instead.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) stdout_usable = false;
    const int placeholder = open("/dev/null", O_RDONLY);
    if (placeholder != fd && placeholder >= 0) close(placeholder);
  }
}

// The files this process holds. flock alone does not keep a second open of the same file out
// on every file system (NFS emulates it with byte-range locks, which never conflict within one
// process), and an output name that leads to the input must never empty it. The table is fixed,
// so that holding a file never needs memory: a run holds two files at most.
struct HeldFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool created = false;  // made by this process, not found
};
std::array<HeldFile, 8> held_files;

bool IsSameFile(const struct stat& info, dev_t device, ino_t inode) {
  return info.st_dev == device && info.st_ino == inode;
}

bool IsSameFile(const struct stat& info, const FileIdentity& identity) {
  return static_cast<std::uint64_t>(info.st_dev) == identity.volume &&
         static_cast<std::uint64_t>(info.st_ino) == identity.index;
}

// Whether another opener has the file already: this process, through another name, or the
// shell that redirected standard output or standard error into it (which would write the
// console's text into a document).
bool InUse(const struct stat& info) {
  for (const HeldFile& held : held_files) {
    if (held.fd >= 0 && IsSameFile(info, held.device, held.inode)) return true;
  }
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && S_ISREG(stream.st_mode) &&
        IsSameFile(info, stream.st_dev, stream.st_ino)) {
      return true;
    }
  }
  return false;
}

// Clears O_NONBLOCK (used only so that opening a FIFO cannot hang), takes the lock and, for a
// created regular file, empties it. Returns 0 or the failure's code.
ErrorCode HoldFile(int fd, OpenMode mode, bool created) {
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (InUse(info)) return kErrorInUse;
  HeldFile* slot = nullptr;
  for (HeldFile& held : held_files) {
    if (held.fd < 0) slot = &held;
  }
  if (slot == nullptr) return EMFILE;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A file system without locks is no reason to refuse a document; a lock held by another
  // process is.
  if (RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 &&
      errno == EWOULDBLOCK) {
    return kErrorInUse;
  }
  if (mode == OpenMode::kCreate && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) return errno;
  *slot = {fd, info.st_dev, info.st_ino, created};
  return kSuccess;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Where the symbolic link `path` leads, or empty when `path` is no symbolic link.
String LinkTarget(const String& path) {
  std::array<char, 4096> target;
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return String();
  String resolved(target.data(), static_cast<std::size_t>(length));
  const auto slash = path.find_last_of('/');
  if (resolved[0] != '/' && slash != String::npos) resolved.insert(0, path, 0, slash + 1);
  return resolved;
}

// Creates `name` exclusively, following symbolic links that lead to no file yet, so that the
// file opened is certainly the one made here. Returns the descriptor, or -1 with errno set
// (EEXIST when someone else made the file meanwhile).
int CreateExclusively(const String& name) {
  String path = name;
  for (int links = 0; links < 40; ++links) {
    const int fd = RetryOnInterrupt(
        [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666); });
    if (fd >= 0 || errno != EEXIST) return fd;
    String target = LinkTarget(path);
    if (target.empty()) {
      errno = EEXIST;
      return -1;
    }
    path = std::move(target);
  }
  errno = ELOOP;
  return -1;
}

// Empties the file first: another name of it (a hard link) must not keep half-made content.
// Then removes the name that leads to it: `name` itself or, for a file made here through
// symbolic links, the path they resolve to. A file found behind a link is only emptied, and
// anything but a regular file (a device, a FIFO) is left alone.
ErrorCode RemoveFile(int fd, const String& name, bool created) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return errno;
  if (!S_ISREG(held.st_mode)) return kSuccess;
  // A file that cannot be emptied is still removed where it can be.
  const ErrorCode emptied = ftruncate(fd, 0) == 0 ? kSuccess : errno;
  const char* path = nullptr;
  char resolved[PATH_MAX];
  if (lstat(name.c_str(), &named) == 0 && IsSameFile(named, held.st_dev, held.st_ino)) {
    path = name.c_str();
  } else if (created && realpath(name.c_str(), resolved) != nullptr &&
             lstat(resolved, &named) == 0 && IsSameFile(named, held.st_dev, held.st_ino)) {
    path = resolved;
  }
  if (path != nullptr && unlink(path) != 0) return errno;
  return emptied;
}

String NormalisedPath(const String& absolute) {
  std::vector<String> parts;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == String::npos) end = absolute.size();
    const String part = absolute.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  String path;
  for (const String& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

}  // namespace

ErrorCode OpenFile(const String& name, OpenMode mode, FileHandle* file) {
  *file = kNoHandle;
  if (mode == OpenMode::kRead) {
    const int fd = RetryOnInterrupt([&] { return open(name.c_str(), O_RDONLY | kOpenFlags); });
    if (fd < 0) return errno;
    if (const ErrorCode held = HoldFile(fd, mode, false); held != kSuccess) {
      close(fd);
      return held;
    }
    *file = fd;
    return kSuccess;
  }
  // An existing file is opened without creating it; a new one is created exclusively, so that
  // a file made here and then refused can be removed again without touching anyone else's.
  // Another process may make or remove the file between the two opens: a few tries settle it.
  ErrorCode error_of_last_try = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    bool created = false;
    int fd = RetryOnInterrupt([&] { return open(name.c_str(), O_RDWR | kOpenFlags); });
    if (fd < 0 && errno == ENOENT) {
      fd = CreateExclusively(name);
      error_of_last_try = errno;
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) return errno;
    if (const ErrorCode held = HoldFile(fd, mode, created); held != kSuccess) {
      if (created) RemoveFile(fd, name, true);
      close(fd);
      return held;
    }
    *file = fd;
    return kSuccess;
  }
  return error_of_last_try;
}

ErrorCode ReadFile(FileHandle file, void* buffer, std::int32_t count, std::int32_t* got) {
  const ssize_t read_now = RetryOnInterrupt([&] { return read(ToFd(file), buffer, count); });
  *got = read_now < 0 ? 0 : static_cast<std::int32_t>(read_now);
  return read_now < 0 ? errno : kSuccess;
}

ErrorCode WriteFile(FileHandle file, const void* buffer, std::int32_t count,
                    std::int32_t* written) {
  const ssize_t taken = RetryOnInterrupt([&] { return write(ToFd(file), buffer, count); });
  *written = taken < 0 ? 0 : static_cast<std::int32_t>(taken);
  return taken < 0 ? errno : kSuccess;
}

ErrorCode SeekFile(FileHandle file, std::int64_t offset, SeekFrom from, std::int64_t* position) {
  const int whence = from == SeekFrom::kBeginning ? SEEK_SET
                     : from == SeekFrom::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
  const off_t moved = lseek(ToFd(file), static_cast<off_t>(offset), whence);
  *position = moved < 0 ? -1 : static_cast<std::int64_t>(moved);
  return moved < 0 ? errno : kSuccess;
}

ErrorCode CloseFile(FileHandle file) {
  if (file == kNoHandle) return kSuccess;
  for (HeldFile& held : held_files) {
    if (held.fd == ToFd(file)) held = HeldFile{};
  }
  // Not retried on EINTR: on Linux the descriptor is released even then, and a second close
  // could close a descriptor that meanwhile belongs to someone else.
  return close(ToFd(file)) == 0 ? kSuccess : errno;
}

ErrorCode IdentifyFile(FileHandle file, FileIdentity* identity) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return errno;
  *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return kSuccess;
}

ErrorCode RemoveHeldFile(FileHandle file, const String& name) {
  bool created = false;
  for (const HeldFile& held : held_files) {
    if (held.fd == ToFd(file)) created = held.created;
  }
  return RemoveFile(ToFd(file), name, created);
}

ErrorCode RemoveClosedFile(const String& name, const FileIdentity& identity) {
  // Opened again without following a link and without waiting for a FIFO's reader: only a
  // regular file that is still the one closed is emptied and removed.
  const int fd = RetryOnInterrupt(
      [&] { return open(name.c_str(), O_WRONLY | O_NOFOLLOW | kOpenFlags); });
  if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENXIO ? kSuccess : errno;
  struct stat info;
  ErrorCode result = kSuccess;
  if (fstat(fd, &info) != 0) {
    result = errno;
  } else if (S_ISREG(info.st_mode) && IsSameFile(info, identity)) {
    if (ftruncate(fd, 0) != 0) result = errno;
    struct stat named;
    if (lstat(name.c_str(), &named) == 0 && IsSameFile(named, identity) &&
        unlink(name.c_str()) != 0 && result == kSuccess) {
      result = errno;
    }
  }
  close(fd);
  return result;
}

String FullPath(const String& name) {
  String absolute = name;
  if (name.empty() || name[0] != '/') {
    std::vector<char> directory(4096);
    const char* current;
    while ((current = getcwd(directory.data(), directory.size())) == nullptr && errno == ERANGE) {
      directory.resize(directory.size() * 2);
    }
    // Without a current directory (it was removed) the name is shown as it was given.
    absolute = current != nullptr ? String(current) + "/" + name : String();
  }
  return absolute.empty() ? name : NormalisedPath(absolute);
}

String SystemErrorText(ErrorCode code) {
  if (code == kErrorInUse) return "The file is in use by another process";
  String text = std::strerror(code);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

StdOutKind StandardOutputKind() {
  struct stat info;
  if (!stdout_usable || fstat(STDOUT_FILENO, &info) != 0) return StdOutKind::kUnusable;
  return S_ISCHR(info.st_mode) ? StdOutKind::kCharDevice : StdOutKind::kOther;
}

ErrorCode WriteStandardOutput(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = RetryOnInterrupt(
        [&] { return write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done); });
    if (written < 0) return errno;
    done += static_cast<std::size_t>(written);
  }
  return kSuccess;
}

std::string EncodeForStandardOutput(const String& text) { return text; }

ErrorCode EncodeForStandardOutput(std::basic_string_view<Char> text, char* buffer,
                                  std::size_t capacity, std::size_t* size) {
  *size = 0;
  if (text.size() > capacity) return ENOBUFS;
  std::memcpy(buffer, text.data(), text.size());
  *size = text.size();
  return kSuccess;
}

String InOutErrorMessage(ErrorCode code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return "File access denied";
    case ENOENT:
      return "The specified file was not found";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(code);
  }
}

int CursorRow() { return 0; }

// No report ends its line, so column 0 of the current row is the row saved at start-up.
void MoveCursor(int column, int) {
  if (column == 0 && stdout_is_terminal) WriteStandardOutput("\r");
}

void StartUp() {
  ReserveStandardDescriptors();
  std::setlocale(LC_ALL, "");
  // A reader that has gone makes a write fail, which is reported, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write beyond the file-size limit fails with EFBIG instead of killing the process
  // with its output half-made.
  std::signal(SIGXFSZ, SIG_IGN);
  stdout_is_terminal = stdout_usable && isatty(STDOUT_FILENO) == 1;
  // Extended precision (64-bit significand), rounding to nearest, every exception masked: the
  // one invalid division a report could make is refused before it is made.
#if defined(__x86_64__) || defined(__i386__)
  const unsigned short control_word = 0x037F;
  asm volatile("fldcw %0" : : "m"(control_word));
#endif
  std::fesetround(FE_TONEAREST);
}

String DecimalSeparatorOfUser() {
  const char* point = std::localeconv()->decimal_point;
  const std::size_t bytes = std::strlen(point);
  if (bytes == 0) return String();
  std::mbstate_t state{};
  const std::size_t first = std::mbrlen(point, bytes, &state);
  // Exactly one character is used as it is; two or more do not fit, and the point stands in.
  if (first == bytes) return String(point);
  return ".";
}

String FirstArgument(int argc, char** argv) { return argc > 1 ? String(argv[1]) : String(); }

String OwnFileName(const char* argv0) {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  String full = length > 0 && static_cast<std::size_t>(length) < path.size()
                    ? String(path.data(), static_cast<std::size_t>(length))
                    : String(argv0);
  const auto slash = full.find_last_of('/');
  return slash == String::npos ? full : full.substr(slash + 1);
}

// No system filter exists here: the program always reports the failure itself.
bool EscapeFilterAllows(const void*) { return true; }

void LeaveFailureToSystem(const void*) { std::abort(); }

void WriteStandardError(const String& text) {
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  ignored = write(STDERR_FILENO, "\r\n", 2);
}

std::uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(&__executable_start);
}

}  // namespace zx::platform
