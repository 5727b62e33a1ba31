"""The progress line on a terminal (a pseudo-terminal): every report of zxmpack and zxmunpack is
preceded by a carriage return, so it overwrites the one before; the row ends with the final
report and no line end."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
EMPTY_PACKED = bytes.fromhex("00000000 78DA0300 00000001")


def on_terminal(reports):
    """The bytes a terminal receives for these report texts."""
    return "".join("\r" + text for text in reports).encode()


def check(result, want, what):
    expect(result.stdout == want, f"{what}: the terminal got {result.stdout!r}, expected {want!r}")
    expect(result.returncode == 0, f"{what}: status {result.returncode}")
    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")


def test_packer():
    with zxmtest.temp_dir() as work:
        for name, document in (("empty document", b""),
                               ("small document", b"<a>" + b"x" * 5000 + b"</a>"),
                               ("1 MB of random bytes", zxmtest.random_bytes(1_000_000, 1))):
            zxmtest.write(os.path.join(work, "doc.xml"), document)
            reports = zxmtest.pack_reports(document)
            expect(len(reports) == zxmtest.pack_report_count(document) + 1,
                   f"{name}: {len(reports)} reports worked out")
            result = zxmtest.run_on_terminal(PACK, ["doc.xml"], work)
            check(result, on_terminal(reports), f"zxmpack, {name}")
            expect(zlib.decompress(zxmtest.read(os.path.join(work, "doc.zxm"))[4:]) == document,
                   f"zxmpack, {name}: packed wrongly")


def test_unpacker():
    plain = zxmtest.random_bytes(400_000, 2)
    packed = b"\0\0\0\0" + zlib.compress(plain, 9)
    with zxmtest.temp_dir() as work:
        for name, document, content in (
                ("packed empty document", EMPTY_PACKED, b""),
                ("packed empty document, bytes after it", EMPTY_PACKED + b"\0\0", b""),
                ("seven blocks", packed, plain),
                ("seven blocks, bytes after them", packed + b"tail", plain)):
            zxmtest.write(os.path.join(work, "doc.zxm"), document)
            reports = zxmtest.unpack_reports(document)
            result = zxmtest.run_on_terminal(UNPACK, ["doc.zxm"], work)
            check(result, on_terminal(reports), f"zxmunpack, {name}")
            expect(zxmtest.read(os.path.join(work, "doc.xml")) == content,
                   f"zxmunpack, {name}: the document did not come back")


def test_failure_before_any_report():
    """Nothing moves the cursor before the first report: a failure line printed before it is
    all the terminal gets, where the cursor stood."""
    with zxmtest.temp_dir() as work:
        for prog, argument in ((PACK, "missing.xml"), (UNPACK, "missing.zxm")):
            result = zxmtest.run_on_terminal(prog, [argument], work)
            want = zxmtest.failure_line(
                "EFOpenError",
                f'Cannot open file "{os.path.join(work, argument)}". No such file or directory')
            what = os.path.basename(prog)
            expect(result.stdout == want, f"{what}: the terminal got {result.stdout!r}")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")


if __name__ == "__main__":
    zxmtest.main()
