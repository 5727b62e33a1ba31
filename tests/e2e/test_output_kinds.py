"""Outputs that are no regular file: a FIFO and a character device.

A FIFO as the output's name streams the document to whoever reads it; with nobody reading, the
run fails at once; a reader that goes away makes the write fail. The FIFO itself is never
removed. Every run has a time limit, so that a program that waits for ever fails the test
instead of hanging it. A character device (/dev/null) stays a valid sink, and so does a block
device. None of them is locked.
"""

import itertools
import os
import shutil
import stat
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import create_error, expect, expect_files  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
HEADER = b"\0\0\0\0"
TIME_LIMIT = 30  # seconds; every run here ends well within a second
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")

SMALL = b"<doc>\n" + b"  <row>small enough for one pipe buffer</row>\n" * 40 + b"</doc>\n"
# Incompressible: the packed document is far larger than a pipe's buffer.
LARGE = zxmtest.random_bytes(2 * 1024 * 1024, 11)
LARGE_PLAIN = zxmtest.xml_like(3 * 1024 * 1024, 11)

# program, input's name, input's content, output's name, the output's expected bytes
RUNS = [
    (PACK, "doc.xml", SMALL, "doc.zxm", HEADER + zlib.compress(SMALL, 9)),
    (PACK, "doc.xml", LARGE, "doc.zxm", HEADER + zlib.compress(LARGE, 9)),
    (UNPACK, "x.zxm", HEADER + zlib.compress(SMALL, 9), "x.xml", SMALL),
    (UNPACK, "x.zxm", HEADER + zlib.compress(LARGE_PLAIN, 9), "x.xml", LARGE_PLAIN),
]


def describe(prog, content):
    return f"{os.path.basename(prog)}, {len(content)} bytes in"


def printed_by_regular_run(prog, source, content, output, expected):
    """What the same run prints when its output is a regular file (checked to be `expected`)."""
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, source), content)
        result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
        ok = result.returncode == 0 and zxmtest.read(os.path.join(work, output)) == expected
        expect(ok, f"{describe(prog, content)}, a regular output: {result!r:.200}")
        return result.stdout


def run_with_reader(prog, args, work, fifo, leave_after=None):
    """Runs `prog` while this process reads the FIFO `fifo`, opened before the program starts.
    Returns the run's Result and the bytes read. With `leave_after`, the reader closes the FIFO
    as soon as it has read that many bytes."""
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got = bytearray()
    started = zxmtest.start(prog, args, work)
    try:
        deadline = time.monotonic() + TIME_LIMIT
        while time.monotonic() < deadline:
            ended = started.process.poll() is not None
            try:
                piece = os.read(reader, 1 << 16)
            except BlockingIOError:  # a writer is there, with nothing written yet
                piece = None
            if piece:
                got += piece
                if leave_after is not None and len(got) >= leave_after:
                    break
            elif ended:
                break  # everything written before the end has been read
            else:
                time.sleep(0.002)
    finally:
        os.close(reader)
    return started.finish(TIME_LIMIT), bytes(got)


def test_fifo_without_reader():
    """Nobody reads: the failure line at once, the FIFO left as it is. Also through a symbolic
    link to the FIFO."""
    for prog, source, content, output, _ in RUNS:
        for through_link in [False, True]:
            with zxmtest.temp_dir() as work:
                what = f"{describe(prog, content)}, a FIFO as output, nobody reading"
                zxmtest.write(os.path.join(work, source), content)
                if through_link:
                    what += ", through a link"
                    os.mkfifo(os.path.join(work, "pipe"))
                    os.symlink("pipe", os.path.join(work, output))
                else:
                    os.mkfifo(os.path.join(work, output))
                before = zxmtest.snapshot(work)
                result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
                line = create_error(f"{work}/{output}", "No such device or address")
                expect(result.stdout == line, f"{what}: stdout {result.stdout[-120:]!r}")
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                expect_files(work, before, what)


def test_fifo_with_reader():
    """With a reader, the document streams to it byte for byte, with the reports of a run into a
    regular file. A reader that closes the FIFO after the first bytes makes the write that
    follows fail, after the reports made so far. The FIFO stays either way."""
    for prog, source, content, output, expected in RUNS:
        printed = printed_by_regular_run(prog, source, content, output, expected)
        # A reader that goes away from an output that fits into the pipe leaves nothing to fail.
        for goes_away in [False, True] if len(expected) > 1024 * 1024 else [False]:
            with zxmtest.temp_dir() as work:
                what = (f"{describe(prog, content)}, a FIFO as output whose reader "
                        + ("goes away" if goes_away else "reads all"))
                zxmtest.write(os.path.join(work, source), content)
                os.mkfifo(os.path.join(work, output))
                before = zxmtest.snapshot(work)
                result, got = run_with_reader(prog, [source], work, os.path.join(work, output),
                                              leave_after=1 if goes_away else None)
                if goes_away:
                    reports = result.stdout[:-len(WRITE_ERROR)]
                    expect(result.stdout.endswith(WRITE_ERROR) and len(reports) % 8 == 0
                           and printed.startswith(reports),
                           f"{what}: stdout {result.stdout[-120:]!r}")
                    expect(result.returncode == 1, f"{what}: status {result.returncode}")
                    expect(expected.startswith(got), f"{what}: the bytes read are not the start")
                else:
                    expect(result.stdout == printed, f"{what}: stdout {result.stdout[-120:]!r}")
                    expect(result.returncode == 0, f"{what}: status {result.returncode}")
                    expect(got == expected,
                           f"{what}: read {len(got)} bytes, expected {len(expected)}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                expect_files(work, before, what)


def test_character_device_as_output():
    """An output name that is a link to /dev/null: the run succeeds as into a file, and the link
    and the device stay."""
    if not os.path.exists("/dev/null"):
        raise zxmtest.Skip("/dev/null is missing")
    for prog, source, content, output, expected in RUNS:
        printed = printed_by_regular_run(prog, source, content, output, expected)
        with zxmtest.temp_dir() as work:
            what = f"{describe(prog, content)}, the output a link to /dev/null"
            zxmtest.write(os.path.join(work, source), content)
            os.symlink("/dev/null", os.path.join(work, output))
            before = zxmtest.snapshot(work)
            result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
            expect(result.returncode == 0, f"{what}: status {result.returncode}")
            expect(result.stdout == printed, f"{what}: stdout {result.stdout[-120:]!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect_files(work, before, what)
            expect(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"),
                   f"{what}: /dev/null is no longer a device")


def test_devices_and_fifos_are_not_locked():
    """A lock on a device or a FIFO guards no content: another process's lock on the output, or
    a second run that writes into the same null device at the same time, refuses nothing. The
    device is a null device of the test's own (the one of /dev/null, made with mknod), so that
    no lock taken here is in anyone else's way."""
    if os.geteuid() != 0 or not os.path.exists("/dev/null"):
        raise zxmtest.Skip("a null device of the test's own is made with mknod, as root")
    with zxmtest.temp_dir() as devices:
        null = os.path.join(devices, "null")
        os.mknod(null, 0o666 | stat.S_IFCHR, os.stat("/dev/null").st_rdev)
        os.chmod(null, 0o666)
        try:
            os.close(os.open(null, os.O_RDWR))
        except OSError as error:  # a file system mounted nodev
            raise zxmtest.Skip(f"the null device cannot be opened: {error}")
        for run in RUNS[::2]:
            devices_and_fifos_not_locked(null, *run)


def devices_and_fifos_not_locked(null, prog, source, content, output, expected):
    printed = printed_by_regular_run(prog, source, content, output, expected)
    for how in ("flock", "write"):
        with zxmtest.temp_dir() as work, zxmtest.locked(null, how):
            what = f"{describe(prog, content)}, the null device locked by another process ({how})"
            zxmtest.write(os.path.join(work, source), content)
            os.symlink(null, os.path.join(work, output))
            result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
            expect(result == zxmtest.Result(0, printed, b""), f"{what}: {result!r:.200}")

    with zxmtest.temp_dir() as work:
        what = f"{describe(prog, content)}, a FIFO locked by another process"
        zxmtest.write(os.path.join(work, source), content)
        fifo = os.path.join(work, output)
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            with zxmtest.locked(fifo, "write"):
                result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
            got = os.read(reader, 1 << 20)
        finally:
            os.close(reader)
        expect(result == zxmtest.Result(0, printed, b""), f"{what}: {result!r:.200}")
        expect(got == expected, f"{what}: read {len(got)} bytes")

    with zxmtest.temp_dir() as work, zxmtest.temp_dir() as other:
        what = f"{describe(prog, content)}, two runs into the null device"
        for place in (work, other):
            zxmtest.write(os.path.join(place, source), content)
            os.symlink(null, os.path.join(place, output))
        # The first run's writes into the device are slowed: it holds it for seconds.
        slowed = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=null, ZXM_SHIM_DELAY_MS="1000")
        first = zxmtest.start(prog, [source], work, slowed)

        def writing():
            fds = f"/proc/{first.process.pid}/fd"
            try:
                return any(os.readlink(os.path.join(fds, fd)) == null for fd in os.listdir(fds))
            except FileNotFoundError:
                return False

        try:
            if expect(first.wait_until(writing, TIME_LIMIT), f"{what}: no first run at work"):
                second = zxmtest.run(prog, [source], other, timeout=TIME_LIMIT)
                expect(second == zxmtest.Result(0, printed, b""),
                       f"{what}: the second run: {second!r:.200}")
        finally:
            expect(first.finish(TIME_LIMIT) == zxmtest.Result(0, printed, b""),
                   f"{what}: the first run")


def test_block_device_is_not_locked():
    """An output name that is a link to a block device (a loop device over a file of the test's
    own), locked by another process: the document is written into the device all the same."""
    if os.geteuid() != 0 or shutil.which("losetup") is None:
        raise zxmtest.Skip("a loop device is attached with losetup, as root")
    with zxmtest.temp_dir() as work:
        backing = os.path.join(work, "disk")
        zxmtest.write(backing, bytes(1024 * 1024))
        attached = subprocess.run(["losetup", "--find", "--show", backing], capture_output=True,
                                  env=zxmtest.ENV, timeout=zxmtest.SHORT_RUN)
        if attached.returncode != 0:
            raise zxmtest.Skip(f"no loop device: {attached.stderr.decode().strip()}")
        device = attached.stdout.decode().strip()
        try:
            for (prog, source, content, output, expected), how in itertools.product(
                    RUNS[::2], ["flock", "write"]):
                printed = printed_by_regular_run(prog, source, content, output, expected)
                what = f"{describe(prog, content)}, a block device locked by another ({how})"
                with zxmtest.temp_dir() as place, zxmtest.locked(device, how):
                    zxmtest.write(os.path.join(place, source), content)
                    os.symlink(device, os.path.join(place, output))
                    result = zxmtest.run(prog, [source], place, timeout=TIME_LIMIT)
                expect(result == zxmtest.Result(0, printed, b""), f"{what}: {result!r:.200}")
                with open(device, "rb") as written:
                    expect(written.read(len(expected)) == expected, f"{what}: the device's bytes")
        finally:
            subprocess.run(["losetup", "--detach", device], env=zxmtest.ENV,
                           timeout=zxmtest.SHORT_RUN)


if __name__ == "__main__":
    zxmtest.main()
