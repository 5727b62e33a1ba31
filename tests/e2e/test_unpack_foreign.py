"""zxmunpack unpacks any valid zlib stream after four header bytes of any value, whoever wrote it
and however: every level, strategy and window size of zlib, flushes in the middle, pigz; and it
ignores whatever follows the end of the zlib stream."""

import os
import shutil
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")

HEADERS = [b"\0\0\0\0", b"\xff\xff\xff\xff", b"ZXM1", b"\x78\xda\x03\x00"]


# Text, random bytes (which deflate keeps in stored blocks) and runs of zeros (the longest
# matches): every kind of deflate block and match gets used.
CONTENT = (zxmtest.xml_like(120_000, 1) + zxmtest.random_bytes(40_000, 1) + bytes(20_000)
           + zxmtest.xml_like(90_000, 2) + zxmtest.random_bytes(3_000, 2) + bytes(5_000)
           + zxmtest.xml_like(22_000, 3))
# Several of pigz's blocks of each kind.
BIG = (zxmtest.xml_like(2 * 1024 * 1024, 4) + zxmtest.random_bytes(512 * 1024, 4)
       + bytes(512 * 1024))


def deflate(data, level=9, wbits=15, mem_level=8, strategy=zlib.Z_DEFAULT_STRATEGY,
            flushes=(), zdict=None):
    """A zlib stream of `data`; `flushes` lists (offset, flush mode) pairs at which the encoder
    is flushed."""
    args = {} if zdict is None else {"zdict": zdict}
    encoder = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy, **args)
    out, start = [], 0
    for offset, mode in sorted(flushes):
        out.append(encoder.compress(data[start:offset]))
        out.append(encoder.flush(mode))
        start = offset
    out.append(encoder.compress(data[start:]))
    out.append(encoder.flush(zlib.Z_FINISH))
    return b"".join(out)


def unpacks_to(work, packed, content, what):
    """Writes `packed` as x.zxm, unpacks it and checks that x.xml holds exactly `content`."""
    source = os.path.join(work, "x.zxm")
    target = os.path.join(work, "x.xml")
    zxmtest.write(source, packed)
    result = zxmtest.run(UNPACK, ["x.zxm"], cwd=work)
    expect(result.returncode == 0, f"{what}: status {result.returncode}, {result.stdout[-60:]!r}")
    expect(result.stdout.endswith(b" 100.00%"), f"{what}: last report {result.stdout[-60:]!r}")
    expect(os.path.isfile(target) and zxmtest.read(target) == content, f"{what}: content")
    expect(zxmtest.read(source) == packed, f"{what}: input unchanged")
    for path in (source, target):
        if os.path.exists(path):
            os.remove(path)


def test_every_level():
    with zxmtest.temp_dir() as work:
        for level in range(10):
            header = HEADERS[level % len(HEADERS)]
            unpacks_to(work, header + deflate(CONTENT, level), CONTENT, f"level {level}")
            unpacks_to(work, header + deflate(b"", level), b"", f"empty, level {level}")


def test_every_strategy_and_memory_level():
    strategies = {"Z_DEFAULT_STRATEGY": zlib.Z_DEFAULT_STRATEGY, "Z_FILTERED": zlib.Z_FILTERED,
                  "Z_HUFFMAN_ONLY": zlib.Z_HUFFMAN_ONLY, "Z_RLE": zlib.Z_RLE,
                  "Z_FIXED": zlib.Z_FIXED}
    with zxmtest.temp_dir() as work:
        for i, (name, strategy) in enumerate(strategies.items()):
            for level in (1, 6, 9):
                unpacks_to(work, HEADERS[i % 4] + deflate(CONTENT, level, strategy=strategy),
                           CONTENT, f"{name}, level {level}")
        for mem_level in (1, 9):
            unpacks_to(work, HEADERS[mem_level % 4] + deflate(CONTENT, 9, mem_level=mem_level),
                       CONTENT, f"memory level {mem_level}")


def test_every_window_size():
    with zxmtest.temp_dir() as work:
        # zlib writes 9 in the header of a stream made with window bits 8.
        for wbits in range(8, 16):
            packed = deflate(CONTENT, 9, wbits=wbits)
            expect(packed[0] >> 4 == max(wbits, 9) - 8, f"window field for {wbits}: {packed[0]:x}")
            unpacks_to(work, HEADERS[wbits % 4] + packed, CONTENT, f"window bits {wbits}")


def test_flushes_in_the_middle():
    every_kib = [(offset, zlib.Z_SYNC_FLUSH) for offset in range(0, len(CONTENT), 1024)]
    byte_by_byte = [(offset, zlib.Z_SYNC_FLUSH) for offset in range(100_000, 100_300)]
    patterns = {
        "sync flush": [(150_000, zlib.Z_SYNC_FLUSH)],
        "full flush": [(150_000, zlib.Z_FULL_FLUSH)],
        "partial and block flushes": [(70_000, zlib.Z_PARTIAL_FLUSH), (140_000, zlib.Z_BLOCK)],
        "flush at the start and at the end": [(0, zlib.Z_SYNC_FLUSH),
                                              (len(CONTENT), zlib.Z_FULL_FLUSH)],
        "sync flush every KiB": every_kib,
        "full flush at every byte for a while": [(o, zlib.Z_FULL_FLUSH) for o, _ in byte_by_byte],
        "sync flushes around 65,536": [(65535, zlib.Z_SYNC_FLUSH), (65536, zlib.Z_SYNC_FLUSH),
                                       (65537, zlib.Z_FULL_FLUSH)],
    }
    with zxmtest.temp_dir() as work:
        for i, (name, flushes) in enumerate(patterns.items()):
            for level in (0, 9):
                unpacks_to(work, HEADERS[i % 4] + deflate(CONTENT, level, flushes=flushes),
                           CONTENT, f"{name}, level {level}")
        # Only flushes, no data at all.
        unpacks_to(work, b"\0\0\0\0" + deflate(b"", 9, flushes=[(0, zlib.Z_SYNC_FLUSH)] * 3),
                   b"", "empty with flushes")


def test_stream_ending_at_an_input_block_boundary():
    # Stored blocks make the stream's length exact: streams of 65,535 to 65,537 bytes end just
    # before, at and just after the decoder's first 65,536-byte input block.
    data = zxmtest.random_bytes(70_000, 2)
    found = {}
    for size in range(65_400, 65_540):
        length = len(deflate(data[:size], 0))
        if 65_535 <= length <= 65_537:
            found.setdefault(length, size)
    expect(sorted(found) == [65_535, 65_536, 65_537], f"stream lengths found: {found}")
    with zxmtest.temp_dir() as work:
        for length, size in sorted(found.items()):
            unpacks_to(work, b"\0\0\0\0" + deflate(data[:size], 0), data[:size],
                       f"stored stream of {length} bytes")
            unpacks_to(work, b"\0\0\0\0" + deflate(data[:size], 0) + bytes(10), data[:size],
                       f"stored stream of {length} bytes, zeros after it")


def test_pigz():
    pigz = shutil.which("pigz")  # scripts/install-deps.sh installs it
    if pigz is None:
        raise zxmtest.Skip("pigz is not installed")
    # pigz splits the input into blocks that its threads compress apart and joins them with
    # flushes; -i makes them independent; -11 is its own (zopfli) encoder.
    cases = [(["-z", "-6"], CONTENT), (["-z", "-1"], CONTENT), (["-z", "-9"], CONTENT),
             (["-z", "-11"], CONTENT[:50_000]), (["-z", "-p", "4", "-b", "32"], BIG),
             (["-z", "-i", "-p", "3", "-b", "64"], BIG), (["-z", "-0"], CONTENT),
             (["-z"], b"")]
    with zxmtest.temp_dir() as work:
        for i, (options, content) in enumerate(cases):
            made = subprocess.run([pigz, *options, "-c"], input=content, capture_output=True,
                                  timeout=zxmtest.SHORT_RUN)
            if not expect(made.returncode == 0, f"pigz {options}: {made.stderr!r}"):
                continue
            expect(zlib.decompress(made.stdout) == content, f"pigz {options} wrote zlib")
            unpacks_to(work, HEADERS[i % 4] + made.stdout, content, f"pigz {' '.join(options)}")


def test_bytes_after_the_stream_are_ignored():
    stream = deflate(CONTENT, 9)
    other = deflate(b"<second>not part of the document</second>", 9)
    tails = {
        "one zero byte": bytes(1),
        "zero bytes": bytes(1000),
        "more than an input block of zero bytes": bytes(200_000),
        "a second zlib stream": other,
        "two more zlib streams": other + deflate(CONTENT, 1),
        "random bytes": zxmtest.random_bytes(70_000, 7),
        "a second packed document": b"\0\0\0\0" + other,
    }
    with zxmtest.temp_dir() as work:
        for i, (name, tail) in enumerate(tails.items()):
            unpacks_to(work, HEADERS[i % 4] + stream + tail, CONTENT, name)
        unpacks_to(work, b"\0\0\0\0" + deflate(b"", 9) + other, b"", "empty, then a stream")


if __name__ == "__main__":
    zxmtest.main()
