"""An input that cannot seek, for both programs: a FIFO, and a file of /proc whose end cannot
be sought. zxmpack finds its input's size by seeking, zxmunpack passes over the header by
seeking; either failure is the read failure it is, EReadError, status 1, found before the
output is touched: a file of the output's name keeps its content."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
READ_FAILURE = zxmtest.failure_line("EReadError", "Stream read error")


def make_fifo(path):
    os.mkfifo(path)


def link_to_proc(path):
    # Its size cannot be found: seeking to its end fails.
    os.symlink("/proc/self/status", path)


# program, input, how it is made, the output that exists before the run
CASES = [
    (PACK, "fifo.xml", make_fifo, "fifo.zxm"),
    (PACK, "status.xml", link_to_proc, "status.zxm"),
    (UNPACK, "fifo.zxm", make_fifo, "fifo.xml"),
]


def test_an_input_that_cannot_seek_fails_before_the_output_is_touched():
    for prog, name, make, output in CASES:
        what = f"{os.path.basename(prog)} {name}"
        with zxmtest.temp_dir() as work:
            make(os.path.join(work, name))
            zxmtest.write(os.path.join(work, output), b"an earlier output\n")
            before = zxmtest.snapshot(work)
            result = zxmtest.run(prog, [name], work, timeout=30)
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stdout == READ_FAILURE, f"{what}: shows {result.stdout!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            zxmtest.expect_files(work, before, what)


if __name__ == "__main__":
    zxmtest.main()
