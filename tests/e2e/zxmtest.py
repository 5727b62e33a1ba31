"""Shared helpers of the end-to-end scripts.

A script imports what it needs from this module (after putting this directory on sys.path),
defines its tests as module-level functions named test_*, and ends with

    if __name__ == "__main__":
        main()

`main` runs every such function of the script, in the order of the source, and ends the process
with 0 (every test passed), 1 (any failed) or 77 (none failed and at least one was skipped:
CTest's SKIP_RETURN_CODE, so that a partial skip shows in CTest's summary).
"""

import contextlib
import grp
import hashlib
import inspect
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
from collections import namedtuple

SKIPPED = 77

# Programs run in the C locale, so that the system's error texts in failure lines are the
# English strerror texts and the decimal separator is a point.
ENV = dict(os.environ, LC_ALL="C", LANG="C", LANGUAGE="")

Result = namedtuple("Result", "returncode stdout stderr")


class Skip(Exception):
    """Raised by a test (or a helper) when a facility it needs is missing."""


def program(variable, runner="ctest"):
    """The absolute path of a program under test, from its environment variable (ZXMPACK,
    ZXMUNPACK...): the tests run it from directories of their own. `runner` names what sets it."""
    path = os.environ.get(variable)
    if not path:
        print(f"{variable} is not set: run this script through {runner}")
        sys.exit(2)
    return os.path.abspath(path)


# Every run of a program has a time limit, so that a program that hangs fails its case in
# seconds instead of holding the suite until CTest gives up. SHORT_RUN fits a document of up to a
# few MiB, which either program handles in well under a second, under the sanitizers too; a
# bigger document takes time_limit(its plain size).
SHORT_RUN = 10  # seconds


def time_limit(size):
    """The seconds a run over a plain document of `size` bytes may take: SHORT_RUN and one more
    for each 4 MiB (packing at level 9 and unpacking's three passes both go many times faster)."""
    return SHORT_RUN + size / 2**22


def _over_time(command, cwd, limit):
    """Records, as a failure of the running test, that a run went over its limit: the run's
    own checks then fail too, each naming its case, on the status None."""
    named = " ".join(os.path.basename(str(part)) if i == 0 else str(part)
                     for i, part in enumerate(command))
    expect(False, f"{named} (in {cwd}): still running after {limit:g} s, killed")


def run(prog, args, cwd, env=None, prefix=(), stdin=subprocess.DEVNULL, stdout=None,
        stderr=None, timeout=SHORT_RUN, preexec_fn=None):
    """Runs `prog` with `args` in `cwd`; returns its status and the exact bytes it wrote to
    standard output and standard error (each redirected to a file, as a user's redirection
    would). `prefix` goes before the program (for example `setpriv`). `stdout`, an open file
    or descriptor, takes standard output instead (the Result's stdout is then empty); `stderr`
    likewise. `preexec_fn` runs in the child before the program (limits, signal dispositions).
    A run that has not ended after `timeout` seconds is killed, its status is None, and the
    running test has failed."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            status = subprocess.run([*prefix, prog, *args], cwd=cwd,
                                    env=ENV if env is None else env, stdin=stdin,
                                    stdout=out if stdout is None else stdout,
                                    stderr=err if stderr is None else stderr,
                                    preexec_fn=preexec_fn, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            _over_time([*prefix, prog, *args], cwd, timeout)
            status = None
        out.seek(0)
        err.seek(0)
        return Result(status, out.read(), err.read())


def peak_memory_kib(prog, args, cwd, timeout=SHORT_RUN):
    """Runs `prog` and returns (its status, its peak resident memory in KiB).

    Measured by GNU time, a small process that starts the program itself: a process started
    straight from this script carries the script's own peak in its ru_maxrss (fork and exec
    keep the high-water mark), which would hide a few MiB of growth. Raises Skip without it.
    A run over `timeout` seconds is killed, with GNU time (one process group), and is (None,
    0), the running test failed."""
    time_program = "/usr/bin/time"
    if not os.access(time_program, os.X_OK):
        raise Skip("GNU time (/usr/bin/time) is not installed")
    with tempfile.NamedTemporaryFile() as measured:
        timed = subprocess.Popen([time_program, "-f", "%M", "-o", measured.name, prog, *args],
                                 cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, process_group=0)
        try:
            status = timed.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(timed.pid, signal.SIGKILL)
            timed.wait()
            _over_time([prog, *args], cwd, timeout)
            return None, 0
        return status, int(read(measured.name).split()[-1])


def usage_text(prog, literal):
    """The two lines of the usage text: `literal` is " file.xml" or " file.zxm"."""
    return b"Usage: \r\n  " + os.path.basename(prog).encode() + literal.encode() + b"\r\n"


def failure_line(class_name, message):
    """The failure line of `class_name` with `message` (a str, or bytes as they are)."""
    if isinstance(message, str):
        message = message.encode()
    return class_name.encode() + b": " + message + b"\r\n"


def _joined(*parts):
    return b"".join(part.encode() if isinstance(part, str) else part for part in parts)


def open_error(path, reason):
    """The failure line of an input that cannot be opened (`path` and `reason` str or bytes)."""
    return failure_line("EFOpenError", _joined('Cannot open file "', path, '". ', reason))


def create_error(path, reason):
    """The failure line of an output that cannot be created (`path` and `reason` str or bytes)."""
    return failure_line("EFCreateError", _joined('Cannot create file "', path, '". ', reason))


def escape_text(prog, message):
    """The escape path's text on standard error, as a pattern: the class, the module, eight
    upper-case hexadecimal digits telling where, the message with a full stop, an empty line."""
    module = re.escape(os.path.basename(prog).encode())
    return re.compile(rb"Exception EInOutError in module " + module + rb" at [0-9A-F]{8}\.\r\n"
                      + re.escape(message.encode()) + rb"\.\r\n\r\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def snapshot(directory):
    """Everything under `directory`: relative name -> file bytes, ('dir',), ('link', target) or
    ('fifo',) (a FIFO is not read: that would wait for a writer). Two equal snapshots mean
    nothing was created, removed or changed."""
    found = {}
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(top, name)
            key = os.path.relpath(path, directory)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = ("dir",)
            elif stat.S_ISFIFO(os.stat(path).st_mode):
                found[key] = ("fifo",)
            else:
                found[key] = read(path)
    return found


def expect_files(work, expected, what):
    """Checks that `work` holds exactly `expected` (a snapshot), naming what differs."""
    after = snapshot(work)
    missing = object()
    changed = sorted(k for k in set(expected) | set(after)
                     if expected.get(k, missing) != after.get(k, missing))
    expect(after == expected, f"{what}: files differ from what was expected: {changed}")


@contextlib.contextmanager
def temp_dir():
    """A fresh directory (its real path) that an unprivileged user can reach, removed afterwards."""
    path = os.path.realpath(tempfile.mkdtemp(prefix="zxm-"))
    os.chmod(path, 0o755)
    try:
        yield path
    finally:
        # Directories a test made read-only would stop the removal.
        for top, dirs, _ in os.walk(path):
            for name in dirs:
                full = os.path.join(top, name)
                if not os.path.islink(full):
                    os.chmod(full, 0o755)
        shutil.rmtree(path, ignore_errors=True)


_LOCKER = """
import fcntl, os, struct, sys
path, how, start, length = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if how == "flock":
    fd = os.open(path, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
elif how == "lockf":
    fd = os.open(path, os.O_RDWR)
    os.lseek(fd, start, os.SEEK_SET)
    os.lockf(fd, os.F_TLOCK, length)
else:
    fd = os.open(path, os.O_RDONLY if how == "read" else os.O_RDWR)
    kind = fcntl.F_RDLCK if how == "read" else fcntl.F_WRLCK
    fcntl.fcntl(fd, fcntl.F_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET, start, length, 0))
print("held", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def locked(path, how="flock", start=0, length=0):
    """Another process holds `path` until the block ends: with an exclusive flock (`how` is
    "flock"), a write lock of lockf(3) ("lockf"), or a record lock of fcntl(F_SETLK) ("read" or
    "write"). A lockf or record lock covers `length` bytes from `start`; a length of 0 reaches
    to the end of the file, however long it grows."""
    holder = subprocess.Popen([sys.executable, "-c", _LOCKER, path, how, str(start), str(length)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline() != b"held\n":
            raise RuntimeError(f"could not lock {path} ({how})")
        yield
    finally:
        holder.stdin.close()
        holder.wait()
        holder.stdout.close()


class Started:
    """A program started by `start`, running while the test goes on."""

    def __init__(self, prog, args, cwd, env, prefix, preexec_fn):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self._cwd = cwd
        self.process = subprocess.Popen([*prefix, prog, *args], cwd=cwd,
                                        env=ENV if env is None else env,
                                        stdin=subprocess.DEVNULL, stdout=self._out,
                                        stderr=self._err, preexec_fn=preexec_fn)

    def wait_until(self, condition, timeout):
        """Whether `condition()` comes true while the program still runs, within `timeout`
        seconds: a program that has ended can no longer bring it about."""
        deadline = time.monotonic() + timeout
        while not condition():
            if self.process.poll() is not None or time.monotonic() > deadline:
                return condition()
            time.sleep(0.005)
        return True

    def finish(self, timeout=SHORT_RUN):
        """Waits for the program's end and returns a Result like `run`'s. A program that has
        not ended within `timeout` seconds is killed, its status is None, and the running test
        has failed."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            _over_time(self.process.args, self._cwd, timeout)
            status = None
        printed = []
        for captured in (self._out, self._err):
            captured.seek(0)
            printed.append(captured.read())
            captured.close()
        return Result(status, *printed)


def start(prog, args, cwd, env=None, prefix=(), preexec_fn=None):
    """Starts `prog` like `run` does, without waiting for it: call `finish` on the result.
    `preexec_fn` runs in the child before the program (signal dispositions, limits)."""
    return Started(prog, args, cwd, env, prefix, preexec_fn)


# Where a shell sends a standard stream of a run into one of the run's own files: (stream, open
# mode, the file, whether it holds an earlier content).
REDIRECTIONS = [
    ("stdout", "wb", "output", False),  # prog s.xml > s.zxm
    ("stdout", "ab", "output", True),  # prog s.xml >> s.zxm
    ("stdout", "ab", "input", True),  # prog q.xml >> q.xml
    ("stderr", "wb", "output", False),  # prog s.xml 2> s.zxm
    ("stderr", "ab", "output", True),  # prog s.xml 2>> s.zxm
    ("stderr", "ab", "input", True),  # prog q.xml 2>> q.xml
]


def unprivileged():
    """The command prefix that runs a program as an unprivileged user: nothing when this script
    is not root, else setpriv to nobody. Raises Skip when that is not possible."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        raise Skip("setpriv is not installed")
    group = "nogroup"
    try:
        grp.getgrnam(group)
    except KeyError:
        group = "nobody"
    prefix = ["setpriv", "--reuid=nobody", f"--regid={group}", "--clear-groups"]
    if subprocess.run([*prefix, "true"], env=ENV).returncode != 0:
        raise Skip("setpriv cannot drop privileges here")
    return prefix


def reachable_copy(prog, directory):
    """A copy of `prog` in `directory`, under the same file name, that any user may run (the
    build tree may not be reachable by an unprivileged user)."""
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    copy = os.path.join(directory, os.path.basename(prog))
    shutil.copy(prog, copy)
    os.chmod(copy, 0o755)
    return copy


def preloaded(variable, **settings):
    """The environment that runs a program with the LD_PRELOAD shim whose path CTest hands over
    in `variable`, and the shim's own `settings`. Raises Skip when the variable is not set."""
    shim = os.environ.get(variable)
    if not shim or not os.path.isfile(shim):
        raise Skip(f"{variable} (an LD_PRELOAD shim) is not set: run this script through ctest")
    preload = " ".join(filter(None, [shim, ENV.get("LD_PRELOAD")]))
    # A sanitizer runtime that is a shared library wants to come first; it need not here.
    asan = ":".join(filter(None, [ENV.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return dict(ENV, LD_PRELOAD=preload, ASAN_OPTIONS=asan, **settings)


@contextlib.contextmanager
def tmpfs(mount_point, size_bytes):
    """A tmpfs of `size_bytes` (whole pages) mounted on `mount_point` for the block. Needs root;
    raises Skip when mounting is not permitted."""
    if os.geteuid() != 0:
        raise Skip("mounting a tmpfs needs root")
    os.makedirs(mount_point, exist_ok=True)
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={size_bytes},mode=0755", "tmpfs", mount_point],
        env=ENV, capture_output=True)
    if mounted.returncode != 0:
        raise Skip("cannot mount a tmpfs: " + mounted.stderr.decode(errors="replace").strip())
    try:
        yield mount_point
    finally:
        if subprocess.run(["umount", mount_point], env=ENV).returncode != 0:
            subprocess.run(["umount", "-l", mount_point], env=ENV)


_failures = []


def expect(condition, what):
    """A soft check: records `what` as a failure of the running test and goes on."""
    if not condition:
        _failures.append(what)
        print("  FAIL:", what)
    return condition


def _collected_tests():
    """The module-level functions named test_* of the script being run, in source order."""
    script = sys.modules["__main__"]
    tests = [value for name, value in vars(script).items()
             if name.startswith("test_") and inspect.isfunction(value)
             and value.__module__ == script.__name__]
    return sorted(tests, key=lambda test: inspect.unwrap(test).__code__.co_firstlineno)


def main():
    """Runs every test function of the script (see the module's text) and exits with 0, 1 or
    77. A test that recorded a failure before it raised Skip has failed; so has a script in
    which no test is found, or whose set-up recorded a failure before the first test."""
    tests = _collected_tests()
    passed = failed = skipped = 0
    if not tests:
        print("no function named test_* in this script")
        failed += 1
    if _failures:
        print(f"set-up: {len(_failures)} failed checks")
        failed += 1
    for test in tests:
        del _failures[:]
        print(f"{test.__name__}:")
        try:
            test()
        except Skip as reason:
            if not _failures:
                print(f"  skipped: {reason}")
                skipped += 1
                continue
            print(f"  skipped after failed checks: {reason}")
        except Exception:  # a failing test must not stop the others
            traceback.print_exc(file=sys.stdout)
            _failures.append("exception")
        if _failures:
            failed += 1
        else:
            passed += 1
            print("  ok")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    sys.stdout.flush()
    if failed:
        sys.exit(1)
    sys.exit(SKIPPED if skipped else 0)


# ---------------------------------------------------------------------------------------------
# The progress line: what the reports should say, worked out here without the programs.

BLOCK = 65536  # a full block of packed output written, or of packed input read
CHUNK = 61440  # the copy's chunk of plain bytes


def percent_report(position, total, separator="."):
    """The eight-character report of `position` out of `total` (a str): a blank, the number with
    two decimals right-aligned in six characters, and "%". 100 x position / total is rounded half
    up at the second decimal with exact rational arithmetic. The programs round the value's
    18-digit decimal form half up instead; the two agree unless the value lies within about
    10^-16 of a half-hundredth without being one, which is refused here so that a fixture never
    depends on that difference."""
    from fractions import Fraction
    hundredths = Fraction(100 * 100 * position, total)
    whole = hundredths.numerator // hundredths.denominator
    rest = hundredths - whole
    if rest != Fraction(1, 2) and abs(rest - Fraction(1, 2)) < Fraction(1, 10**12):
        raise ValueError(f"{position}/{total} lies too close to a half-hundredth")
    if rest >= Fraction(1, 2):
        whole += 1
    return " " + f"{whole // 100}{separator}{whole % 100:02d}".rjust(6) + "%"


FINAL_REPORT = " 100.00%"


def pack_report_positions(document):
    """The input positions at which zxmpack reports while it packs `document`, replayed with the
    system's zlib through ctypes: level 9, window 15, memory level 8, default strategy; the
    document handed over in chunks of CHUNK bytes, each deflated without a flush into a
    BLOCK-byte buffer; a report (of the input taken in so far) each time that buffer fills.
    Raises Skip when the zlib library cannot be loaded here."""
    import ctypes
    import ctypes.util

    class ZStream(ctypes.Structure):
        _fields_ = [("next_in", ctypes.c_void_p), ("avail_in", ctypes.c_uint),
                    ("total_in", ctypes.c_ulong), ("next_out", ctypes.c_void_p),
                    ("avail_out", ctypes.c_uint), ("total_out", ctypes.c_ulong),
                    ("msg", ctypes.c_char_p), ("state", ctypes.c_void_p),
                    ("zalloc", ctypes.c_void_p), ("zfree", ctypes.c_void_p),
                    ("opaque", ctypes.c_void_p), ("data_type", ctypes.c_int),
                    ("adler", ctypes.c_ulong), ("reserved", ctypes.c_ulong)]

    lib = None
    for name in filter(None, [ctypes.util.find_library("z"), "libz.so.1"]):
        try:
            lib = ctypes.CDLL(name)
            break
        except OSError:
            continue
    if lib is None:
        raise Skip("the zlib library cannot be loaded to replay the packing")
    lib.zlibVersion.restype = ctypes.c_char_p
    stream = ZStream()
    out = ctypes.create_string_buffer(BLOCK)
    if lib.deflateInit2_(ctypes.byref(stream), 9, 8, 15, 8, 0, lib.zlibVersion(),
                         ctypes.sizeof(stream)) != 0:
        raise RuntimeError("deflateInit2 failed in the replay")
    stream.next_out = ctypes.addressof(out)
    stream.avail_out = BLOCK
    positions = []
    try:
        for start in range(0, len(document), CHUNK):
            piece = document[start:start + CHUNK]
            chunk = ctypes.create_string_buffer(piece, len(piece))
            stream.next_in = ctypes.addressof(chunk)
            stream.avail_in = len(piece)
            while stream.avail_in:
                if lib.deflate(ctypes.byref(stream), 0) < 0:
                    raise RuntimeError("deflate failed in the replay")
                if stream.avail_out == 0:
                    positions.append(stream.total_in)
                    stream.next_out = ctypes.addressof(out)
                    stream.avail_out = BLOCK
    finally:
        lib.deflateEnd(ctypes.byref(stream))
    return positions


def pack_reports(document, room=None):
    """The report texts zxmpack shows while it packs `document`, the final one included. With
    `room`, the bytes its output may take before a write fails (a full disk, a file-size limit),
    only those shown before that failure: one per block that fitted whole after the 4-byte
    header. ValueError when the copy would not reach the block that fails."""
    positions = pack_report_positions(document)
    texts = [percent_report(position, len(document)) for position in positions]
    if room is None:
        return texts + [FINAL_REPORT]
    fitting = (room - 4) // BLOCK
    if fitting >= len(positions):
        raise ValueError(f"{len(positions)} blocks of {len(document)} bytes fit in {room}")
    return texts[:fitting]


def pack_report_count(document):
    """How many reports zxmpack makes while it packs `document`, from Python's own zlib: the full
    blocks among the compressed bytes that deflate gives out before the stream is finished."""
    import zlib
    compressor = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    produced = sum(len(compressor.compress(document[start:start + CHUNK]))
                   for start in range(0, len(document), CHUNK))
    return produced // BLOCK


def unpack_report_positions(packed):
    """The plain-byte positions that zxmunpack reports over its second and third passes for the
    packed document `packed` (header included), and the plain length: (pass2, pass3, total).
    Each pass reads the zlib stream in blocks of BLOCK bytes from byte 4 and reports, at each
    block, the plain bytes delivered before it: what a decoder gives for the stream's first
    (k - 1) x BLOCK bytes. Pass 2 reads every block of the stream and, when bytes follow the
    stream, one more (all plain bytes delivered by then); pass 3 reads a block only while plain
    bytes are still wanted. A zero total makes no report at all."""
    import zlib
    stream = packed[4:]
    decoder = zlib.decompressobj(15)
    plain = decoder.decompress(stream)
    if not decoder.eof:
        raise ValueError("not a complete zlib stream")
    length = len(stream) - len(decoder.unused_data)
    total = len(plain)
    if total == 0:
        return [], [], 0
    delivered = [len(zlib.decompressobj(15).decompress(stream[:k * BLOCK]))
                 for k in range(-(-length // BLOCK))]
    pass2 = delivered + ([total] if decoder.unused_data else [])
    pass3 = [d for d in delivered if d < total]
    return pass2, pass3, total


def unpack_reports(packed, room=None):
    """The report texts zxmunpack shows while it unpacks `packed`, the final one included. With
    `room`, the bytes its output may take before a write fails, only those shown before that
    failure: all of pass 2, then those of pass 3 made before the chunk that does not fit (a
    block is read while the copy still wants plain bytes, and the copy has asked for the
    failing chunk's bytes when its write fails). ValueError when the document fits."""
    pass2, pass3, total = unpack_report_positions(packed)
    if room is None:
        return [percent_report(p, total) for p in pass2 + pass3] + [FINAL_REPORT]
    if total <= room:
        raise ValueError(f"a document of {total} bytes fits in {room}")
    asked = (room // CHUNK + 1) * CHUNK
    return [percent_report(p, total) for p in pass2 + [p for p in pass3 if p < asked]]


def packed(plain):
    """The packed document of `plain` as zxmpack writes it: four zero bytes, then one zlib
    stream at level 9."""
    import zlib
    return b"\0\0\0\0" + zlib.compress(plain, 9)


def unpacked(output):
    """The plain bytes of a packed document; an AssertionError when it is not one."""
    import zlib
    assert output[:4] == b"\0\0\0\0", output[:8]
    return zlib.decompress(output[4:])


def stored_zlib(data, block_sizes=None):
    """A zlib stream of `data` in stored deflate blocks of the given sizes (one block by
    default): its length is 2 + 5 per block + len(data) + 4, whatever zlib would choose."""
    import zlib
    sizes = [len(data)] if block_sizes is None else list(block_sizes)
    if sum(sizes) != len(data) or any(not 0 <= size <= 65535 for size in sizes):
        raise ValueError("block sizes must add up to the data, each at most 65,535")
    parts, at = [b"\x78\x01"], 0
    for index, size in enumerate(sizes):
        final = 1 if index == len(sizes) - 1 else 0
        parts.append(bytes([final]) + size.to_bytes(2, "little")
                     + (size ^ 0xFFFF).to_bytes(2, "little") + data[at:at + size])
        at += size
    parts.append(zlib.adler32(data).to_bytes(4, "big"))
    return b"".join(parts)


def run_on_terminal(prog, args, cwd, env=None, timeout=SHORT_RUN):
    """Runs `prog` with standard output on a pseudo-terminal in raw mode (so that the terminal
    passes every byte as written, a line end included) and standard error in a pipe. Returns a
    Result; its status is None, and the running test has failed, after `timeout` seconds."""
    import pty  # noqa: F401  (only to fail early where pseudo-terminals are missing)
    import select
    import tty
    try:
        master, slave = os.openpty()
    except OSError as error:
        raise Skip(f"no pseudo-terminal: {error}")
    try:
        tty.setraw(slave)
        child = subprocess.Popen([prog, *args], cwd=cwd, env=ENV if env is None else env,
                                 stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    shown = bytearray()
    deadline = time.monotonic() + timeout
    killed = False
    try:
        while True:
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                child.kill()
                _over_time([prog, *args], cwd, timeout)
                killed = True
                break
            try:
                piece = os.read(master, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not piece:
                break
            shown += piece
    finally:
        os.close(master)
    errors = child.stderr.read()
    child.stderr.close()
    status = child.wait()
    return Result(None if killed else status, bytes(shown), errors)


def run_to_pipe(prog, args, cwd, timeout=SHORT_RUN):
    """Runs `prog` like `run` does, with standard output and standard error each in a pipe.
    Returns a Result."""
    try:
        done = subprocess.run([prog, *args], cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as over:
        _over_time([prog, *args], cwd, timeout)
        return Result(None, over.stdout or b"", over.stderr or b"")
    return Result(done.returncode, done.stdout, done.stderr)


def xml_like(size, seed):
    """Deterministic document-like text of exactly `size` bytes: it packs well, but not to nothing."""
    rng = random.Random(seed)
    names = ["alpha", "beta", "gamma", "delta", "total", "row", "value", "entry"]
    parts, length = [b'<?xml version="1.0"?>\n<report>\n'], 0
    while length < size:
        row = (f'  <row id="{rng.randrange(10**7)}" kind="{rng.choice(names)}">'
               f"{rng.random():.12f} {' '.join(rng.choice(names) for _ in range(rng.randrange(8)))}"
               "</row>\n").encode()
        parts.append(row)
        length += len(row)
    return b"".join(parts)[:size]


def random_bytes(size, seed):
    """`size` random bytes, the same for the same seed on every run: they do not shrink."""
    return random.Random(seed).randbytes(size)


def file_digest(path):
    """SHA-256 of a file, read in chunks so that documents of several GiB fit."""
    hasher = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * 1024 * 1024):
            hasher.update(chunk)
    return hasher.hexdigest()
