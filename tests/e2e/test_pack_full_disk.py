"""zxmpack on a disk that fills up, for real: a small tmpfs mounted for the test (root only).

The document lives outside the tmpfs and is named through a short symbolic link inside it, so
that the packed document is the only thing that takes space there. A tmpfs counts whole pages.
"""

import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
BLOCK = 65536
PAGE = os.sysconf("SC_PAGE_SIZE")
REPORT = re.compile(rb" [ \d]{3}\.\d\d%")
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")


def reports(stdout):
    return REPORT.findall(stdout)


def pages(size):
    return -(-size // PAGE)


def pack_on_disk(work, content, disk_size):
    """Packs `content` with the current directory on a fresh tmpfs of `disk_size` bytes."""
    document = os.path.join(work, "doc.xml")
    zxmtest.write(document, content)
    disk = os.path.join(work, "disk")
    with zxmtest.tmpfs(disk, disk_size):
        os.symlink("../doc.xml", os.path.join(disk, "doc.xml"))
        result = zxmtest.run(PACK, ["doc.xml"], cwd=disk)
        left = sorted(os.listdir(disk))
        packed = zxmtest.read(os.path.join(disk, "doc.zxm")) if "doc.zxm" in left else None
    os.rmdir(disk)
    expect(zxmtest.read(document) == content, "the input is unchanged")
    expect(result.stderr == b"", f"standard error {result.stderr!r}")
    return result, left, packed


def reference_run(work, content):
    """The same document packed with room to spare: its reports and its packed size."""
    result, left, packed = pack_on_disk(work, content, 64 * 2**20)
    if result.returncode != 0 or packed is None:
        raise AssertionError(f"packing with room to spare failed: {result}")
    return result.stdout, len(packed)


def test_disk_fills_during_copy():
    content = random.Random(1).randbytes(4 * 2**20)  # does not shrink: 4 MiB of output
    disk_size = 16 * BLOCK
    with zxmtest.temp_dir() as work:
        full_reports, _ = reference_run(work, content)
        result, left, _ = pack_on_disk(work, content, disk_size)
        # The header and 15 blocks fit; the 16th does not. Each block written was reported, the
        # final report never came, and the failure line follows the last report directly.
        fitting = (pages(disk_size) * PAGE - 4) // BLOCK
        expected = b"".join(reports(full_reports)[:fitting]) + WRITE_ERROR
        expect(result.stdout == expected, f"printed {result.stdout!r}, expected {expected!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(left == ["doc.xml"], f"left on the disk: {left}")


def test_disk_fills_while_finishing():
    # Random bytes, so that zlib still holds a good part of the stream when the copy ends: the
    # blocks of the copy fit, and the final write of the finished stream does not.
    rng = random.Random(2)
    with zxmtest.temp_dir() as work:
        for size in [1_000_000, 1_010_000, 1_020_000, 1_030_000]:
            content = rng.randbytes(size)
            full_reports, packed_size = reference_run(work, content)
            blocks = len(reports(full_reports)) - 1  # the last one is the final report
            during_copy = 4 + blocks * BLOCK
            disk_size = pages(during_copy) * PAGE
            # Finishing must need more than the disk's room, and one write at most.
            if disk_size < packed_size <= during_copy + BLOCK:
                break
        else:
            raise AssertionError("no document size puts the full disk into the finishing")
        result, left, _ = pack_on_disk(work, content, disk_size)
        # All reports up to and including the final one, then the failure line on the same row.
        expected = full_reports + WRITE_ERROR
        expect(full_reports.endswith(b" 100.00%"), f"reference run printed {full_reports!r}")
        expect(result.stdout == expected, f"printed {result.stdout!r}, expected {expected!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(left == ["doc.xml"], f"left on the disk: {left}")


if __name__ == "__main__":
    zxmtest.main()
