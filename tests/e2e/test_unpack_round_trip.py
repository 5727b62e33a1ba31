"""zxmunpack gives back, byte for byte, what zxmpack packed: sizes around the decoder's 8,192-byte
scratch reads, the copy's 61,440-byte chunks and the 65,536-byte input blocks, several MiB, and
the empty document."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect as check, random_bytes, xml_like  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")


def round_trip(work, content, what, existing=None):
    """Packs `content`, unpacks it again and checks every trace of the unpacking run."""
    plain = os.path.join(work, "doc.xml")
    packed_path = os.path.join(work, "doc.zxm")
    zxmtest.write(plain, content)
    packing = zxmtest.run(PACK, ["doc.xml"], work)
    if packing.returncode != 0:
        check(False, f"{what}: zxmpack failed: {packing.stdout!r}")
        return
    os.remove(plain)
    if existing is not None:
        zxmtest.write(plain, existing)
    packed = zxmtest.read(packed_path)
    result = zxmtest.run(UNPACK, ["doc.zxm"], work)
    check(result.returncode == 0, f"{what}: status {result.returncode}, {result.stdout[-80:]!r}")
    check(result.stdout.endswith(b" 100.00%"), f"{what}: last report {result.stdout[-40:]!r}")
    check(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
    unpacked = zxmtest.read(plain)
    check(unpacked == content, f"{what}: {len(unpacked)} bytes unpacked, {len(content)} packed")
    check(zxmtest.read(packed_path) == packed, f"{what}: the packed document is unchanged")
    check(sorted(os.listdir(work)) == ["doc.xml", "doc.zxm"], f"{what}: files {os.listdir(work)}")
    os.remove(plain)
    os.remove(packed_path)
    return packed


def sizes_where_packed_stream_has(lengths, rng_seed):
    """Sizes of random content whose zlib stream (as zlib level 9 writes it) is exactly one of
    `lengths` bytes long: the decoder's input blocks then end exactly at, or one byte before,
    the end of the stream."""
    data = random_bytes(70_000, rng_seed)
    found = {}
    for size in range(65_300, 65_600):
        n = len(zlib.compress(data[:size], 9))
        if n in lengths and n not in found:
            found[n] = size
    return data, found


def test_empty_document():
    with zxmtest.temp_dir() as work:
        # The 12 bytes of the empty document's packed form unpack to an empty file.
        packed = round_trip(work, b"", "empty")
        check(packed == bytes.fromhex("00000000 78da 0300 00000001"), f"empty packs to {packed!r}")


def test_sizes_around_reads_chunks_and_blocks():
    sizes = [1, 2, 100, 8191, 8192, 8193, 16384, 3 * 8192 + 1, 61439, 61440, 61441, 65535, 65536,
             65537, 2 * 61440, 2 * 65536, 2 * 65536 + 1, 3 * 61440, 3 * 61440 + 1, 3 * 65536,
             4 * 61440, 15 * 65536, 16 * 61440]
    with zxmtest.temp_dir() as work:
        for size in sizes:
            round_trip(work, xml_like(size, size), f"xml of {size} bytes")
            round_trip(work, random_bytes(size, size), f"random bytes, {size}")
        round_trip(work, bytes(5 * 65536), "zeros, 5 * 65536")


def test_packed_stream_around_one_input_block():
    data, found = sizes_where_packed_stream_has({65535, 65536, 65537}, 11)
    check(len(found) == 3, f"sizes found: {found}")
    with zxmtest.temp_dir() as work:
        for stream_length, size in sorted(found.items()):
            packed = round_trip(work, data[:size],
                                f"random {size} bytes, stream of {stream_length}")
            # zxmpack writes what zlib writes, so the case is the one it was chosen to be (a
            # failed packing has been reported already).
            if packed is not None:
                check(len(packed) - 4 == stream_length,
                      f"{size} bytes: zxmpack wrote a stream of {len(packed) - 4} bytes, "
                      f"zlib {stream_length}")


def test_several_mib():
    with zxmtest.temp_dir() as work:
        round_trip(work, xml_like(6 * 1024 * 1024 + 123, 5), "6 MiB of xml")
        round_trip(work, random_bytes(4 * 1024 * 1024 - 7, 5), "4 MiB of random bytes")
        round_trip(work, xml_like(3 * 1024 * 1024, 6) + random_bytes(1024 * 1024, 6)
                   + bytes(2 * 1024 * 1024), "xml, random, zeros")


def test_existing_document_is_replaced_whole():
    with zxmtest.temp_dir() as work:
        round_trip(work, b"<short/>", "over a longer file", existing=b"x" * 200_000)
        round_trip(work, xml_like(70_000, 7), "over an empty file", existing=b"")


if __name__ == "__main__":
    zxmtest.main()
