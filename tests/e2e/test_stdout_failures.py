"""Standard output that cannot be written, for both programs: a full device (/dev/full, a
character device, so every statement is written at once), a closed standard output, and a pipe
whose reader has gone (text held in 128 bytes, so only the statement that fills them fails).
When the failure line cannot be printed either, the escape text goes to standard error."""

import os
import re
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import BLOCK, escape_text, expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
EMPTY_PACKED = bytes.fromhex("00000000 78DA0300 00000001")

_noise = zxmtest.random_bytes(1_000_000, 12)
SMALL_XML = b"<doc>" + b"text " * 2000 + b"</doc>"
XML_14_REPORTS = _noise[:950_000]  # 14 reports and the final one: 120 bytes, all held
XML_15_REPORTS = _noise  # 15 and the final one: the final report fills 128 bytes
_seven_blocks = zlib.compress(_noise[:420_000], 9)
ZXM_7_BLOCKS = b"\0\0\0\0" + _seven_blocks  # 7 + 7 reports and the final one
ZXM_7_BLOCKS_TAIL = ZXM_7_BLOCKS + b"tail"  # 8 + 7 and the final one: 128 bytes
ZXM_ONE_BLOCK = b"\0\0\0\0" + zlib.compress(SMALL_XML, 9)


def start(prog, args, cwd, how):
    """Runs the program with standard output `how`: "full" (/dev/full), "closed" (no
    descriptor 1 at all) or "gone pipe" (a pipe whose reading end is closed). Returns the
    status and what it wrote to standard error."""
    if how == "full":
        with open("/dev/full", "wb") as full:
            done = zxmtest.run(prog, args, cwd, stdout=full)
    elif how == "closed":
        done = zxmtest.run(prog, args, cwd, preexec_fn=lambda: os.close(1))
    else:
        reading, writing = os.pipe()
        os.close(reading)
        try:
            done = zxmtest.run(prog, args, cwd, stdout=writing)
        finally:
            os.close(writing)
    return done.returncode, done.stderr


# program, case, input (file name, content), or None for no argument (the usage text)
CASES = [
    (PACK, "usage text", None),
    (PACK, "only the final report", ("doc.xml", SMALL_XML)),
    (PACK, "14 reports, then the final one", ("doc.xml", XML_14_REPORTS)),
    (PACK, "15 reports, then the final one", ("doc.xml", XML_15_REPORTS)),
    (UNPACK, "usage text", None),
    (UNPACK, "only the final report (an empty document)", ("doc.zxm", EMPTY_PACKED)),
    (UNPACK, "one block", ("doc.zxm", ZXM_ONE_BLOCK)),
    (UNPACK, "7 blocks: 14 reports, then the final one", ("doc.zxm", ZXM_7_BLOCKS)),
    (UNPACK, "7 blocks and bytes after them: 15 reports, then the final one",
     ("doc.zxm", ZXM_7_BLOCKS_TAIL)),
]

# The message of the failed write, for a standard output that fails at every statement.
EXPECTED = {
    "full": "Disk full",
    "closed": "I/O error 105",
}


def plain_of(name, content):
    return zlib.decompress(content[4:]) if name.endswith(".zxm") else None


def statements(prog, content):
    """How many reports the run writes, the final one included."""
    if prog == PACK:
        return zxmtest.pack_report_count(content) + 1
    pass2, pass3, _ = zxmtest.unpack_report_positions(content)
    return len(pass2) + len(pass3) + 1


def check_fixtures():
    expect(statements(PACK, XML_14_REPORTS) == 15, "the 14-report document has changed")
    expect(statements(PACK, XML_15_REPORTS) == 16, "the 15-report document has changed")
    blocks = -(-len(_seven_blocks) // BLOCK)
    expect(blocks == 7, f"the seven-block document has {blocks} blocks")
    expect(statements(UNPACK, ZXM_7_BLOCKS) == 15, "the 7-block document has changed")
    expect(statements(UNPACK, ZXM_7_BLOCKS_TAIL) == 16, "the 7-block document has changed")


def expect_held_text_lost(what, prog, document, work, before, status, errors, message):
    """Checks a run whose held text could not be written, with `message` for the failed write:
    a run whose statements fill the 128 bytes fails, and the escape text tells why (status 1,
    no output left); a run whose statements stay below that succeeds, the text lost at exit
    without a word (the document is whole), and its output is removed here."""
    name, content = document
    if statements(prog, content) * 8 >= 128:
        expect(status == 1, f"{what}: status {status}")
        expect(escape_text(prog, message).fullmatch(errors) is not None,
               f"{what}: standard error {errors!r}")
        expect(zxmtest.snapshot(work) == before, f"{what}: files changed")
        return
    expect(errors == b"", f"{what}: standard error {errors!r}")
    expect(status == 0, f"{what}: status {status}")
    output = os.path.join(work, os.path.splitext(name)[0] + (".zxm" if prog == PACK else ".xml"))
    made = zxmtest.read(output) if os.path.exists(output) else None
    if prog == PACK:
        expect(made is not None and zlib.decompress(made[4:]) == content,
               f"{what}: the packed document is wrong")
    else:
        expect(made == plain_of(name, content), f"{what}: the document is wrong")
    os.unlink(output)


def test_unwritable_standard_output():
    """/dev/full and a closed standard output: the first statement fails (the usage text's first
    line, the first report or the final report), the failure line fails in turn, and the escape
    text names the failure; status 1, and no output is left."""
    with zxmtest.temp_dir() as work:
        for how, message in EXPECTED.items():
            for prog, case, document in CASES:
                what = f"{os.path.basename(prog)}, {case}, standard output {how}"
                args = []
                if document is not None:
                    zxmtest.write(os.path.join(work, document[0]), document[1])
                    args = [document[0]]
                before = zxmtest.snapshot(work)
                status, errors = start(prog, args, work, how)
                expect(status == 1, f"{what}: status {status}")
                expect(escape_text(prog, message).fullmatch(errors) is not None,
                       f"{what}: standard error {errors!r}")
                expect(zxmtest.snapshot(work) == before, f"{what}: files changed")
                if document is not None:
                    os.unlink(os.path.join(work, document[0]))


def test_pipe_whose_reader_has_gone():
    """The text is held in 128 bytes: a run whose reports stay below that ends as if nothing had
    happened (the text is lost at exit without a word: the document is whole), and the
    statement that fills them fails with the pipe's error, after which the run fails, its
    failure line lost in the same pipe: status 1, the escape text on standard error, no output
    left."""
    check_fixtures()
    with zxmtest.temp_dir() as work:
        for prog, case, document in CASES:
            what = f"{os.path.basename(prog)}, {case}"
            args = []
            if document is not None:
                zxmtest.write(os.path.join(work, document[0]), document[1])
                args = [document[0]]
            before = zxmtest.snapshot(work)
            status, errors = start(prog, args, work, "gone pipe")
            if document is None:
                expect(errors == b"", f"{what}: standard error {errors!r}")
                expect(status == 2, f"{what}: status {status}")
                expect(zxmtest.snapshot(work) == before, f"{what}: files changed")
                continue
            expect_held_text_lost(what, prog, document, work, before, status, errors,
                                  "I/O error 32")
            os.unlink(os.path.join(work, document[0]))


def test_standard_output_on_a_full_file_system():
    """Standard output redirected into a file on a file system that is full: the text is held
    in 128 bytes, as for a pipe. A run whose reports stay below that succeeds, its text lost at
    exit without a word (the document is whole, and that is what status 0 says); a run whose
    reports fill them fails with "Disk full", and its failure line, which cannot be written
    either, comes as the escape text on standard error: status 1, no output left. Needs root to
    mount a small tmpfs; skipped where that is not permitted."""
    check_fixtures()
    with zxmtest.temp_dir() as work, zxmtest.temp_dir() as place:
        with zxmtest.tmpfs(os.path.join(place, "disk"), 64 * 1024) as disk:
            filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(filler, bytes(4096)) > 0:
                    pass
            except OSError:
                pass  # full
            finally:
                os.close(filler)
            for prog, case, document in CASES:
                if document is None:
                    continue
                name, content = document
                what = f"{os.path.basename(prog)}, {case}"
                zxmtest.write(os.path.join(work, name), content)
                before = zxmtest.snapshot(work)
                shown = os.path.join(disk, "shown")
                with open(shown, "wb") as redirected:
                    result = zxmtest.run(prog, [name], work, stdout=redirected)
                expect(zxmtest.read(shown) == b"", f"{what}: shown {zxmtest.read(shown)!r}")
                os.unlink(shown)
                expect_held_text_lost(what, prog, document, work, before, result.returncode,
                                      result.stderr, "Disk full")
                os.unlink(os.path.join(work, name))


WRITE_CALL = re.compile(r'^write\(1, "((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?, (\d+)\) = (.*)$', re.M)


def traced_writes(prog, args, cwd):
    """Runs the program with standard output a pipe whose reader has gone, under strace, and
    returns its writes to standard output: (bytes, result) each."""
    if shutil.which("strace") is None:
        raise zxmtest.Skip("strace is not installed")
    with zxmtest.temp_dir() as trace_dir:
        trace = os.path.join(trace_dir, "trace")
        command = ["strace", "-o", trace, "-e", "trace=write", "-e", "signal=none", "-xx",
                   "-s", "4096"]
        # LeakSanitizer cannot work under ptrace; a sanitizer build looks for leaks elsewhere.
        asan = ":".join(filter(None, [zxmtest.ENV.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        reading, writing = os.pipe()
        os.close(reading)
        try:
            done = zxmtest.run(prog, args, cwd, env=dict(zxmtest.ENV, ASAN_OPTIONS=asan),
                               prefix=command, stdout=writing)
        finally:
            os.close(writing)
        if not os.path.exists(trace) or b"strace:" in done.stderr:
            raise zxmtest.Skip("strace cannot trace here: " + done.stderr.decode(errors="replace"))
        text = zxmtest.read(trace).decode()
    return done.returncode, [(bytes.fromhex(m.group(1).replace("\\x", "")), m.group(3))
                             for m in WRITE_CALL.finditer(text)]


def test_what_the_gone_pipe_was_given():
    """Under strace: the statement that fills the 128 bytes writes them and gets EPIPE, which
    becomes "I/O error 32"; the failure line, held, is written at exit into the same pipe."""
    epipe = "-1 EPIPE (Broken pipe)"
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.xml"), XML_15_REPORTS)
        zxmtest.write(os.path.join(work, "packed.zxm"), ZXM_7_BLOCKS_TAIL)
        cases = [(PACK, "doc.xml", "doc.zxm", zxmtest.pack_reports(XML_15_REPORTS)),
                 (UNPACK, "packed.zxm", "packed.xml", zxmtest.unpack_reports(ZXM_7_BLOCKS_TAIL))]
        for prog, argument, output, reports in cases:
            what = os.path.basename(prog)
            status, writes = traced_writes(prog, [argument], work)
            expect(status == 1, f"{what}: status {status}")
            expect([result for _, result in writes] == [epipe, epipe],
                   f"{what}: writes {writes!r}")
            if len(writes) == 2:
                held = "".join(reports).encode()
                expect(writes[0][0] == held, f"{what}: wrote {writes[0][0]!r}")
                expect(writes[1][0] == zxmtest.failure_line("EInOutError", "I/O error 32"),
                       f"{what}: the failure line was {writes[1][0]!r}")
            expect(not os.path.exists(os.path.join(work, output)), f"{what}: output left")


if __name__ == "__main__":
    zxmtest.main()
