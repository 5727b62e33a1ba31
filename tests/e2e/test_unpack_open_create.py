"""zxmunpack when its input cannot be opened or its output cannot be created: the exact failure
line, status 1, nothing left behind and every existing file unchanged."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
DOCUMENT = b"<doc>what the packed document holds</doc>\n"
PACKED = b"\0\0\0\0" + zlib.compress(DOCUMENT, 9)
EARLIER = b"<earlier>must survive</earlier>\n"


def open_error(path, text):
    return zxmtest.failure_line("EFOpenError", f'Cannot open file "{path}". {text}')


def create_error(path, text):
    return zxmtest.failure_line("EFCreateError", f'Cannot create file "{path}". {text}')


def fails_cleanly(work, args, line, what, prefix=()):
    before = zxmtest.snapshot(work)
    result = zxmtest.run(UNPACK, args, cwd=work, prefix=prefix)
    expect(result.stdout == line, f"{what}: stdout {result.stdout!r}, expected {line!r}")
    expect(result.returncode == 1, f"{what}: status {result.returncode}")
    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
    expect(zxmtest.snapshot(work) == before, f"{what}: files changed")


def test_input_cannot_be_opened():
    with zxmtest.temp_dir() as work:
        # An existing plain document of the output's name stays as it is in each case.
        zxmtest.write(os.path.join(work, "doc.xml"), EARLIER)
        fails_cleanly(work, ["doc.zxm"],
                      open_error(f"{work}/doc.zxm", "No such file or directory"), "missing input")
        fails_cleanly(work, ["./sub/../doc.zxm"],
                      open_error(f"{work}/doc.zxm", "No such file or directory"),
                      "missing input, path normalised")
        fails_cleanly(work, [f"{work}//doc.zxm"],
                      open_error(f"{work}/doc.zxm", "No such file or directory"),
                      "missing input, absolute path")
        fails_cleanly(work, ["nowhere/doc.zxm"],
                      open_error(f"{work}/nowhere/doc.zxm", "No such file or directory"),
                      "input in a missing directory")

        os.mkdir(os.path.join(work, "doc.zxm"))
        fails_cleanly(work, ["doc.zxm"], open_error(f"{work}/doc.zxm", "Is a directory"),
                      "a directory as input")
        os.rmdir(os.path.join(work, "doc.zxm"))

        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)
        with zxmtest.locked(os.path.join(work, "doc.zxm")):
            fails_cleanly(work, ["doc.zxm"],
                          open_error(f"{work}/doc.zxm", "The file is in use by another process"),
                          "input locked by another process")
        os.remove(os.path.join(work, "doc.xml"))
        with zxmtest.locked(os.path.join(work, "doc.zxm")):
            fails_cleanly(work, ["doc.zxm"],
                          open_error(f"{work}/doc.zxm", "The file is in use by another process"),
                          "input locked, no plain document")


def test_output_cannot_be_created():
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)

        os.mkdir(os.path.join(work, "doc.xml"))
        zxmtest.write(os.path.join(work, "doc.xml", "inside"), EARLIER)
        fails_cleanly(work, ["doc.zxm"], create_error(f"{work}/doc.xml", "Is a directory"),
                      "a directory of the output's name")
        os.remove(os.path.join(work, "doc.xml", "inside"))
        os.rmdir(os.path.join(work, "doc.xml"))

        zxmtest.write(os.path.join(work, "doc.xml"), EARLIER)
        with zxmtest.locked(os.path.join(work, "doc.xml")):
            fails_cleanly(work, ["doc.zxm"],
                          create_error(f"{work}/doc.xml", "The file is in use by another process"),
                          "output locked by another process")
        os.remove(os.path.join(work, "doc.xml"))

        # The input's directory is "in\out"; the output's name drops everything up to the
        # backslash, so it is "out/doc.xml", in a directory that does not exist.
        os.mkdir(os.path.join(work, "in\\out"))
        zxmtest.write(os.path.join(work, "in\\out", "doc.zxm"), PACKED)
        fails_cleanly(work, ["in\\out/doc.zxm"],
                      create_error(f"{work}/out/doc.xml", "No such file or directory"),
                      "the output's directory is missing")
        zxmtest.write(os.path.join(work, "out"), EARLIER)
        fails_cleanly(work, ["in\\out/doc.zxm"],
                      create_error(f"{work}/out/doc.xml", "Not a directory"),
                      "the output's directory is a file")


def test_output_read_only_for_an_unprivileged_user():
    prefix = zxmtest.unprivileged()
    with zxmtest.temp_dir() as work:
        program_dir = os.path.join(work, "bin")
        unpack = zxmtest.reachable_copy(UNPACK, program_dir)
        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)
        os.chmod(os.path.join(work, "doc.zxm"), 0o644)
        before = zxmtest.snapshot(work)

        zxmtest.write(os.path.join(work, "doc.xml"), EARLIER)
        os.chmod(os.path.join(work, "doc.xml"), 0o444)
        result = zxmtest.run(unpack, ["doc.zxm"], cwd=work, prefix=prefix)
        line = create_error(f"{work}/doc.xml", "Permission denied")
        expect(result.stdout == line, f"read-only output: stdout {result.stdout!r}")
        expect(result.returncode == 1, f"read-only output: status {result.returncode}")
        expect(zxmtest.read(os.path.join(work, "doc.xml")) == EARLIER, "read-only output kept")
        os.remove(os.path.join(work, "doc.xml"))
        expect(zxmtest.snapshot(work) == before, "read-only output: nothing else changed")

        # No plain document yet, in a directory the user may not write to.
        if not prefix:
            os.chmod(work, 0o555)
        try:
            result = zxmtest.run(unpack, ["doc.zxm"], cwd=work, prefix=prefix)
        finally:
            os.chmod(work, 0o755)
        expect(result.stdout == line, f"unwritable directory: stdout {result.stdout!r}")
        expect(result.returncode == 1, f"unwritable directory: status {result.returncode}")
        expect(zxmtest.snapshot(work) == before, "unwritable directory: nothing changed")

        # The same user unpacks where it may write: the copy of the program works.
        writable = os.path.join(work, "open")
        os.mkdir(writable)
        os.chmod(writable, 0o777)
        zxmtest.write(os.path.join(writable, "doc.zxm"), PACKED)
        os.chmod(os.path.join(writable, "doc.zxm"), 0o644)
        result = zxmtest.run(unpack, ["doc.zxm"], cwd=writable, prefix=prefix)
        expect(result.returncode == 0, f"writable directory: status {result.returncode}")
        expect(zxmtest.read(os.path.join(writable, "doc.xml")) == DOCUMENT,
               "writable directory: unpacked")


if __name__ == "__main__":
    zxmtest.main()
