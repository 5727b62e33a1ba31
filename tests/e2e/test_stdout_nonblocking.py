"""Standard output, or standard error, on a pipe that another process made non-blocking
(O_NONBLOCK belongs to the pipe, so the programs inherit it), with a slow reader: a write meets a
full pipe and is refused with EAGAIN. The programs wait until the pipe takes more, as they would
on a blocking pipe, and print exactly what they print on any pipe.

The pipe is shrunk to one page where the system allows it and filled up by the test before the
program starts, so that the program's first write certainly finds it full; the reader starts a
while later and reads in small pieces."""

import fcntl
import os
import select
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import BLOCK, escape_text, expect, pack_reports, unpack_reports  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
PAGE = 4096
READER_STARTS_AFTER = 0.5  # seconds: the program meets the full pipe well before
PIECE = 512  # the reader takes this much at a time
SECONDS = 30  # the most any run may take: each ends within a second or two


def run_to_full_nonblocking_pipe(prog, args, cwd, stream="stdout"):
    """Runs `prog` with `stream` (standard output or error) on a full non-blocking pipe read
    slowly, and standard output on /dev/full when the pipe is standard error; returns a Result
    with what the program wrote to the pipe (the test's own filling taken off) as that stream's."""
    reading, writing = os.pipe()
    try:
        fcntl.fcntl(writing, F_SETPIPE_SZ, PAGE)
    except OSError:
        pass  # a pipe of the usual size is filled just the same
    os.set_blocking(writing, False)
    filled = 0
    try:
        while True:
            filled += os.write(writing, b"#" * PAGE)
    except BlockingIOError:
        pass
    with tempfile.TemporaryFile() as err, open("/dev/full", "wb") as full:
        streams = dict(stdout=writing, stderr=err) if stream == "stdout" else dict(stdout=full,
                                                                                  stderr=writing)
        try:
            process = subprocess.Popen([prog, *args], cwd=cwd, env=zxmtest.ENV,
                                       stdin=subprocess.DEVNULL, **streams)
        finally:
            os.close(writing)
        received = bytearray()
        try:
            time.sleep(READER_STARTS_AFTER)
            while True:
                ready, _, _ = select.select([reading], [], [], SECONDS)
                if not ready:
                    raise AssertionError(f"nothing to read for {SECONDS} s")
                piece = os.read(reading, PIECE)
                if not piece:
                    break
                received += piece
                time.sleep(0.001)
            status = process.wait(timeout=SECONDS)
        finally:
            os.close(reading)
            if process.poll() is None:
                process.kill()
                process.wait()
        err.seek(0)
        if received[:filled] != b"#" * filled:
            raise AssertionError("the test's own filling came back changed")
        piped = bytes(received[filled:])
        if stream == "stderr":
            return zxmtest.Result(status, b"", piped)
        return zxmtest.Result(status, piped, err.read())


def cases():
    """name, program, input name, input, output name, the plain document, what it prints, status"""
    small = zxmtest.xml_like(5_000, 41)
    # 600 blocks of packed output: 599 reports and the final one, 4,800 bytes, more than the
    # shrunk pipe holds, so that the program finds it full again while the reader is slow.
    large = zxmtest.random_bytes(600 * BLOCK, 42)
    plain = zxmtest.random_bytes(20 * BLOCK, 43)
    packed = b"\0\0\0\0" + zlib.compress(plain, 9)
    return [
        ("zxmpack, the final report alone, written at exit", PACK, "doc.xml", small, "doc.zxm",
         small, b" 100.00%", 0),
        ("zxmpack, more reports than the pipe holds", PACK, "doc.xml", large, "doc.zxm", large,
         "".join(pack_reports(large)).encode(), 0),
        ("zxmunpack, the reports of two passes", UNPACK, "doc.zxm", packed, "doc.xml", plain,
         "".join(unpack_reports(packed)).encode(), 0),
        ("zxmunpack, a failure line", UNPACK, "doc.zxm", packed[:-1], "doc.xml", None,
         zxmtest.failure_line("EZDecompressionError", "data error"), 1),
    ]


def test_full_nonblocking_pipe_is_waited_for():
    for name, prog, source, content, output, plain, printed, status in cases():
        with zxmtest.temp_dir() as work:
            zxmtest.write(os.path.join(work, source), content)
            result = run_to_full_nonblocking_pipe(prog, [source], work)
            expect(result.returncode == status, f"{name}: status {result.returncode}")
            expect(result.stdout == printed,
                   f"{name}: printed {len(result.stdout)} bytes, {result.stdout[-40:]!r}")
            expect(result.stderr == b"", f"{name}: stderr {result.stderr!r}")
            output_path = os.path.join(work, output)
            if plain is None:
                expect(not os.path.exists(output_path), f"{name}: the output was made")
                continue
            made = zxmtest.read(output_path) if os.path.exists(output_path) else None
            if prog == PACK and made is not None:
                made = zlib.decompress(made[4:]) if made[:4] == b"\0\0\0\0" else None
            expect(made == plain, f"{name}: the output is not the document")


def test_standard_error_on_full_nonblocking_pipe():
    """Standard output on /dev/full, so that the first report and then the failure line fail,
    and standard error on a full non-blocking pipe: the escape text is waited for until the pipe
    takes it, as standard output's text is."""
    for name, prog, source, content, *_ in cases()[::2]:
        with zxmtest.temp_dir() as work:
            what = f"{name.split(',')[0]}, standard error on the pipe"
            zxmtest.write(os.path.join(work, source), content)
            result = run_to_full_nonblocking_pipe(prog, [source], work, "stderr")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(escape_text(prog, "Disk full").fullmatch(result.stderr) is not None,
                   f"{what}: standard error {result.stderr!r}")


if __name__ == "__main__":
    zxmtest.main()
