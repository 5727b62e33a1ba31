// The platform layer on POSIX systems (Linux). Files are held with flock, which every copy of
// these programs honours, and with a record lock, which other programs use; an error is the
// errno of the failed call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cfenv>
#include <climits>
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
// process), and an output name that leads to the input must never empty it. For the output, the
// record is also the one account of where it was made: the directory the walk ended in, held
// open, and the name in it. Every removal goes through them and never walks the name again, so
// that no directory renamed or link planted meanwhile can lead it elsewhere. The table is fixed,
// so that holding a file never needs memory and the interrupt handler may read it: a run holds
// two files at most.
struct HeldFile {
  int fd = -1;  // -1 once closed
  dev_t device = 0;
  ino_t inode = 0;
  int directory = -1;  // the output's only; kept after a failed close until RemoveClosedFile
  char last[NAME_MAX + 1] = {};
  bool remove_name = false;  // false: an existing file found behind a link is only emptied
};
std::array<HeldFile, 8> held_files;

HeldFile* HeldRecord(int fd) {
  for (HeldFile& held : held_files) {
    if (held.fd == fd) return &held;
  }
  return nullptr;
}

void Release(HeldFile* held) {
  if (held->directory >= 0) close(held->directory);
  *held = HeldFile{};
}

bool IsSameFile(const struct stat& info, dev_t device, ino_t inode) {
  return info.st_dev == device && info.st_ino == inode;
}

// Whether the name kept in `held` still leads to `file` itself, not to a link or another file.
bool StillNames(const HeldFile& held, const struct stat& file) {
  struct stat named;
  return fstatat(held.directory, held.last, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsSameFile(named, file.st_dev, file.st_ino);
}

// Whether another opener has the file already: this process, through another name, or the
// shell that redirected standard output or standard error into it, a file or a FIFO (which
// would mix the console's text into a document).
bool InUse(const struct stat& info) {
  for (const HeldFile& held : held_files) {
    if (held.fd >= 0 && IsSameFile(info, held.device, held.inode)) return true;
  }
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && (S_ISREG(stream.st_mode) || S_ISFIFO(stream.st_mode)) &&
        IsSameFile(info, stream.st_dev, stream.st_ino)) {
      return true;
    }
  }
  return false;
}

// The one way an output is removed, `fd` being the open file: empties it first (another name
// of it, a hard link, must not keep half-made content), then removes its name where it was made,
// if that name still leads to this very file. Anything but a regular file (a device, a FIFO) is
// left alone. Only async-signal-safe calls: the interrupt handler removes this way too. A name
// taken away here is no failure, even where the emptying failed: only what was not done is told.
ErrorCode Remove(const HeldFile& held, int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return kSuccess;
  const ErrorCode emptied = ftruncate(fd, 0) == 0 ? kSuccess : errno;
  if (!held.remove_name || !StillNames(held, info)) return emptied;
  return unlinkat(held.directory, held.last, 0) == 0 ? kSuccess : errno;
}

// Takes both kinds of lock that other programs use, each without waiting: flock, and a record
// lock over the whole file, which conflicts with the fcntl and lockf locks of other processes.
// The record lock belongs to this open of the file (F_OFD_SETLK), not to the process, so that
// closing another descriptor of the same file cannot drop it. The output is locked for writing;
// the input for reading, since a reader beside us does no harm. Returns whether another process
// holds the file.
bool LockConflicts(int fd, OpenMode mode) {
  // A file system without locks (the call fails for another reason) is no reason to refuse a
  // document; a lock held elsewhere is.
  if (RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
    return true;
  }
  struct flock record {};
  record.l_type = mode == OpenMode::kRead ? F_RDLCK : F_WRLCK;
  record.l_whence = SEEK_SET;  // from 0 with length 0: the whole file, however long it grows
  return RetryOnInterrupt([&] { return fcntl(fd, F_OFD_SETLK, &record); }) != 0 &&
         (errno == EAGAIN || errno == EACCES);
}

// Not a system code: the output's name no longer leads to the file opened (another process
// removed or replaced it before it was held), so the name is to be opened again.
constexpr ErrorCode kNameMoved = -3;

// Who may read the input, and so at most the output: its permission bits and its group. Without
// an input, anyone the umask lets.
struct Readers {
  mode_t allowed = 0777;
  bool has_group = false;
  gid_t group = 0;
};

// Reading the umask means setting it; this program runs a single thread.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Whether the file carries an access control list: its group bits are then the list's mask, the
// most that any user or group the list names may have, not what the file's own group may.
bool HasAccessList(int fd) { return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0; }

// `mode` with no more group access than `allowed` gives to all.
mode_t GroupAsOthers(mode_t mode, mode_t allowed) {
  return mode & (~S_IRWXG | (allowed & S_IRWXO) << 3);
}

// Gives the output `mode`, but no group that may not read the input: where its group is another
// than the input's, it takes the input's, or, where the user may not give it that one, no more
// group access than the input gives to all (more would shut the group out of a document that
// others may read). An output with an access list (inherited from its directory's default) is
// held to the same, since its group bits let the users the list names read it. The owner keeps
// reading and writing whatever the input's bits (the user read the input, and writing his own
// file widens no reader), so that the next run can replace the file and a failed one remove it.
// A file system that keeps no owners or permission bits refuses this; the document is no reason
// to fail. The set-user-ID and like bits go: the input has none to give (the emptying clears
// them only for a user other than root, and a set-group-ID bit without group execution not at
// all).
void LimitReaders(int fd, const struct stat& info, mode_t mode, const Readers& readers) {
  const bool group_given = !readers.has_group || info.st_gid == readers.group ||
                           fchown(fd, static_cast<uid_t>(-1), readers.group) == 0;
  if (!group_given || HasAccessList(fd)) mode = GroupAsOthers(mode, readers.allowed);
  mode |= S_IRUSR | S_IWUSR;
  if (mode != (info.st_mode & 07777)) fchmod(fd, mode);
}

// Holds the open file `fd` as `record` says (for the output: where it was made). The locks come
// first, on a regular file only: a device or a FIFO has no content of ours to guard, and two
// runs that both write into /dev/null do not conflict. Every later refusal is made while the file
// is ours, so a file made here is removed only while held, and a file another process holds is
// closed untouched by the caller. Then O_NONBLOCK (used only so that opening a FIFO cannot hang)
// is cleared, a directory and a file in use are refused, and an output that is a regular file is
// emptied, then limited to `readers` where the user owns it. Returns 0, kNameMoved or the
// failure's code; on success the record is in the table (with its directory).
ErrorCode HoldFile(int fd, OpenMode mode, bool created, HeldFile record, const Readers& readers) {
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (S_ISREG(info.st_mode) && LockConflicts(fd, mode)) {
    return kErrorInUse;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A document written into a file that no name leads to any more would be lost.
  if (mode == OpenMode::kCreate && !StillNames(record, info)) return kNameMoved;
  HeldFile* slot = nullptr;
  for (HeldFile& held : held_files) {
    if (held.fd < 0 && held.directory < 0) slot = &held;
  }
  ErrorCode refused = S_ISDIR(info.st_mode) ? EISDIR
                      : InUse(info)         ? kErrorInUse
                      : slot == nullptr     ? EMFILE
                                            : kSuccess;
  const bool regular_output = mode == OpenMode::kCreate && S_ISREG(info.st_mode);
  if (refused == kSuccess && regular_output && ftruncate(fd, 0) != 0) refused = errno;
  if (refused != kSuccess) {
    if (created) Remove(record, fd);
    return refused;
  }
  // A new file gets the input's bits less the umask; an existing one is narrowed, never widened.
  if (regular_output && (created || info.st_uid == geteuid())) {
    LimitReaders(
        fd, info,
        created ? readers.allowed & 0666 & ~CurrentUmask() : info.st_mode & readers.allowed & 0777,
        readers);
  }
  record.fd = fd;
  record.device = info.st_dev;
  record.inode = info.st_ino;
  *slot = record;
  return kSuccess;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kMostLinks = 40;  // as many as the kernel follows for one name

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The kernel's rules for shared directories (fs.protected_symlinks, protected_regular and
// protected_fifos), kept here whatever the machine's settings: in a directory that is sticky and
// writable by others, a link is followed, and an existing file or FIFO is written as the output,
// only when it belongs to the user running the program or to the directory's owner. Anyone may
// plant a link or a file in /tmp; followed, a link would lead a document over another user's
// file, or another user's private file into a document, and a planted file or FIFO would hand
// the document to the user who planted it. The rules bind root too, as the kernel's do.
ErrorCode MayUse(int directory, const struct stat& found) {
  struct stat parent;
  if (fstat(directory, &parent) != 0) return errno;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((parent.st_mode & kShared) != kShared) return kSuccess;
  return found.st_uid == geteuid() || found.st_uid == parent.st_uid ? kSuccess : EACCES;
}

// Where a name leads: the directory that holds its last component (held open, so that it
// cannot be swapped for a link after it was looked at) and that component.
struct Place {
  Descriptor directory;
  String last;
  bool must_be_directory = false;  // the name ended with "/"
  bool exists = false;             // otherwise a file may be made here
  bool behind_link = false;        // the last component is a link's target
  struct stat found = {};          // what is there, when something is
};

// Puts the components of `path` on `pending`, the first one on top, leaving out the empty ones
// that doubled slashes make; returns whether `path` ends with "/".
bool PushComponents(const String& path, std::vector<String>* pending) {
  std::size_t end = path.size();
  const bool slash_at_end = end > 0 && path[end - 1] == '/';
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == String::npos ? 0 : slash + 1;
    if (end > start) pending->push_back(path.substr(start, end - start));
    if (slash == String::npos) break;
    end = slash;
  }
  return slash_at_end;
}

ErrorCode OpenDirectory(const char* path, Descriptor* directory) {
  directory->Reset(RetryOnInterrupt([&] { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  return directory->get() < 0 ? errno : kSuccess;
}

// Walks `name` one component at a time from a directory descriptor, as the kernel resolves it,
// but follows each symbolic link by hand (a directory's, the last component's, one met in
// another link's target) and only where MayUse allows: nothing is followed unchecked, and
// no directory can be replaced by a link between the look and the use. ".." is the kernel's
// (the physical parent). Fails as the kernel would for the same name: ENOENT for a missing
// directory, ENOTDIR, ELOOP, ENAMETOOLONG, EACCES. A missing last component is not a failure:
// `place->exists` is then false.
ErrorCode Resolve(const String& name, Place* place) {
  if (name.empty()) return ENOENT;
  if (name.size() >= PATH_MAX) return ENAMETOOLONG;
  std::vector<String> pending;
  place->must_be_directory = PushComponents(name, &pending);
  if (const ErrorCode opened = OpenDirectory(name[0] == '/' ? "/" : ".", &place->directory);
      opened != kSuccess) {
    return opened;
  }
  // A name of slashes alone is the root directory itself.
  if (pending.empty()) pending.push_back(".");
  for (int links = 0;;) {
    String component = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    Descriptor next(RetryOnInterrupt([&] {
      return openat(place->directory.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (next.get() < 0) {
      if (errno != ENOENT || !last) return errno;
      place->last = std::move(component);
      place->exists = false;
      return kSuccess;
    }
    struct stat info;
    if (fstat(next.get(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
      if (links++ == kMostLinks) return ELOOP;
      if (const ErrorCode allowed = MayUse(place->directory.get(), info); allowed != kSuccess) {
        return allowed;
      }
      std::array<char, PATH_MAX> target;
      const ssize_t length = readlinkat(next.get(), "", target.data(), target.size());
      if (length < 0) return errno;
      if (length == 0) return ENOENT;
      if (static_cast<std::size_t>(length) == target.size()) return ENAMETOOLONG;
      const String spliced(target.data(), static_cast<std::size_t>(length));
      // The target's own "/" at its end counts only where it ends the whole name.
      const bool slash_at_end = PushComponents(spliced, &pending);
      if (last) {
        place->must_be_directory = place->must_be_directory || slash_at_end;
        place->behind_link = true;
      }
      if (spliced[0] == '/') {
        if (const ErrorCode opened = OpenDirectory("/", &place->directory); opened != kSuccess) {
          return opened;
        }
      }
      if (pending.empty()) pending.push_back(".");
      continue;
    }
    if (last) {
      if (place->must_be_directory && !S_ISDIR(info.st_mode)) return ENOTDIR;
      place->last = std::move(component);
      place->exists = true;
      place->found = info;
      return kSuccess;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    place->directory.Reset(next.Release());
  }
}

// How an existing file found by Resolve is opened. An output that is a FIFO is opened for
// writing only: opened for reading too, the program would be its own reader, and the document
// would block it or vanish into the pipe. Opened without blocking, it fails at once with ENXIO
// when nobody reads.
int AccessFor(OpenMode mode, const struct stat& found) {
  if (mode == OpenMode::kRead) return O_RDONLY;
  return S_ISFIFO(found.st_mode) ? O_WRONLY : O_RDWR;
}

// ---- Interrupts -------------------------------------------------------------------------------
// SIGINT, SIGTERM, SIGHUP or SIGXCPU (a CPU-time limit reached) while an output is being made
// removes it, as a failed run does, and then ends the process by the same signal with its
// default action, so that the parent sees how it ended. The handler can run between any two
// instructions of the run: it uses only async-signal-safe calls and the table of held files,
// which is changed only while the signals are blocked, so it never finds a record half-set.

constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kInterrupts) sigaddset(&signals, signal_number);
  return signals;
}

// Holds the interrupts back while it lives; one that arrives meanwhile is delivered at its end.
class InterruptsDeferred {
 public:
  InterruptsDeferred() {
    const sigset_t signals = InterruptSignals();
    sigprocmask(SIG_BLOCK, &signals, &previous_);
  }
  ~InterruptsDeferred() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  sigset_t previous_;
};

// No allocation, no text: whatever the run held stays unwritten. An output is in the making
// while it is held with the record of where it was made.
extern "C" void RemoveOutputAndEnd(int signal_number) {
  for (const HeldFile& held : held_files) {
    if (held.fd >= 0 && held.directory >= 0) Remove(held, held.fd);
  }
  signal(signal_number, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

// A signal that was ignored when the program started (nohup, a background job) stays ignored.
void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = RemoveOutputAndEnd;
  action.sa_mask = InterruptSignals();
  for (const int signal_number : kInterrupts) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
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

ErrorCode OpenFile(const String& name, OpenMode mode, FileHandle permissions_of, FileHandle* file) {
  *file = kNoHandle;
  // The output is readable by no more users than the input: a new one takes the input's read
  // and write bits (less the umask) and group, an existing one of the user's is narrowed to them.
  Readers readers;
  if (struct stat model; permissions_of != kNoHandle && fstat(ToFd(permissions_of), &model) == 0) {
    // The input's own group may read it no more than all others where a list names who may.
    mode_t allowed = model.st_mode & 0777;
    if (HasAccessList(ToFd(permissions_of))) allowed = GroupAsOthers(allowed, allowed);
    readers = {allowed, true, model.st_gid};
  }
  // Another process may make, remove or replace the file, or plant a link, between the look
  // and the open, or before the file is held: each time the name is looked at again, and a few
  // tries settle it.
  // An interrupt meanwhile waits until the output is held and recorded for removal, or refused.
  const InterruptsDeferred deferred;
  ErrorCode error_of_last_try = EAGAIN;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Place place;
    if (const ErrorCode resolved = Resolve(name, &place); resolved != kSuccess) return resolved;
    const bool create = !place.exists;
    if (create && mode != OpenMode::kCreate) return ENOENT;
    // The record keeps the last component in fixed storage; the system makes no longer name.
    if (place.last.size() > NAME_MAX) return ENAMETOOLONG;
    const int directory = place.directory.get();
    if (!create && mode == OpenMode::kCreate &&
        (S_ISREG(place.found.st_mode) || S_ISFIFO(place.found.st_mode))) {
      if (const ErrorCode allowed_here = MayUse(directory, place.found); allowed_here != kSuccess) {
        return allowed_here;
      }
    }
    int fd;
    if (create) {
      // Exclusively (which follows no link either), so that the file opened is certainly the
      // one made here, and a file made here and then refused can be removed again without
      // touching anyone else's. A name that ends with "/" fails here as the system has it. For
      // its owner alone until its readers are settled: a file once opened stays readable to
      // the opener, whatever its group and mode become.
      const String made = place.must_be_directory ? place.last + "/" : place.last;
      fd = RetryOnInterrupt([&] {
        return openat(directory, made.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                      S_IRUSR | S_IWUSR);
      });
      if (fd < 0) {
        if (errno != EEXIST) return errno;
        error_of_last_try = errno;
        continue;
      }
    } else {
      fd = RetryOnInterrupt([&] {
        return openat(directory, place.last.c_str(),
                      AccessFor(mode, place.found) | O_NOFOLLOW | kOpenFlags);
      });
      if (fd < 0) {
        // Removed meanwhile, or replaced by a link.
        if (errno != ENOENT && errno != ELOOP) return errno;
        error_of_last_try = errno;
        continue;
      }
      // The file opened must be the one looked at: the way it was opened depends on its kind,
      // and whether it may be written at all on its owner. An inode number can come back at
      // once for a file made meanwhile, so the owner and the kind are compared too.
      struct stat opened;
      if (fstat(fd, &opened) != 0 || !IsSameFile(opened, place.found.st_dev, place.found.st_ino) ||
          opened.st_uid != place.found.st_uid ||
          (opened.st_mode & S_IFMT) != (place.found.st_mode & S_IFMT)) {
        close(fd);
        error_of_last_try = EAGAIN;
        continue;
      }
    }
    HeldFile record;
    if (mode == OpenMode::kCreate) {
      record.directory = directory;
      place.last.copy(record.last, place.last.size());
      record.remove_name = create || !place.behind_link;
    }
    const ErrorCode held = HoldFile(fd, mode, create, record, readers);
    if (held == kSuccess) {
      if (mode == OpenMode::kCreate) place.directory.Release();  // the record holds it now
      *file = fd;
      return kSuccess;
    }
    close(fd);
    if (held != kNameMoved) return held;
    error_of_last_try = EAGAIN;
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
  HeldFile* held = HeldRecord(ToFd(file));
  {
    // Everything is written: an interrupt from now on leaves the complete document.
    const InterruptsDeferred deferred;
    if (held != nullptr) held->fd = -1;
  }
  // Not retried on EINTR: on Linux the descriptor is released even then, and a second close
  // could close a descriptor that meanwhile belongs to someone else.
  const ErrorCode closed = close(ToFd(file)) == 0 ? kSuccess : errno;
  // An output whose close failed is removed by RemoveClosedFile, through its record.
  if (held != nullptr && (closed == kSuccess || held->directory < 0)) Release(held);
  return closed;
}

ErrorCode IdentifyFile(FileHandle file, FileIdentity* identity) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return errno;
  *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return kSuccess;
}

ErrorCode StampFile(FileHandle file, FileStamp* stamp) {
  struct stat info;
  if (fstat(ToFd(file), &info) != 0) return errno;
  *stamp = {static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  return kSuccess;
}

ErrorCode RemoveHeldFile(FileHandle file) {
  const InterruptsDeferred deferred;
  HeldFile* held = HeldRecord(ToFd(file));
  if (held == nullptr || held->directory < 0) return kSuccess;  // no output, or removed already
  const ErrorCode removal = Remove(*held, held->fd);
  close(held->directory);
  held->directory = -1;  // still held, but no longer an output in the making
  return removal;
}

// The name is not walked again: the record kept by the failed close says where the file was
// made. The file is opened there again, without following a link and without waiting for a
// FIFO's reader, should the name have changed meanwhile.
ErrorCode RemoveClosedFile(const String&, const FileIdentity& identity) {
  const InterruptsDeferred deferred;
  HeldFile* closed = nullptr;
  for (HeldFile& held : held_files) {
    if (held.fd < 0 && held.directory >= 0 && held.device == static_cast<dev_t>(identity.volume) &&
        held.inode == static_cast<ino_t>(identity.index)) {
      closed = &held;
    }
  }
  if (closed == nullptr) return kSuccess;
  ErrorCode result = kSuccess;
  struct stat named;
  // Only a regular file that is still the one closed is opened again: a device or a FIFO is not.
  if (fstatat(closed->directory, closed->last, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode) && IsSameFile(named, closed->device, closed->inode)) {
    const int fd = RetryOnInterrupt([&] {
      return openat(closed->directory, closed->last, O_WRONLY | O_NOFOLLOW | kOpenFlags);
    });
    struct stat info;
    if (fd < 0) {
      if (errno != ENOENT && errno != ELOOP && errno != ENXIO) result = errno;
    } else if (LockConflicts(fd, OpenMode::kCreate)) {
      // Since the close, another run has opened the very file as its output and holds it: the
      // file is that run's document now, not ours to empty. Holding it ourselves first also
      // keeps such a run out until the file is gone.
      result = kErrorInUse;
    } else if (fstat(fd, &info) != 0) {
      result = errno;
    } else if (IsSameFile(info, closed->device, closed->inode)) {
      result = Remove(*closed, fd);
    }
    if (fd >= 0) close(fd);
  }
  Release(closed);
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

namespace {

// Standard output or error may be non-blocking (another process sharing the pipe or terminal
// set O_NONBLOCK): a full one is waited for, as a blocking one would be, rather than a failure.
ErrorCode WriteStandardStream(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        RetryOnInterrupt([&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (written == 0) break;  // takes nothing and reports nothing: as done, as on Windows
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    struct pollfd room = {fd, POLLOUT, 0};
    if (RetryOnInterrupt([&] { return poll(&room, 1, -1); }) < 0) return errno;
  }
  return kSuccess;
}

}  // namespace

ErrorCode WriteStandardOutput(std::string_view bytes) {
  return WriteStandardStream(STDOUT_FILENO, bytes);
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
  InstallInterruptHandlers();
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
  if (WriteStandardStream(STDERR_FILENO, text) == kSuccess) {
    WriteStandardStream(STDERR_FILENO, "\r\n");
  }
}

std::uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(&__executable_start);
}

}  // namespace zx::platform
