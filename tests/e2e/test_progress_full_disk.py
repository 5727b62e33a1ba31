"""A failure after reports: the output's disk fills while zxmpack writes a block, or while
zxmunpack writes the document in its third pass. The failure line follows the last report's
percent sign on the same row (on a terminal and redirected alike), and no partial output is
left. Needs root to mount a small tmpfs; skipped (77) where that is not permitted."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
ROOM = 256 * 1024  # bytes of file data the small disk holds
WRITE_FAILURE = zxmtest.failure_line("EWriteError", "Stream write error")

PLAIN = zxmtest.random_bytes(1_000_000, 3)
PACKED = b"\0\0\0\0" + zlib.compress(PLAIN, 9)


def test_failure_line_after_the_last_report():
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.xml"), PLAIN)
        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)
        # Only the header and three blocks of zxmpack's output fit; zxmunpack's document does
        # not fit either.
        cases = [("zxmpack", PACK, "doc.xml", "doc.zxm", zxmtest.pack_reports(PLAIN, ROOM)),
                 ("zxmunpack", UNPACK, "doc.zxm", "doc.xml", zxmtest.unpack_reports(PACKED, ROOM))]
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
