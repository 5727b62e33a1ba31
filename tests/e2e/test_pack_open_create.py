"""zxmpack: a plain document that cannot be opened and a packed document that cannot be created.

Each case checks the exact failure line, status 1, nothing on standard error, and that no file
was created and none changed (an existing output keeps its content, the input is untouched).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
DOCUMENT = b"<report>\n" + b"  <row>kept as it is</row>\n" * 500 + b"</report>\n"
OLD_OUTPUT = b"an older packed document that must survive"
IN_USE = "The file is in use by another process"


def expect_refused(work, args, line, prefix=(), prog=PACK):
    before = zxmtest.snapshot(work)
    result = zxmtest.run(prog, args, cwd=work, prefix=prefix)
    expect(result.stdout == line, f"{args!r}: printed {result.stdout!r}, expected {line!r}")
    expect(result.returncode == 1, f"{args!r}: status {result.returncode}")
    expect(result.stderr == b"", f"{args!r}: standard error {result.stderr!r}")
    after = zxmtest.snapshot(work)
    expect(after == before, f"{args!r}: files changed: "
           f"{sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))}")


def open_error(path, reason):
    return zxmtest.failure_line("EFOpenError", f'Cannot open file "{path}". {reason}')


def create_error(path, reason):
    return zxmtest.failure_line("EFCreateError", f'Cannot create file "{path}". {reason}')


def test_document_cannot_be_opened():
    with zxmtest.temp_dir() as work:
        # An existing packed document of each output's name must keep its content.
        for name in ["missing.zxm", "report.zxm", "x.zxm", "locked.zxm"]:
            zxmtest.write(os.path.join(work, name), OLD_OUTPUT)
        os.mkdir(os.path.join(work, "x.xml"))
        os.mkdir(os.path.join(work, "sub"))
        zxmtest.write(os.path.join(work, "locked.xml"), DOCUMENT)
        cases = [
            ("missing.xml", open_error(f"{work}/missing.xml", "No such file or directory")),
            # The message's path is absolute and normalised, the name otherwise as given.
            ("./sub/../missing.xml", open_error(f"{work}/missing.xml", "No such file or directory")),
            (f"{work}//sub/./missing.xml",
             open_error(f"{work}/sub/missing.xml", "No such file or directory")),
            ("D:\\data\\report.xml",
             open_error(f"{work}/D:\\data\\report.xml", "No such file or directory")),
            ("x.xml", open_error(f"{work}/x.xml", "Is a directory")),
        ]
        for argument, line in cases:
            expect_refused(work, [argument], line)
        with zxmtest.locked(os.path.join(work, "locked.xml")):
            expect_refused(work, ["locked.xml"], open_error(f"{work}/locked.xml", IN_USE))


def test_output_cannot_be_created():
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "report.xml"), DOCUMENT)
        output = os.path.join(work, "report.zxm")

        os.mkdir(output)
        expect_refused(work, ["report.xml"], create_error(output, "Is a directory"))
        os.rmdir(output)

        zxmtest.write(output, OLD_OUTPUT)
        with zxmtest.locked(output):
            expect_refused(work, ["report.xml"], create_error(output, IN_USE))
        os.remove(output)

        # The output leads to the input itself: refused, and the input is not emptied.
        os.symlink("report.xml", output)
        expect_refused(work, ["report.xml"], create_error(output, IN_USE))
        os.remove(output)
        os.link(os.path.join(work, "report.xml"), output)
        expect_refused(work, ["report.xml"], create_error(output, IN_USE))
        os.remove(output)

        # The input is released again after the refusal: a later run packs it.
        result = zxmtest.run(PACK, ["report.xml"], cwd=work)
        expect(result.returncode == 0 and os.path.isfile(output), "packs after the refusals")


def test_output_not_writable_for_user():
    prefix = zxmtest.unprivileged()
    with zxmtest.temp_dir() as work:
        prog = zxmtest.reachable_copy(PACK, os.path.join(work, "bin"))
        docs = os.path.join(work, "docs")
        os.mkdir(docs)
        for name in ["report.xml", "fresh.xml"]:
            zxmtest.write(os.path.join(docs, name), DOCUMENT)
            os.chmod(os.path.join(docs, name), 0o644)
        zxmtest.write(os.path.join(docs, "report.zxm"), OLD_OUTPUT)
        os.chmod(os.path.join(docs, "report.zxm"), 0o444)
        if os.geteuid() != 0:
            os.chmod(docs, 0o555)  # the unprivileged user here owns the directory
        # An existing output the user may not write, and a new one in a directory the user may
        # not write into.
        expect_refused(docs, ["report.xml"],
                       create_error(f"{docs}/report.zxm", "Permission denied"), prefix, prog)
        expect_refused(docs, ["fresh.xml"],
                       create_error(f"{docs}/fresh.zxm", "Permission denied"), prefix, prog)


if __name__ == "__main__":
    zxmtest.main()
