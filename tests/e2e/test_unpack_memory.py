"""zxmunpack works in bounded memory: unpacking a 1 GiB document takes no more than about 1 MiB
more peak memory than unpacking a 1 KiB one. The big document's packed form is long (about a
thousand of the decoder's input blocks, some 17,000 copy chunks of output), so a small leak per
block or per chunk shows, and so does holding the document."""

import hashlib
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
MIB = 1024 * 1024
SLACK_KIB = 1024


def text():
    """1 MiB of varied text and random bytes, which zlib at level 1 keeps nearly half of."""
    return zxmtest.xml_like(768 * 1024, 8) + zxmtest.random_bytes(256 * 1024, 8)


def write_packed(path, parts):
    """Writes a packed document of the concatenated parts, and returns the plain document's
    size and SHA-256."""
    encoder = zlib.compressobj(1)
    hasher = hashlib.sha256()
    size = 0
    with open(path, "wb") as f:
        f.write(b"\0\0\0\0")
        for part in parts:
            hasher.update(part)
            size += len(part)
            f.write(encoder.compress(part))
        f.write(encoder.flush())
    return size, hasher.hexdigest()


def unpack(work, name, parts):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    size, expected = write_packed(os.path.join(directory, "doc.zxm"), parts)
    status, peak = zxmtest.peak_memory_kib(UNPACK, ["doc.zxm"], cwd=directory,
                                           timeout=zxmtest.time_limit(size))
    expect(status == 0, f"{name}: status {status}")
    output = os.path.join(directory, "doc.xml")
    expect(os.path.getsize(output) == size, f"{name}: {os.path.getsize(output)} of {size} bytes")
    expect(zxmtest.file_digest(output) == expected, f"{name}: content")
    packed_size = os.path.getsize(os.path.join(directory, "doc.zxm"))
    print(f"  {name}: {size} bytes from {packed_size} packed: peak {peak} KiB")
    os.remove(output)
    return peak


def test_peak_memory_does_not_grow_with_the_document():
    with zxmtest.temp_dir() as work:
        free = os.statvfs(work)
        if free.f_bavail * free.f_frsize < 2 * 2**30:
            raise zxmtest.Skip(f"less than 2 GiB free in {work}")
        varied = text()
        small = unpack(work, "small", [varied[:1024]])
        # 1 GiB: 128 times 1 MiB of text and 7 MiB of zeros, about 60 MB packed.
        big = unpack(work, "big", [varied, bytes(7 * MIB)] * 128)
        expect(big - small <= SLACK_KIB,
               f"1 GiB needs {big - small} KiB more than 1 KiB (at most {SLACK_KIB})")


if __name__ == "__main__":
    zxmtest.main()
