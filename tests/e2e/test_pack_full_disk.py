"""zxmpack on a disk that fills up, for real: a small tmpfs mounted for the test (root only).

The document lives outside the tmpfs and is named through a short symbolic link inside it, so
that the packed document is the only thing that takes space there. A tmpfs counts whole pages.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
BLOCK = zxmtest.BLOCK
HEADER = b"\0\0\0\0"
PAGE = os.sysconf("SC_PAGE_SIZE")
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")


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


def expect_packed_with_room(work, content, reports):
    """With room to spare the same document packs into what zlib makes of it, with `reports`:
    the failing runs differ from it only by the full disk."""
    result, left, packed = pack_on_disk(work, content, 64 * 2**20)
    expect(result.returncode == 0, f"with room to spare: status {result.returncode}")
    expect(result.stdout == reports, f"with room to spare: printed {result.stdout!r}")
    expect(packed == HEADER + zlib.compress(content, 9), "with room to spare: packed wrongly")


def test_disk_fills_during_copy():
    content = zxmtest.random_bytes(4 * 2**20, 1)  # does not shrink: 4 MiB of output
    disk_size = 16 * BLOCK
    with zxmtest.temp_dir() as work:
        expect_packed_with_room(work, content, "".join(zxmtest.pack_reports(content)).encode())
        result, left, _ = pack_on_disk(work, content, disk_size)
        # The header and 15 blocks fit; the 16th does not. Each block written was reported, the
        # final report never came, and the failure line follows the last report directly.
        fitting = zxmtest.pack_reports(content, pages(disk_size) * PAGE)
        expect(len(fitting) == 15, f"{len(fitting)} reports before the disk is full")
        expected = "".join(fitting).encode() + WRITE_ERROR
        expect(result.stdout == expected, f"printed {result.stdout!r}, expected {expected!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(left == ["doc.xml"], f"left on the disk: {left}")


def test_disk_fills_while_finishing():
    # Random bytes, so that zlib still holds a good part of the stream when the copy ends: the
    # blocks of the copy fit, and the final write of the finished stream does not. zlib at the
    # packer's settings tells how long the stream is and how many blocks fill during the copy.
    for size in [1_000_000, 1_010_000, 1_020_000, 1_030_000]:
        content = zxmtest.random_bytes(size, 2)
        packed_size = 4 + len(zlib.compress(content, 9))
        during_copy = 4 + zxmtest.pack_report_count(content) * BLOCK
        disk_size = pages(during_copy) * PAGE
        # Finishing must need more than the disk's room, and one write at most.
        if disk_size < packed_size <= during_copy + BLOCK:
            break
    else:
        raise AssertionError("no document size puts the full disk into the finishing")
    full_reports = "".join(zxmtest.pack_reports(content)).encode()
    with zxmtest.temp_dir() as work:
        expect_packed_with_room(work, content, full_reports)
        result, left, _ = pack_on_disk(work, content, disk_size)
        # All reports up to and including the final one, then the failure line on the same row.
        expected = full_reports + WRITE_ERROR
        expect(full_reports.endswith(b" 100.00%"), f"worked out {full_reports!r}")
        expect(result.stdout == expected, f"printed {result.stdout!r}, expected {expected!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(left == ["doc.xml"], f"left on the disk: {left}")


if __name__ == "__main__":
    zxmtest.main()
