"""The Windows programs under wine, held against the Linux programs built from the same tree.

Run by tests/windows/run.sh, which builds both sides and makes the wine prefix, and passes the
programs in ZXMPACK, ZXMUNPACK (Linux), ZXMPACK_EXE, ZXMUNPACK_EXE (Windows) and WIN_HELPER
(a second Windows process: see win_helper.c). Runs on the e2e harness (tests/e2e/zxmtest.py):
exits 0 when every check passed, 1 otherwise, 77 when wine is missing or a test skipped.
"""

import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import zxmtest  # noqa: E402
from zxmtest import (Skip, create_error, expect, expect_files, failure_line,  # noqa: E402
                     open_error, random_bytes, read, snapshot, temp_dir, usage_text, write,
                     xml_like)

# The C locale on both sides (a point as the decimal separator, English system texts), and no
# notes of wine's own on standard error.
ENV = dict(zxmtest.ENV, WINEDEBUG="-all")

# Wine's own notice when a program asks the system's filter about a failure that it could not
# report (the escape path), printed by wine itself before it finds no debugger to start.
WINE_NOTICE = re.compile(rb"wine: Unhandled exception [^\n]*starting debugger\.\.\.\n")
REPORTS = re.compile(rb"(?: [ \d]{3}\.\d\d%)*")

WINE = shutil.which(os.environ.get("WINE", "wine"))
if WINE is None:
    print("wine is not installed")
    sys.exit(zxmtest.SKIPPED)
RUNNER = "tests/windows/run.sh"
PACK = zxmtest.program("ZXMPACK", RUNNER)
UNPACK = zxmtest.program("ZXMUNPACK", RUNNER)
PACK_EXE = zxmtest.program("ZXMPACK_EXE", RUNNER)
UNPACK_EXE = zxmtest.program("ZXMUNPACK_EXE", RUNNER)
HELPER = zxmtest.program("WIN_HELPER", RUNNER)
# Seconds a run under wine may take: wine's own start-up comes first, and can take a few.
WINE_RUN = 60


def wine(exe, args, cwd, stdout=None, env=ENV):
    """zxmtest.run of a Windows program under wine, less wine's own notice on standard error."""
    result = zxmtest.run(exe, args, cwd, env=env, prefix=[WINE], stdout=stdout, timeout=WINE_RUN)
    return result._replace(stderr=WINE_NOTICE.sub(b"", result.stderr))


def native(prog, args, cwd):
    return zxmtest.run(prog, args, cwd, env=ENV)


def windows_path(path):
    """`path` as the Windows programs see it (Z:\\... or C:\\...)."""
    out = subprocess.run(["winepath", "-w", path], env=ENV, capture_output=True, check=True,
                         timeout=WINE_RUN)
    return out.stdout.decode().strip()


def system_text(code):
    """The system's text for the error `code` as another Windows program gets it, less the line
    end and full stop that end it."""
    text = subprocess.run([WINE, HELPER, "text", str(code)], env=ENV, capture_output=True,
                          check=True, timeout=WINE_RUN).stdout
    expect(text.endswith(b".\r\n"), f"system text of {code} as the system gives it: {text!r}")
    return text.rstrip(b"\0\t\n\v\f\r .")


class Holder:
    """Another Windows process holds `path` open without sharing while the block runs."""

    def __init__(self, path, cwd):
        self.process = subprocess.Popen([WINE, HELPER, "hold", path], cwd=cwd, env=ENV,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def __enter__(self):
        line = self.process.stdout.readline()
        if line != b"held\r\n":
            raise RuntimeError(f"the helper could not hold the file: {line!r}")
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()


# --- the tests ------------------------------------------------------------------------------
def test_usage_text():
    """The executable's own name, status 2, nothing opened or created."""
    with temp_dir() as work:
        write(os.path.join(work, "report.txt"), b"text")
        write(os.path.join(work, "report.xml"), b"<r/>")
        cases = [
            (PACK_EXE, " file.xml", []),
            (PACK_EXE, " file.xml", ["report.txt"]),
            # The argument's closing quote comes after a blank: the extension is ".xml ".
            (PACK_EXE, " file.xml", ["report.xml "]),
            (UNPACK_EXE, " file.zxm", []),
            (UNPACK_EXE, " file.zxm", ["report.xml"]),
        ]
        for exe, literal, args in cases:
            result = wine(exe, args, work)
            what = f"{os.path.basename(exe)} {args}"
            expect(result.stdout == usage_text(exe, literal), f"{what}: printed {result.stdout!r}")
            expect(result.returncode == 2, f"{what}: status {result.returncode}")
            expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
            expect(sorted(os.listdir(work)) == ["report.txt", "report.xml"],
                   f"{what}: left {sorted(os.listdir(work))}")


def test_command_line_splitting():
    """The Windows programs split the command line themselves: a quoted argument with blanks is
    one argument, and two quotes standing alone are skipped like blank space."""
    with temp_dir() as work:
        content = xml_like(5000, 1)
        write(os.path.join(work, "my report.xml"), content)
        for args, output in [(["my report.xml"], "my report.zxm"), (["", "my report.xml"], None)]:
            result = wine(PACK_EXE, args, work)
            expect(result.returncode == 0, f"{args}: status {result.returncode}, {result.stdout!r}")
            expect(result.stdout == b" 100.00%", f"{args}: printed {result.stdout!r}")
            packed = os.path.join(work, "my report.zxm")
            expect(os.path.exists(packed) and zlib.decompress(read(packed)[4:]) == content,
                   f"{args}: my report.zxm")
            if os.path.exists(packed):
                os.remove(packed)


def test_missing_document():
    """EFOpenError with the full Windows path and the system's text, on drive Z: (the Linux
    root) and on drive C: (the prefix's own disk)."""
    with temp_dir() as work:
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        on_c = tempfile.mkdtemp(prefix="zxm-", dir=drive_c)
        try:
            for directory, drive in ((work, b"Z:\\"), (on_c, b"C:\\")):
                for exe, name, output in ((PACK_EXE, "missing.xml", "missing.zxm"),
                                          (UNPACK_EXE, "absent.zxm", "absent.xml")):
                    write(os.path.join(directory, output), b"kept")
                    before = sorted(os.listdir(directory))
                    result = wine(exe, [name], directory)
                    full = windows_path(os.path.join(directory, name)).encode()
                    expected = open_error(full, system_text(2))
                    what = f"{os.path.basename(exe)} {name} in {full.decode()}"
                    expect(full.startswith(drive), f"{what}: path {full!r}")
                    expect(result.stdout == expected, f"{what}: printed {result.stdout!r}")
                    expect(result.returncode == 1, f"{what}: status {result.returncode}")
                    expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
                    expect(sorted(os.listdir(directory)) == before, f"{what}: files changed")
                    expect(read(os.path.join(directory, output)) == b"kept",
                           f"{what}: the existing {output} changed")
        finally:
            shutil.rmtree(on_c, ignore_errors=True)


def test_held_files():
    """A document that another process holds cannot be opened, an output that another process
    holds cannot be created and keeps its content."""
    with temp_dir() as work:
        content = xml_like(70000, 2)
        write(os.path.join(work, "doc.xml"), content)
        write(os.path.join(work, "doc.zxm"), b"\0\0\0\0 not a stream")
        sharing = system_text(32)
        full = {name: windows_path(os.path.join(work, name)).encode() for name in ("doc.xml",
                                                                                   "doc.zxm")}
        cases = [
            (PACK_EXE, "doc.xml", "doc.xml", open_error),
            (PACK_EXE, "doc.xml", "doc.zxm", create_error),
            (UNPACK_EXE, "doc.zxm", "doc.zxm", open_error),
        ]
        for exe, argument, held, failure in cases:
            what = f"{os.path.basename(exe)} {argument} while {held} is held"
            with Holder(held, work):
                result = wine(exe, [argument], work)
            expected = failure(full[held], sharing)
            expect(result.stdout == expected, f"{what}: printed {result.stdout!r}")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(sorted(os.listdir(work)) == ["doc.xml", "doc.zxm"], f"{what}: files changed")
            expect(read(os.path.join(work, "doc.xml")) == content, f"{what}: the document changed")
            expect(read(os.path.join(work, "doc.zxm")) == b"\0\0\0\0 not a stream",
                   f"{what}: the existing output changed")


def test_input_that_holds_more_than_its_size():
    """An input whose size reads 0 but that has content (a device, a file of /proc behind a link)
    fails on both sides as a read does, and leaves no output; one that ends where its size says
    packs into the empty document."""
    for target, fails in (("/dev/zero", True), ("/proc/self/environ", True),
                          ("/dev/null", False)):
        for exe, runner in ((PACK, native), (PACK_EXE, wine)):
            what = f"{os.path.basename(exe)} of a link to {target}"
            with temp_dir() as work:
                os.symlink(target, os.path.join(work, "t.xml"))
                result = runner(exe, ["t.xml"], work)
                if fails:
                    status, shown, left = 1, failure_line("EReadError", b"Stream read error"), {}
                else:
                    status, shown, left = 0, b" 100.00%", {"t.zxm": zxmtest.packed(b"")}
                expect(result.returncode == status, f"{what}: status {result.returncode}")
                expect(result.stdout == shown, f"{what}: printed {result.stdout!r}")
                expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
                found = {name: read(os.path.join(work, name)) for name in os.listdir(work)
                         if name != "t.xml"}
                expect(found == left, f"{what}: left {found}")


def pack_and_unpack(pack, unpack, runner, content, work):
    """Packs `content` as doc.xml and unpacks the result; returns (packed bytes, pack output,
    unpack output, unpacked bytes)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    write(os.path.join(work, "doc.xml"), content)
    packed_run = runner(pack, ["doc.xml"], work)
    packed = read(os.path.join(work, "doc.zxm"))
    os.remove(os.path.join(work, "doc.xml"))
    unpacked_run = runner(unpack, ["doc.zxm"], work)
    unpacked = read(os.path.join(work, "doc.xml"))
    for what, result in (("pack", packed_run), ("unpack", unpacked_run)):
        expect(result.returncode == 0 and result.stderr == b"",
               f"{pack} {what}: status {result.returncode}, {result.stderr!r}")
    return packed, packed_run.stdout, unpacked_run.stdout, unpacked


def test_same_documents_and_reports():
    """zxmpack.exe writes the same bytes as zxmpack, each side unpacks the other's document, and
    both show the same reports, redirected."""
    with temp_dir() as work:
        contents = {
            "empty": b"",
            "one byte": b"<",
            "65,537 bytes": xml_like(65537, 3),
            "3 MiB of XML": xml_like(3 * 1024 * 1024, 4),
            "2 MiB of random bytes": random_bytes(2 * 1024 * 1024, 5),
        }
        for what, content in contents.items():
            linux = pack_and_unpack(PACK, UNPACK, native, content, os.path.join(work, "linux"))
            windows = pack_and_unpack(PACK_EXE, UNPACK_EXE, wine, content,
                                      os.path.join(work, "win"))
            expect(zlib.decompress(linux[0][4:]) == content, f"{what}: the Linux document")
            expect(windows[0] == linux[0],
                   f"{what}: zxmpack.exe wrote {len(windows[0])} bytes, zxmpack {len(linux[0])}")
            expect(windows[3] == content and linux[3] == content, f"{what}: unpacked differently")
            expect(windows[1] == linux[1], f"{what}: pack reports {windows[1]!r} vs {linux[1]!r}")
            expect(windows[2] == linux[2], f"{what}: unpack reports {windows[2]!r} vs {linux[2]!r}")
            expect(REPORTS.fullmatch(windows[1]) and windows[1].endswith(b" 100.00%"),
                   f"{what}: reports {windows[1][-40:]!r}")
            # Each side unpacks what the other packed.
            for unpack, runner, packed, side in ((UNPACK_EXE, wine, linux[0], "zxmunpack.exe"),
                                                 (UNPACK, native, windows[0], "zxmunpack")):
                directory = os.path.join(work, "cross")
                shutil.rmtree(directory, ignore_errors=True)
                os.makedirs(directory)
                write(os.path.join(directory, "doc.zxm"), packed)
                result = runner(unpack, ["doc.zxm"], directory)
                expect(result.returncode == 0, f"{what}: {side} of the other's document")
                expect(read(os.path.join(directory, "doc.xml")) == content,
                       f"{what}: {side} unpacked the other's document differently")


def test_decimal_separator():
    """The reports use the user's decimal separator: wine takes the user's regional settings
    from the Linux locale's name."""
    with temp_dir() as work:
        content = random_bytes(400 * 1024, 8)
        write(os.path.join(work, "doc.xml"), content)
        linux = native(PACK, ["doc.xml"], work)
        os.remove(os.path.join(work, "doc.zxm"))
        german = wine(PACK_EXE, ["doc.xml"], work, env=dict(ENV, LC_ALL="de_DE.UTF-8"))
        expect(linux.stdout.count(b"%") > 2, f"too few reports: {linux.stdout!r}")
        expect(german.stdout == linux.stdout.replace(b".", b","),
               f"reports {german.stdout!r}, with a point {linux.stdout!r}")
        expect(german.returncode == 0, f"status {german.returncode}")


def test_output_names():
    """Backslashes and drive letters are path separators of the argument only: the output lands
    in the current directory. A forward slash stays in the name."""
    with temp_dir() as work:
        os.makedirs(os.path.join(work, "sub"))
        content = xml_like(3000, 6)
        here = windows_path(work)
        cases = [
            ("sub\\doc.xml", "sub/doc.xml", "doc.zxm"),
            (here + "\\sub\\Doc.XML", "sub/Doc.XML", "Doc.zxm"),
            (here[:2] + "drive.xml", "drive.xml", "drive.zxm"),  # Z:drive.xml
            (".\\sub\\report.old.xml", "sub/report.old.xml", "report.old.zxm"),
            ("sub/doc.xml", "sub/doc.xml", "sub/doc.zxm"),
        ]
        for argument, document, output in cases:
            write(os.path.join(work, document), content)
            before = set(files_under(work))
            result = wine(PACK_EXE, [argument], work)
            created = set(files_under(work)) - before
            expect(result.returncode == 0,
                   f"{argument}: status {result.returncode} {result.stdout!r}")
            expect(created == {output}, f"{argument}: created {sorted(created)}, expected {output}")
            if created == {output}:
                expect(zlib.decompress(read(os.path.join(work, output))[4:]) == content,
                       f"{argument}: {output} does not hold the document")
                os.remove(os.path.join(work, output))
            os.remove(os.path.join(work, document))


def files_under(directory):
    for top, _, files in os.walk(directory):
        for name in files:
            yield os.path.relpath(os.path.join(top, name), directory).replace(os.sep, "/")


def test_failures_after_the_output_was_created():
    """A run that fails after creating its output removes it, on the escape path too; the escape
    text names the failure, the module and the offset, and the status is 1."""
    with temp_dir() as work:
        content = random_bytes(1024 * 1024, 7)  # reports during the copy
        write(os.path.join(work, "doc.xml"), content)
        size_of_image = os.path.getsize(PACK_EXE)

        # Standard output cannot be written at all (a full device): the usage text fails, then the
        # failure line, and the escape path reports on standard error.
        for args in ([], ["doc.xml"]):
            with open("/dev/full", "wb") as full:
                result = wine(PACK_EXE, args, work, stdout=full)
            what = f"zxmpack.exe {args} > /dev/full"
            match = re.fullmatch(
                rb"Exception EInOutError in module zxmpack\.exe at ([0-9A-F]{8})\.\r\n"
                rb"I/O error 112\.\r\n\r\n", result.stderr)
            expect(match is not None, f"{what}: standard error {result.stderr!r}")
            expect(match is None or int(match.group(1), 16) < size_of_image,
                   f"{what}: the offset lies outside the image")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(sorted(os.listdir(work)) == ["doc.xml"], f"{what}: left {os.listdir(work)}")
            expect(read(os.path.join(work, "doc.xml")) == content, f"{what}: the document changed")

        # A pipe whose reader has gone: a full buffer of reports fails to be written; the failure
        # line, held, cannot be written either and comes as the escape text, and the output is
        # removed all the same.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = wine(PACK_EXE, ["doc.xml"], work, stdout=writer)
        finally:
            os.close(writer)
        expect(result.returncode == 1, f"closed pipe: status {result.returncode}")
        expect(CLOSED_PIPE_ESCAPE.fullmatch(result.stderr) is not None,
               f"closed pipe: standard error {result.stderr!r}")
        expect(sorted(os.listdir(work)) == ["doc.xml"], f"closed pipe: left {os.listdir(work)}")


# --- the files of a run, and interrupts -------------------------------------------------------

# Copies of the programs with faults of the system that wine does not make (system_faults.c),
# chosen by ZXM_FAULT.
PACK_FAULTS_EXE = zxmtest.program("PACK_FAULTS_EXE", RUNNER)
UNPACK_FAULTS_EXE = zxmtest.program("UNPACK_FAULTS_EXE", RUNNER)

HEADER = b"\0\0\0\0"
DOCUMENT = b"<doc>\n" + b"  <row>kept byte for byte</row>\n" * 300 + b"</doc>\n"
PACKED = HEADER + zlib.compress(DOCUMENT, 9)
EARLIER = b"an earlier file of the output's name"
# Incompressible: the packed output fills its first blocks long before the end, so a run that
# fails with its reports (at the sixteenth) has written 1 MiB of a 2 MiB document.
NOISE = random_bytes(2 * 1024 * 1024, 9)
WRITE_ERROR = failure_line("EWriteError", b"Stream write error")

# program, its faulty copy, its input's extension, its output's extension, a small input
PROGRAMS = [(PACK_EXE, PACK_FAULTS_EXE, ".xml", ".zxm", DOCUMENT),
            (UNPACK_EXE, UNPACK_FAULTS_EXE, ".zxm", ".xml", PACKED)]


def fresh_directory(work):
    return tempfile.mkdtemp(dir=work)


def with_fault(fault):
    return dict(ENV, ZXM_FAULT=fault)


def wine_redirected(exe, args, cwd, stream, file):
    """Runs `exe` under wine, as a Unix shell starts it, with `stream` ("stdout" or "stderr")
    going to the open `file`; the other stream is captured."""
    with tempfile.TemporaryFile() as captured:
        streams = {"stdout": captured, "stderr": captured, stream: file}
        status = subprocess.run([WINE, exe, *args], cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                                timeout=WINE_RUN, **streams).returncode
        captured.seek(0)
        text = WINE_NOTICE.sub(b"", captured.read())
    if stream == "stdout":
        return zxmtest.Result(status, b"", text)
    return zxmtest.Result(status, text, b"")


# What zxmpack.exe says on standard error when its failure line is lost with a pipe whose reader
# has gone (wine's ERROR_PIPE_NOT_CONNECTED).
CLOSED_PIPE_ESCAPE = re.compile(
    rb"Exception EInOutError in module zxmpack\.exe at [0-9A-F]{8}\.\r\nI/O error 233\.\r\n\r\n")


def with_closed_pipe(exe, args, cwd, env=ENV):
    """Runs `exe` with standard output a pipe whose reader has gone: the write of a full buffer
    of reports fails, and so does the failure line, which then comes as the escape text
    (CLOSED_PIPE_ESCAPE)."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return wine(exe, args, cwd, stdout=writer, env=env)
    finally:
        os.close(writer)


def test_standard_stream_redirected_into_a_file_of_the_run():
    """Refused as a file that another process holds: the failure line of a sharing violation,
    status 1, and an earlier content kept; a failure line written to standard output lands in
    the file after what it held."""
    with temp_dir() as work:
        sharing = system_text(32)
        for exe, _, source_ext, output_ext, content in PROGRAMS:
            for stream, mode, target, earlier in zxmtest.REDIRECTIONS:
                directory = fresh_directory(work)
                what = f"{os.path.basename(exe)}, {stream} ({mode}) into the {target}"
                source = os.path.join(directory, "s" + source_ext)
                output = os.path.join(directory, "s" + output_ext)
                write(source, content)
                if target == "output" and earlier:
                    write(output, EARLIER)
                path = source if target == "input" else output
                full = windows_path(path).encode()
                if target == "input":
                    line = open_error(full, sharing)
                else:
                    line = create_error(full, sharing)
                with open(path, mode) as redirected:
                    before = snapshot(directory)
                    result = wine_redirected(exe, ["s" + source_ext], directory, stream, redirected)
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expected = dict(before)
                if stream == "stdout":
                    expected[os.path.basename(path)] += line
                    expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
                else:
                    expect(result.stdout == line, f"{what}: printed {result.stdout!r}")
                expect_files(directory, expected, what)

# How a run fails after it has written part of its output, or all of it:
# (program, input, its content, what, how it is run, the end of what it prints).
FAILING_RUNS = [
    (PACK_EXE, "b.xml", NOISE, "a pipe whose reader has gone", with_closed_pipe, None),
    (UNPACK_FAULTS_EXE, "b.zxm", HEADER + zlib.compress(NOISE, 1), "a disk full after 256 KiB",
     lambda exe, args, cwd: wine(exe, args, cwd, env=with_fault("disk-full")), WRITE_ERROR),
    (PACK_FAULTS_EXE, "b.xml", DOCUMENT, "a close that fails",
     lambda exe, args, cwd: wine(exe, args, cwd, env=with_fault("close-fails")),
     b" 100.00%" + WRITE_ERROR),
    (UNPACK_FAULTS_EXE, "b.zxm", PACKED, "a close that fails",
     lambda exe, args, cwd: wine(exe, args, cwd, env=with_fault("close-fails")),
     b" 100.00%" + WRITE_ERROR),
]


def output_of(source):
    stem, extension = os.path.splitext(source)
    return stem + (".zxm" if extension == ".xml" else ".xml")


def test_failed_run_leaves_nothing_under_another_name():
    """The output a second name (a hard link) of another file: the failed run empties the file
    before it removes the output's name, so the other name keeps nothing half-made."""
    with temp_dir() as work:
        for exe, source, content, how, runner, printed in FAILING_RUNS:
            directory = fresh_directory(work)
            what = f"{os.path.basename(exe)}, {how}, the output a second name of other"
            output = output_of(source)
            other = "other" + os.path.splitext(output)[1]
            write(os.path.join(directory, source), content)
            write(os.path.join(directory, other), EARLIER)
            os.link(os.path.join(directory, other), os.path.join(directory, output))
            result = runner(exe, [source], directory)
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(printed is None or result.stdout.endswith(printed),
                   f"{what}: printed {result.stdout[-80:]!r}")
            if runner is with_closed_pipe:
                expect(CLOSED_PIPE_ESCAPE.fullmatch(result.stderr) is not None,
                       f"{what}: standard error {result.stderr!r}")
            else:
                expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
            after = snapshot(directory)
            expect(after == {source: content, other: b""},
                   f"{what}: left {sorted(after)}, {other} of {len(after.get(other, b''))} bytes")


@contextlib.contextmanager


def names_kept(directory):
    """While the block runs, nobody may add or remove a name in `directory`, while its files
    stay writable: made immutable for root (which permissions do not stop), read-only
    otherwise. Raises Skip where neither can be had."""
    if os.geteuid() == 0:
        made = subprocess.run(["chattr", "+i", directory], capture_output=True)
        if made.returncode != 0:
            raise Skip("cannot make a directory immutable (chattr +i): "
                       + made.stderr.decode(errors="replace").strip())
        undo = ["chattr", "-i", directory]
    else:
        os.chmod(directory, 0o555)
        undo = ["chmod", "755", directory]
    try:
        yield
    finally:
        subprocess.run(undo, check=True)


def test_failed_run_where_the_name_cannot_be_removed():
    """Wine accepts the deletion of an output whose directory will not let it go, and the
    removal fails unseen when the file is closed: the run has emptied the file first, so no
    half-made document is left."""
    with temp_dir() as work:
        directory = fresh_directory(work)
        write(os.path.join(directory, "b.xml"), NOISE)
        write(os.path.join(directory, "b.zxm"), EARLIER)
        with names_kept(directory):
            result = with_closed_pipe(PACK_EXE, ["b.xml"], directory)
            after = snapshot(directory)
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(CLOSED_PIPE_ESCAPE.fullmatch(result.stderr) is not None,
               f"standard error {result.stderr!r}")
        expect(after == {"b.xml": NOISE, "b.zxm": b""},
               f"left {sorted(after)}, b.zxm of {len(after.get('b.zxm', b''))} bytes")


def test_output_that_may_be_written_but_not_deleted():
    """A file that the system will not open for DELETE is replaced all the same; a failed run
    empties it, and says on standard error that it could not remove it."""
    with temp_dir() as work:
        denied = system_text(5)
        for _, exe, source_ext, output_ext, content in PROGRAMS:
            what = f"{os.path.basename(exe)}, an output that may not be deleted"
            directory = fresh_directory(work)
            source, output = "d" + source_ext, "d" + output_ext
            write(os.path.join(directory, source), content)
            write(os.path.join(directory, output), EARLIER)
            result = wine(exe, [source], directory, env=with_fault("deny-delete"))
            expect(result.returncode == 0, f"{what}: status {result.returncode}, {result.stdout!r}")
            expect(result.stdout.endswith(b" 100.00%") and REPORTS.fullmatch(result.stdout),
                   f"{what}: printed {result.stdout!r}")
            expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
            made = read(os.path.join(directory, output))
            expect(made == (HEADER + zlib.compress(DOCUMENT, 9) if output_ext == ".zxm"
                            else DOCUMENT), f"{what}: {output} holds {made[:40]!r}")

        # The run fails while the file is held, or after it was closed (removed by its name).
        for fault, content in (("disk-full", NOISE), ("close-fails", DOCUMENT)):
            what = f"zxmpack.exe, an output that may not be deleted, {fault}"
            directory = fresh_directory(work)
            write(os.path.join(directory, "d.xml"), content)
            write(os.path.join(directory, "d.zxm"), EARLIER)
            result = wine(PACK_FAULTS_EXE, ["d.xml"], directory,
                          env=with_fault("deny-delete," + fault))
            full = windows_path(os.path.join(directory, "d.zxm")).encode()
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stdout.endswith(WRITE_ERROR), f"{what}: printed {result.stdout[-80:]!r}")
            expect(result.stderr == b'Cannot remove file "' + full + b'". ' + denied + b"\r\n",
                   f"{what}: standard error {result.stderr!r}")
            expect(snapshot(directory) == {"d.xml": content, "d.zxm": b""}, f"{what}: files changed")


STATUS_CONTROL_C_EXIT = b"exit C000013A\r\n"


# Runs long enough that an event sent once the output holds 256 KiB finds them still writing:
# (program, its faulty copy, input, its content).
def long_runs():
    return [(PACK_EXE, PACK_FAULTS_EXE, "long.xml", random_bytes(32 << 20, 10)),
            (UNPACK_EXE, UNPACK_FAULTS_EXE, "long.zxm",
             HEADER + zlib.compress(random_bytes(48 << 20, 11), 1))]


def interrupted(event, exe, source, content, work, fault=None, second_name=False):
    """Runs `exe` on `source` in a console of win_helper's own (see win_helper.c) that sends
    `event` once the output holds 256 KiB (or with the fault `fault`, which calls the handler
    itself), and checks what the interrupt leaves: the output removed and a second name of it
    emptied, the input unchanged, nothing printed but reports written out before, and Windows'
    status for Ctrl-C. Returns the helper's report when the event could not be sent."""
    directory = fresh_directory(work)
    console = fresh_directory(work)
    output = output_of(source)
    what = (f"{os.path.basename(exe)}, {fault or event}"
            f"{', the output a second name of other' if second_name else ''}")
    write(os.path.join(directory, source), content)
    expected = {source: content}
    if second_name:
        write(os.path.join(directory, "other"), EARLIER)
        os.link(os.path.join(directory, "other"), os.path.join(directory, output))
        expected["other"] = b""
    out, err = os.path.join(console, "out"), os.path.join(console, "err")
    helper = zxmtest.run(WINE, [HELPER, "console", event, output, windows_path(out),
                                windows_path(err), windows_path(exe), source], directory,
                         env=ENV if fault is None else with_fault(fault), timeout=WINE_RUN)
    report = helper.stdout
    if report.startswith(b"cannot send"):
        return report
    printed = read(out)
    expect(helper.returncode is not None, f"{what}: still running after {WINE_RUN} s")
    expect(report == STATUS_CONTROL_C_EXIT, f"{what}: {report!r}")
    expect(len(printed) % 128 == 0 and REPORTS.fullmatch(printed),
           f"{what}: printed {printed[-80:]!r}")
    expect(read(err) == b"", f"{what}: standard error {read(err)!r}")
    after = snapshot(directory)
    expect(after == expected,
           f"{what}: left {sorted(after)}, {output} of {len(after.get(output, b''))} bytes")
    return None


def test_ctrl_c_removes_the_output():
    """Ctrl-C, as the console sends it to every process attached to it."""
    with temp_dir() as work:
        for exe, _, source, content in long_runs():
            for second_name in (False, True):
                interrupted("ctrl-c", exe, source, content, work, second_name=second_name)


def test_break_and_close_through_the_handler():
    """Ctrl-Break and the console closed, as the handler that the program registered receives
    them: on a thread of its own, while the run goes on writing."""
    with temp_dir() as work:
        for _, exe, source, content in long_runs():
            for fault in ("ctrl-break", "ctrl-close"):
                for second_name in (False, True):
                    interrupted("none", exe, source, content, work, fault, second_name)


def test_ctrl_c_while_a_write_to_a_file_blocks():
    """A write that stalls, as on a network share, and that only cancelling ends: Ctrl-C cancels
    it and still removes the output, and a second name of it keeps nothing. Wine cannot stall a
    write to a file: the write is made to block by the faulty copies."""
    with temp_dir() as work:
        for _, exe, source, content in long_runs():
            for second_name in (False, True):
                interrupted("ctrl-c", exe, source, content, work, "write-blocks", second_name)


def pipe_fill(fifo):
    """The bytes waiting to be read in the FIFO open as the descriptor `fifo`."""
    waiting = bytearray(4)
    fcntl.ioctl(fifo, termios.FIONREAD, waiting)
    return int.from_bytes(waiting, sys.byteorder)


def test_ctrl_c_while_nobody_reads_the_output():
    """The output a FIFO that nobody reads: its buffer fills and the write blocks for good. Ctrl-C
    ends the run at once, prints nothing, and leaves the FIFO alone."""
    with temp_dir() as work:
        for exe, _, source_ext, output_ext, _ in PROGRAMS:
            what = f"{os.path.basename(exe)}, the output a FIFO that nobody reads"
            directory, console = fresh_directory(work), fresh_directory(work)
            source, output = "f" + source_ext, "f" + output_ext
            content = NOISE if source_ext == ".xml" else HEADER + zlib.compress(NOISE, 1)
            write(os.path.join(directory, source), content)
            os.mkfifo(os.path.join(directory, output))
            # Open without reading: only to see the buffer fill.
            fifo = os.open(os.path.join(directory, output), os.O_RDONLY | os.O_NONBLOCK)
            # The helper sends Ctrl-C once the file it watches holds 256 KiB: that file is made
            # once the FIFO's buffer is full.
            watched, out, err = (os.path.join(console, name) for name in ("full", "out", "err"))
            helper = zxmtest.start(WINE, [HELPER, "console", "ctrl-c", windows_path(watched),
                                          windows_path(out), windows_path(err), windows_path(exe),
                                          source], directory)
            try:
                full = helper.wait_until(lambda: pipe_fill(fifo) >= 60000, WINE_RUN)
                expect(full, f"{what}: the FIFO's buffer did not fill")
                write(watched + ".new", bytes(256 * 1024))
                os.rename(watched + ".new", watched)
                sent = time.monotonic()
                result = helper.finish(timeout=15)
                took = time.monotonic() - sent
            finally:
                os.close(fifo)
            expect(result.returncode is not None, f"{what}: still running 15 s after Ctrl-C")
            expect(result.stdout == STATUS_CONTROL_C_EXIT, f"{what}: {result.stdout!r}")
            expect(took < 10, f"{what}: ended {took:.1f} s after Ctrl-C")
            printed = read(out)
            expect(len(printed) % 128 == 0 and REPORTS.fullmatch(printed),
                   f"{what}: printed {printed[-80:]!r}")
            expect(read(err) == b"", f"{what}: standard error {read(err)!r}")
            expect(snapshot(directory) == {source: content, output: ("fifo",)},
                   f"{what}: left {sorted(snapshot(directory))}")


def test_removal_reported_only_where_it_did_not_happen():
    """A failed run whose output cannot be emptied but is deleted says nothing on standard
    error: the file is gone. Whether it was still held or already closed."""
    with temp_dir() as work:
        for fault, content in (("disk-full", NOISE), ("close-fails", DOCUMENT)):
            what = f"zxmpack.exe, an output that cannot be emptied, {fault}"
            directory = fresh_directory(work)
            write(os.path.join(directory, "e.xml"), content)
            result = wine(PACK_FAULTS_EXE, ["e.xml"], directory,
                          env=with_fault("empty-fails," + fault))
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stdout.endswith(WRITE_ERROR), f"{what}: printed {result.stdout[-80:]!r}")
            expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
            expect(snapshot(directory) == {"e.xml": content}, f"{what}: left {snapshot(directory)}")


if __name__ == "__main__":
    zxmtest.main()
