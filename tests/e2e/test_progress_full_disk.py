"""A failure after reports: the output's disk fills while zxmpack writes a block, or while
zxmunpack writes the document in its third pass. The failure line follows the last report's
percent sign on the same row (on a terminal and redirected alike), and no partial output is
left. Needs root to mount a small tmpfs; skipped (77) where that is not permitted."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import BLOCK, CHUNK, expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
ROOM = 256 * 1024  # bytes of file data the small disk holds
WRITE_FAILURE = zxmtest.failure_line("EWriteError", "Stream write error")

PLAIN = zxmtest.random_bytes(1_000_000, 3)
PACKED = b"\0\0\0\0" + zlib.compress(PLAIN, 9)


def pack_reports():
    """zxmpack reports after each block written: the header and three blocks fit, the fourth
    does not."""
    positions = zxmtest.pack_report_positions(PLAIN)
    if positions is None:
        raise zxmtest.Skip("zlib cannot be replayed here")
    written = (ROOM - 4) // BLOCK
    expect(len(positions) > written, "the document is too small to fill the disk")
    return [zxmtest.percent_report(p, len(PLAIN)) for p in positions[:written]]


def unpack_reports():
    """All reports of pass 2, then those of pass 3 made before the chunk that does not fit: a
    block is read while the copy still wants plain bytes, and the copy has asked for the
    failing chunk's bytes when its write fails."""
    pass2, pass3, total = zxmtest.unpack_report_positions(PACKED)
    asked = (ROOM // CHUNK + 1) * CHUNK
    expect(asked < total, "the document is too small to fill the disk")
    return [zxmtest.percent_report(p, total) for p in pass2 + [p for p in pass3 if p < asked]]


def test_failure_line_after_the_last_report():
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.xml"), PLAIN)
        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)
        cases = [("zxmpack", PACK, "doc.xml", "doc.zxm", pack_reports()),
                 ("zxmunpack", UNPACK, "doc.zxm", "doc.xml", unpack_reports())]
        with zxmtest.tmpfs(os.path.join(work, "small"), ROOM) as disk:
            for name, prog, document, output, reports in cases:
                # The output is made beside the document's name: the name on the small disk
                # leads to the document outside it.
                os.symlink(os.path.join(work, document), os.path.join(disk, document))
                for how, runner, separator in (("a terminal", zxmtest.run_on_terminal, "\r"),
                                               ("a file", zxmtest.run, "")):
                    result = runner(prog, [document], disk)
                    what = f"{name} on {how}"
                    want = "".join(separator + text for text in reports).encode() + WRITE_FAILURE
                    expect(reports != [], f"{what}: the case makes no report before the failure")
                    expect(result.stdout == want, f"{what}: shows {result.stdout!r}, "
                                                  f"expected {want!r}")
                    expect(result.returncode == 1, f"{what}: status {result.returncode}")
                    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                    expect(sorted(os.listdir(disk)) == [document],
                           f"{what}: left {sorted(os.listdir(disk))}")
                os.unlink(os.path.join(disk, document))
        expect(zxmtest.read(os.path.join(work, "doc.xml")) == PLAIN, "the plain document changed")
        expect(zxmtest.read(os.path.join(work, "doc.zxm")) == PACKED,
               "the packed document changed")


if __name__ == "__main__":
    zxmtest.main()
