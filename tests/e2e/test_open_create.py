"""Both programs: an input that cannot be opened and an output that cannot be created. One table
of cases, each run against zxmpack and zxmunpack: in a case, {ext} is the extension the program
takes, {out} the one it writes, and {work} the directory the case runs in.

Each case checks the exact failure line, status 1, nothing on standard error, and that no file
was created and none changed (an existing output keeps its content, the input is untouched).
"""

import os
import sys
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import create_error, expect, expect_files, open_error  # noqa: E402

DOCUMENT = b"<report>\n" + b"  <row>kept as it is</row>\n" * 500 + b"</report>\n"
EARLIER = b"an earlier file of the output's name that must survive"
IN_USE = "The file is in use by another process"
MISSING = "No such file or directory"

# name, path, extension taken, extension written, a good input, what the output holds of it
Program = namedtuple("Program", "name path ext out input plain_of")
PROGRAMS = [
    Program("zxmpack", zxmtest.program("ZXMPACK"), ".xml", ".zxm", DOCUMENT,
            zxmtest.unpacked),
    Program("zxmunpack", zxmtest.program("ZXMUNPACK"), ".zxm", ".xml", zxmtest.packed(DOCUMENT),
            lambda output: output),
]


def spelled(prog, template, work=""):
    return template.format(ext=prog.ext, out=prog.out, work=work)


def expect_refused(work, prog, args, line, what, prefix=(), path=None):
    """Runs `prog` (or the copy of it at `path`): it prints `line`, its status is 1, and the
    files under `work` are as they were."""
    before = zxmtest.snapshot(work)
    result = zxmtest.run(path or prog.path, args, cwd=work, prefix=prefix)
    expect(result.stdout == line, f"{what}: printed {result.stdout!r}, expected {line!r}")
    expect(result.returncode == 1, f"{what}: status {result.returncode}")
    expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
    expect_files(work, before, what)


# (argument, the path its failure line names, the system's text). Each name's output exists
# and must keep its content; "sub" and "x{ext}" are directories, "nowhere" does not exist.
# The message's path is absolute and normalised, the name otherwise as given.
UNOPENED = [
    ("missing{ext}", "{work}/missing{ext}", MISSING),
    ("./sub/../missing{ext}", "{work}/missing{ext}", MISSING),
    ("./nowhere/../missing{ext}", "{work}/missing{ext}", MISSING),
    ("{work}//missing{ext}", "{work}/missing{ext}", MISSING),
    ("{work}//sub/./missing{ext}", "{work}/sub/missing{ext}", MISSING),
    ("nowhere/missing{ext}", "{work}/nowhere/missing{ext}", MISSING),
    ("D:\\data\\report{ext}", "{work}/D:\\data\\report{ext}", MISSING),
    ("x{ext}", "{work}/x{ext}", "Is a directory"),
]


def test_input_cannot_be_opened():
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            for name in ["missing", "report", "x", "locked"]:
                zxmtest.write(os.path.join(work, name + prog.out), EARLIER)
            os.mkdir(os.path.join(work, "x" + prog.ext))
            os.mkdir(os.path.join(work, "sub"))
            locked = os.path.join(work, "locked" + prog.ext)
            zxmtest.write(locked, prog.input)
            for case in UNOPENED:
                argument, path, reason = (spelled(prog, text, work) for text in case)
                expect_refused(work, prog, [argument], open_error(path, reason),
                               f"{prog.name} {argument!r}")
            with zxmtest.locked(locked):
                expect_refused(work, prog, [os.path.basename(locked)], open_error(locked, IN_USE),
                               f"{prog.name}: the input locked by another process")
            os.remove(os.path.join(work, "locked" + prog.out))
            with zxmtest.locked(locked):
                expect_refused(work, prog, [os.path.basename(locked)], open_error(locked, IN_USE),
                               f"{prog.name}: the input locked, no output of its name")


def test_output_cannot_be_created():
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            source = spelled(prog, "report{ext}")
            zxmtest.write(os.path.join(work, source), prog.input)
            output = os.path.join(work, spelled(prog, "report{out}"))

            def refused(line, what):
                expect_refused(work, prog, [source], line, f"{prog.name}: {what}")

            os.mkdir(output)
            refused(create_error(output, "Is a directory"), "an empty directory of its name")
            zxmtest.write(os.path.join(output, "inside"), EARLIER)
            refused(create_error(output, "Is a directory"), "a directory of its name with a file")
            os.remove(os.path.join(output, "inside"))
            os.rmdir(output)

            zxmtest.write(output, EARLIER)
            with zxmtest.locked(output):
                refused(create_error(output, IN_USE), "the output locked by another process")
            os.remove(output)

            # The output leads to the input itself: refused, and the input is not emptied.
            os.symlink(source, output)
            refused(create_error(output, IN_USE), "the output a symbolic link to the input")
            os.remove(output)
            os.link(os.path.join(work, source), output)
            refused(create_error(output, IN_USE), "the output a hard link to the input")
            os.remove(output)

            # The input's directory is "in\out"; the output's name drops everything up to the
            # backslash, so it is "out/report{out}", in a directory that does not exist.
            os.mkdir(os.path.join(work, "in\\out"))
            inner = os.path.join("in\\out", source)
            zxmtest.write(os.path.join(work, inner), prog.input)
            missing = create_error(f"{work}/out/{os.path.basename(output)}", MISSING)
            expect_refused(work, prog, [inner], missing,
                           f"{prog.name}: the output's directory is missing")
            zxmtest.write(os.path.join(work, "out"), EARLIER)
            expect_refused(work, prog, [inner],
                           create_error(f"{work}/out/{os.path.basename(output)}",
                                        "Not a directory"),
                           f"{prog.name}: the output's directory is a file")

            # The input is released again after the refusals: a later run makes the output.
            result = zxmtest.run(prog.path, [source], cwd=work)
            expect(result.returncode == 0 and os.path.isfile(output),
                   f"{prog.name}: makes its output after the refusals")


def test_output_not_writable_for_user():
    prefix = zxmtest.unprivileged()
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog.path, os.path.join(work, "bin"))
            docs = os.path.join(work, "docs")
            os.mkdir(docs)
            for name in ["report", "fresh"]:
                zxmtest.write(os.path.join(docs, name + prog.ext), prog.input)
                os.chmod(os.path.join(docs, name + prog.ext), 0o644)
            zxmtest.write(os.path.join(docs, "report" + prog.out), EARLIER)
            os.chmod(os.path.join(docs, "report" + prog.out), 0o444)
            if os.geteuid() != 0:
                os.chmod(docs, 0o555)  # the unprivileged user here owns the directory
            # An existing output the user may not write, and a new one in a directory the user
            # may not write into.
            for name, what in [("report", "a read-only output"),
                               ("fresh", "a new output in an unwritable directory")]:
                expect_refused(docs, prog, [name + prog.ext],
                               create_error(f"{docs}/{name}{prog.out}", "Permission denied"),
                               f"{prog.name}: {what}", prefix, copy)

            # The same user runs where it may write: the copy of the program works.
            writable = os.path.join(work, "open")
            os.mkdir(writable)
            os.chmod(writable, 0o777)
            zxmtest.write(os.path.join(writable, "doc" + prog.ext), prog.input)
            os.chmod(os.path.join(writable, "doc" + prog.ext), 0o644)
            result = zxmtest.run(copy, ["doc" + prog.ext], cwd=writable, prefix=prefix)
            expect(result.returncode == 0, f"{prog.name}, a writable directory: "
                   f"status {result.returncode}")
            made = os.path.join(writable, "doc" + prog.out)
            expect(os.path.isfile(made) and prog.plain_of(zxmtest.read(made)) == DOCUMENT,
                   f"{prog.name}, a writable directory: the output")


if __name__ == "__main__":
    zxmtest.main()
