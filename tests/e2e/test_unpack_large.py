"""A plain document larger than 4 GiB comes back whole and exact through zxmpack and zxmunpack:
nothing in the unpacking road may count the document's bytes in 32 bits. Mostly zeros with some
text at both ends; the input is a sparse file and both documents are compared by hashing them in
chunks."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")

# Past 2^32 by more than one input block and not on a chunk boundary, so a count that wrapped at
# 4 GiB would give a short document rather than an empty one or the right one by chance.
SIZE = 2**32 + 3 * 65536 + 4321
HEAD = b'<?xml version="1.0"?>\n<big>' + b"".join(b"<a n=\"%d\"/>" % n for n in range(5000))
# Text on both sides of the 4 GiB mark and at the very end.
MIDDLE = (2**32 - 100, b"<across-four-gib>" + bytes(range(256)) + b"</across-four-gib>")
TAIL = b"".join(b"<z n=\"%d\"/>" % n for n in range(3000)) + b"</big>\n"


def test_document_over_four_gib():
    with zxmtest.temp_dir() as work:
        free = os.statvfs(work)
        if free.f_bavail * free.f_frsize < SIZE + 2**30:
            raise zxmtest.Skip(f"less than {(SIZE + 2**30) >> 30} GiB free in {work}")
        original = os.path.join(work, "original.bin")
        with open(original, "wb") as f:
            f.write(HEAD)
            f.seek(MIDDLE[0])
            f.write(MIDDLE[1])
            f.seek(SIZE - len(TAIL))
            f.write(TAIL)
        expected = zxmtest.file_digest(original)
        os.link(original, os.path.join(work, "doc.xml"))

        start = time.monotonic()
        packing = zxmtest.run(PACK, ["doc.xml"], cwd=work, timeout=zxmtest.time_limit(SIZE))
        packed_at = time.monotonic()
        expect(packing.returncode == 0, f"zxmpack: status {packing.returncode}, "
               f"{packing.stdout[-60:]!r}")
        os.remove(os.path.join(work, "doc.xml"))
        packed_digest = zxmtest.file_digest(os.path.join(work, "doc.zxm"))

        result = zxmtest.run(UNPACK, ["doc.zxm"], cwd=work, timeout=zxmtest.time_limit(SIZE))
        unpacked_at = time.monotonic()
        print(f"  packing took {packed_at - start:.1f} s, unpacking {unpacked_at - packed_at:.1f} s"
              f" ({os.path.getsize(os.path.join(work, 'doc.zxm'))} bytes packed)")
        expect(result.returncode == 0, f"zxmunpack: status {result.returncode}, "
               f"{result.stdout[-60:]!r}")
        expect(result.stdout.endswith(b" 100.00%"), f"last report {result.stdout[-40:]!r}")
        unpacked = os.path.join(work, "doc.xml")
        expect(os.path.getsize(unpacked) == SIZE, f"size {os.path.getsize(unpacked)} of {SIZE}")
        with open(unpacked, "rb") as f:
            expect(f.read(len(HEAD)) == HEAD, "the text at the start")
            f.seek(MIDDLE[0])
            expect(f.read(len(MIDDLE[1])) == MIDDLE[1], "the text across 4 GiB")
            f.seek(SIZE - len(TAIL))
            expect(f.read() == TAIL, "the text at the end")
        expect(zxmtest.file_digest(unpacked) == expected, "the unpacked document equals the original")
        expect(zxmtest.file_digest(os.path.join(work, "doc.zxm")) == packed_digest, "input unchanged")
        print(f"  whole test {time.monotonic() - start:.1f} s")


if __name__ == "__main__":
    zxmtest.main()
