"""Both programs keep files safe whatever the file system and the shell do around them: an output
name that is a dangling symbolic link, an output that leads to the input on a file system whose
locks never conflict, standard output or standard error redirected into one of the run's files,
a file-size limit, an output with a second name, and a current directory that was removed.

Each case checks the exact bytes printed, the status and every file afterwards.
"""

import os
import resource
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import create_error, escape_text, expect, expect_files, open_error  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
IN_USE = "The file is in use by another process"
HEADER = b"\0\0\0\0"

DOCUMENT = b"<doc>\n" + b"  <row>kept byte for byte</row>\n" * 300 + b"</doc>\n"
PACKED = HEADER + zlib.compress(DOCUMENT, 9)
EARLIER = b"an earlier file of the output's name"
# Incompressible, so that the packed output passes the file-size limit (and fills its first
# block) long before the end.
NOISE = zxmtest.random_bytes(3 * 1024 * 1024, 7)
BIG_PACKED = HEADER + zlib.compress(zxmtest.xml_like(4 * 1024 * 1024, 7), 9)
SIZE_LIMIT = 100 * 1024
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")

# program, its input's extension, its output's extension, a small input
PROGRAMS = [(PACK, ".xml", ".zxm", DOCUMENT), (UNPACK, ".zxm", ".xml", PACKED)]


def name_of(prog):
    return os.path.basename(prog)


def launch(prog, args, cwd, timeout=120, **options):
    """zxmtest.run with a bound on the run: a program that hangs is killed (status None)."""
    return zxmtest.run(prog, args, cwd, timeout=timeout, **options)


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (SIZE_LIMIT, SIZE_LIMIT))


def test_dangling_symbolic_link_as_output():
    """A link to a file that does not exist yet: the file is made where the link leads and the
    link stays; a link into a missing directory: refused. Neither may hang."""
    for prog, source_ext, output_ext, content in PROGRAMS:
        with zxmtest.temp_dir() as work:
            what = f"{name_of(prog)}, a link to nowhere{output_ext}"
            zxmtest.write(os.path.join(work, "a" + source_ext), content)
            os.symlink("nowhere" + output_ext, os.path.join(work, "a" + output_ext))
            before = zxmtest.snapshot(work)
            result = launch(prog, ["a" + source_ext], work, timeout=30)
            expect(result.returncode == 0, f"{what}: status {result.returncode}")
            reports = zxmtest.pack_reports if prog == PACK else zxmtest.unpack_reports
            expect(result.stdout == "".join(reports(content)).encode(),
                   f"{what}: stdout {result.stdout!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            made = zxmtest.snapshot(work).get("nowhere" + output_ext)
            if prog == PACK:
                expect(isinstance(made, bytes) and made[:4] == HEADER
                       and zlib.decompress(made[4:]) == DOCUMENT, f"{what}: packed {made!r:.60}")
            else:
                expect(made == DOCUMENT, f"{what}: unpacked {made!r:.60}")
            # The link itself is still the same link.
            expect_files(work, dict(before, **{"nowhere" + output_ext: made}), what)

        with zxmtest.temp_dir() as work:
            what = f"{name_of(prog)}, a link into a missing directory"
            zxmtest.write(os.path.join(work, "b" + source_ext), content)
            os.symlink("nodir/x" + output_ext, os.path.join(work, "b" + output_ext))
            before = zxmtest.snapshot(work)
            result = launch(prog, ["b" + source_ext], work, timeout=30)
            line = create_error(f"{work}/b{output_ext}", "No such file or directory")
            expect(result.stdout == line, f"{what}: stdout {result.stdout!r}")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect_files(work, before, what)


def expect_output_to_input_refused(env, label):
    for prog, source_ext, output_ext, content in PROGRAMS:
        for kind, make_link in [("symbolic", os.symlink), ("hard", os.link)]:
            with zxmtest.temp_dir() as work:
                what = f"{name_of(prog)}, {label}, the output a {kind} link to the input"
                source = os.path.join(work, "doc" + source_ext)
                zxmtest.write(source, content)
                output = os.path.join(work, "doc" + output_ext)
                make_link("doc" + source_ext if kind == "symbolic" else source, output)
                before = zxmtest.snapshot(work)
                result = launch(prog, ["doc" + source_ext], work, env=env)
                expect(result.stdout == create_error(output, IN_USE),
                       f"{what}: stdout {result.stdout!r}")
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                expect_files(work, before, what)


def test_output_leading_to_input():
    expect_output_to_input_refused(zxmtest.ENV, "with locks")


def test_output_leading_to_input_without_locks():
    """The same on a file system whose locks never conflict: the programs must see for
    themselves that the output is the file they already hold."""
    env = zxmtest.preloaded("FLOCK_NOOP")

    # The shim works: an output that another process holds locked, either way, is no longer
    # refused.
    for how in ["flock", "write"]:
        with zxmtest.temp_dir() as work:
            zxmtest.write(os.path.join(work, "doc.xml"), DOCUMENT)
            zxmtest.write(os.path.join(work, "doc.zxm"), EARLIER)
            with zxmtest.locked(os.path.join(work, "doc.zxm"), how):
                result = launch(PACK, ["doc.xml"], work, env=env)
            if not expect(result.returncode == 0,
                          f"the shim does not take effect on {how}: {result!r:.200}"):
                return
    expect_output_to_input_refused(env, "without locks")


def test_standard_stream_redirected_into_a_file_of_the_run():
    for prog, source_ext, output_ext, content in PROGRAMS:
        for stream, mode, target, earlier in zxmtest.REDIRECTIONS:
            with zxmtest.temp_dir() as work:
                what = f"{name_of(prog)}, {stream} ({mode}) into the {target}"
                source = os.path.join(work, "s" + source_ext)
                output = os.path.join(work, "s" + output_ext)
                zxmtest.write(source, content)
                if target == "output" and earlier:
                    zxmtest.write(output, EARLIER)
                path = source if target == "input" else output
                if target == "input":
                    line = open_error(source, IN_USE)
                else:
                    line = create_error(output, IN_USE)
                with open(path, mode) as redirected:
                    before = zxmtest.snapshot(work)
                    kept = before[os.path.basename(path)]
                    result = launch(prog, ["s" + source_ext], work,
                                    **{stream: redirected})
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                if stream == "stdout":
                    # The failure line lands in the file after what it held.
                    expected = dict(before, **{os.path.basename(path): kept + line})
                    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                else:
                    expected = before
                    expect(result.stdout == line, f"{what}: stdout {result.stdout!r}")
                expect_files(work, expected, what)


def test_standard_stream_redirected_into_the_output_fifo():
    """A FIFO as the output that standard output or standard error already writes to
    (`mkfifo s.zxm; cat s.zxm & zxmpack s.xml > s.zxm`) is in use, as a regular file is: its
    reader would get the console's text mixed into the document. The failure line goes where
    standard output goes, and the FIFO's reader gets that alone."""
    for prog, source_ext, output_ext, content in PROGRAMS:
        for stream in ["stdout", "stderr"]:
            with zxmtest.temp_dir() as work:
                what = f"{name_of(prog)}, {stream} into the FIFO that is the output"
                output = os.path.join(work, "s" + output_ext)
                zxmtest.write(os.path.join(work, "s" + source_ext), content)
                os.mkfifo(output)
                before = zxmtest.snapshot(work)
                line = create_error(output, IN_USE)
                reader = os.open(output, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    with open(output, "wb") as redirected:
                        result = launch(prog, ["s" + source_ext], work, timeout=30,
                                        **{stream: redirected})
                    got = os.read(reader, 1 << 20)
                finally:
                    os.close(reader)
                printed = (got, result.stdout) if stream == "stdout" else (result.stdout, got)
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(printed == (line, b"") and result.stderr == b"",
                       f"{what}: printed {printed!r:.200}, stderr {result.stderr!r:.100}")
                expect_files(work, before, what)


# program, input, its content, every report of a whole run: the reports are worked out
# without the programs (zxmtest's replay of the packing and of the unpacking's blocks).
LARGE_RUNS = [(PACK, "big.xml", NOISE, zxmtest.pack_reports),
              (UNPACK, "big.zxm", BIG_PACKED, zxmtest.unpack_reports)]


def test_file_size_limit():
    """A write beyond the limit fails like any other write: the failure line after the reports
    made so far, status 1, and no output left (not a death by signal with half a document)."""
    for prog, source, content, reports in LARGE_RUNS:
        with zxmtest.temp_dir() as work:
            what = f"{name_of(prog)}, a file-size limit of {SIZE_LIMIT} bytes"
            zxmtest.write(os.path.join(work, source), content)
            before = zxmtest.snapshot(work)
            whole = launch(prog, [source], work)
            expect(whole.returncode == 0, f"{what}: the run without a limit: {whole!r:.200}")
            expect(whole.stdout == "".join(reports(content)).encode(),
                   f"{what}: the run without a limit showed {whole.stdout[-120:]!r}")
            # Its output goes again before the limited run.
            for name in set(os.listdir(work)) - set(before):
                os.remove(os.path.join(work, name))

            # Only the reports made before the write that passes the limit, then the failure.
            limited = "".join(reports(content, SIZE_LIMIT)).encode() + WRITE_ERROR
            result = launch(prog, [source], work, preexec_fn=limit_file_size)
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stdout == limited,
                   f"{what}: stdout {result.stdout[-120:]!r}, expected {limited[-120:]!r}")
            expect(len(limited) - len(WRITE_ERROR) < len(whole.stdout) - 8,
                   f"{what}: the limit does not stop the run before its final report")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect_files(work, before, what)

            # The output name a link to a file that does not exist yet: the file the run made
            # where the link leads goes again, and the link stays.
            what += ", the output a link to nowhere"
            output = os.path.splitext(source)[0] + (".zxm" if prog == PACK else ".xml")
            os.symlink("nowhere", os.path.join(work, output))
            before = zxmtest.snapshot(work)
            result = launch(prog, [source], work, preexec_fn=limit_file_size)
            expect(result.returncode == 1 and result.stdout == limited,
                   f"{what}: status {result.returncode}, stdout {result.stdout[-120:]!r}")
            expect_files(work, before, what)


# program, input, its content, how the run fails after it has written part of its output.
# zxmunpack makes its first report before it writes anything, so a standard output that fails
# leaves nothing to find; the file-size limit stops it in the middle.
FAILING_RUNS = [
    (PACK, "b.xml", NOISE[:1_000_000], "stdout /dev/full"),
    (PACK, "b.xml", NOISE, "file-size limit"),
    (UNPACK, "b.zxm", BIG_PACKED, "file-size limit"),
]


def test_removed_output_leaves_nothing_under_another_name():
    if not os.path.exists("/dev/full"):
        raise zxmtest.Skip("/dev/full is missing")
    for prog, source, content, how in FAILING_RUNS:
        with zxmtest.temp_dir() as work:
            what = f"{name_of(prog)}, {how}, the output a second name of other"
            output_ext = ".zxm" if prog == PACK else ".xml"
            other = os.path.join(work, "other" + output_ext)
            zxmtest.write(os.path.join(work, source), content)
            zxmtest.write(other, EARLIER)
            os.link(other, os.path.join(work, "b" + output_ext))
            before = zxmtest.snapshot(work)
            if how == "file-size limit":
                result = launch(prog, [source], work, preexec_fn=limit_file_size)
                expect(result.stdout.endswith(WRITE_ERROR), f"{what}: stdout {result.stdout!r}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            else:
                with open("/dev/full", "wb") as full:
                    result = launch(prog, [source], work, stdout=full)
                expect(escape_text(prog, "Disk full").fullmatch(result.stderr) is not None,
                       f"{what}: stderr {result.stderr!r}")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expected = dict(before, **{"other" + output_ext: b""})
            del expected["b" + output_ext]
            expect_files(work, expected, what)


def test_current_directory_removed():
    """Without a current directory the failure line names the input as it was given."""
    for prog, source_ext, _, _ in PROGRAMS:
        with zxmtest.temp_dir() as work:
            gone = os.path.join(work, "g")
            os.mkdir(gone)

            def enter_and_remove():
                os.chdir(gone)
                os.rmdir(gone)

            what = f"{name_of(prog)}, a removed current directory"
            result = launch(prog, ["a" + source_ext], work, preexec_fn=enter_and_remove)
            line = open_error("a" + source_ext, "No such file or directory")
            expect(result.stdout == line, f"{what}: stdout {result.stdout!r}")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect_files(work, {}, what)


if __name__ == "__main__":
    zxmtest.main()
