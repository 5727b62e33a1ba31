"""zxmunpack on a disk that fills up while it writes the plain document: the write failure ends
stdout, status 1, no partial document is left and the packed document is unchanged. The real
full disk is a small tmpfs that the test mounts as root (skipped otherwise); /dev/full stands in
for it without root."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")


def document(size):
    """Some text, then zeros: it packs small enough to leave the small disk room to fill."""
    return zxmtest.xml_like(30_000, 1) + bytes(size - 30_000)


def test_disk_fills_while_writing():
    # (tmpfs size, plain document size, what stands in the output's place before the run)
    cases = [(64 * 1024, 1024 * 1024, None),
             (1024 * 1024, 3 * 1024 * 1024 + 5, None),
             (1024 * 1024, 3 * 1024 * 1024 + 5, b"<earlier/>" * 100)]
    with zxmtest.temp_dir() as work:
        for disk, size, earlier in cases:
            what = f"{size} bytes on a {disk // 1024} KiB disk" + (
                ", over an earlier document" if earlier else "")
            packed = b"\0\0\0\0" + zlib.compress(document(size), 9)
            with zxmtest.tmpfs(os.path.join(work, "disk"), disk) as mount:
                zxmtest.write(os.path.join(mount, "doc.zxm"), packed)
                if earlier is not None:
                    zxmtest.write(os.path.join(mount, "doc.xml"), earlier)
                result = zxmtest.run(UNPACK, ["doc.zxm"], cwd=mount)
                expect(result.stdout.endswith(b"%" + WRITE_ERROR),
                       f"{what}: stdout ends {result.stdout[-60:]!r}")
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                # The created output is removed, whatever stood there before it.
                expect(zxmtest.snapshot(mount) == {"doc.zxm": packed},
                       f"{what}: files left {sorted(zxmtest.snapshot(mount))}")
                # The space is free again: the removed file is really gone.
                stat = os.statvfs(mount)
                expect(stat.f_bavail * stat.f_frsize >= disk - 2 * len(packed) - 65536,
                       f"{what}: {stat.f_bavail * stat.f_frsize} bytes free")


def test_output_is_a_full_device():
    # The output's name leads to /dev/full, where every write fails with a full disk; no root
    # needed. The device is not the run's own file, so nothing is removed.
    if not os.path.exists("/dev/full"):
        raise zxmtest.Skip("no /dev/full")
    packed = b"\0\0\0\0" + zlib.compress(document(200_000), 9)
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.zxm"), packed)
        os.symlink("/dev/full", os.path.join(work, "doc.xml"))
        before = zxmtest.snapshot(work)
        result = zxmtest.run(UNPACK, ["doc.zxm"], cwd=work)
        expect(result.stdout.endswith(b"%" + WRITE_ERROR), f"stdout ends {result.stdout[-60:]!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(zxmtest.snapshot(work) == before, "files changed")


if __name__ == "__main__":
    zxmtest.main()
