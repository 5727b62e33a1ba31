"""zxmunpack refuses a damaged packed document before it creates anything: the failure line, status
1, no file created and an existing plain document of that name unchanged. That includes a
document cut short anywhere, which must not unpack into a shorter one."""

import gzip
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
DATA_ERROR = zxmtest.failure_line("EZDecompressionError", "data error")
NEED_DICTIONARY = zxmtest.failure_line("EZDecompressionError", "need dictionary")


# Long enough that its stream spans several of the decoder's 65,536-byte input blocks.
CONTENT = zxmtest.xml_like(1_000_000, 9)
STREAM = zlib.compress(CONTENT, 9)
HEADER = b"\0\0\0\0"


def with_fcheck(cmf, flags):
    """The two zlib header bytes with the check bits that make them a multiple of 31."""
    flags &= 0xE0
    return bytes([cmf, flags | (31 - (cmf * 256 + flags) % 31) % 31])


def python_refuses(stream):
    """Whether zlib itself finds `stream` damaged or unfinished: guards each fixture."""
    decoder = zlib.decompressobj()
    try:
        decoder.decompress(stream)
    except zlib.error:
        return True
    return not decoder.eof


def refused(packed, line, what):
    """Runs zxmunpack over `packed` once with no plain document and once with one of that name;
    neither run may create or change anything."""
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.zxm"), packed)
        for existing in (None, b"<kept>the earlier document</kept>\n"):
            if existing is not None:
                zxmtest.write(os.path.join(work, "doc.xml"), existing)
            before = zxmtest.snapshot(work)
            result = zxmtest.run(UNPACK, ["doc.zxm"], cwd=work)
            state = "over an existing document" if existing is not None else "alone"
            expect(result.stdout == line, f"{what}, {state}: stdout {result.stdout!r}")
            expect(result.returncode == 1, f"{what}, {state}: status {result.returncode}")
            expect(result.stderr == b"", f"{what}, {state}: stderr {result.stderr!r}")
            expect(zxmtest.snapshot(work) == before, f"{what}, {state}: files changed")


def test_data_that_is_no_zlib_stream():
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw_deflate = raw.compress(CONTENT) + raw.flush()
    cases = {
        "a gzip stream": gzip.compress(CONTENT),
        "a gzip stream of nothing": gzip.compress(b""),
        "raw deflate data": raw_deflate,
        "random bytes": zxmtest.random_bytes(100_000, 9),
        "a few random bytes": zxmtest.random_bytes(7, 10),
        "zero bytes": bytes(1000),
        "the plain document itself": CONTENT,
        "a wrong header check": bytes([0x78, 0xDB]) + STREAM[2:],
        "another compression method": with_fcheck(0x79, 0xC0) + STREAM[2:],
        "a window of 64 KiB (CMF 0x88)": with_fcheck(0x88, 0xC0) + STREAM[2:],
        "a window of 64 KiB, empty document": with_fcheck(0x88, 0xC0) + zlib.compress(b"")[2:],
        "the reserved block type": STREAM[:2] + b"\x07" + STREAM[3:],
        "a stored block whose length check fails": STREAM[:2] + b"\x01\x05\x00\x00\x00hello",
    }
    for what, stream in cases.items():
        expect(python_refuses(stream), f"fixture: zlib refuses {what}")
        refused(HEADER + stream, DATA_ERROR, what)


def test_damaged_stream():
    cases = {}
    for i in range(1, 5):
        # Each byte of the Adler-32 check value in turn.
        cases[f"check value byte {i} of 4 wrong"] = STREAM[:-i] + bytes([STREAM[-i] ^ 0x40]) \
            + STREAM[len(STREAM) - i + 1:]
    cases["wrong check value, then zero bytes"] = STREAM[:-1] + bytes([STREAM[-1] ^ 1]) + bytes(9)
    cases["check value of an empty document wrong"] = bytes.fromhex("78da030000000002")
    middle = len(STREAM) // 2
    for offset in (3, 100, middle, 65_536, len(STREAM) - 10):
        cases[f"deflate data garbled at {offset}"] = STREAM[:offset] + bytes(
            b ^ 0xA5 for b in STREAM[offset:offset + 8]) + STREAM[offset + 8:]
    for what, stream in cases.items():
        expect(python_refuses(stream), f"fixture: zlib refuses {what}")
        refused(HEADER + stream, DATA_ERROR, what)


def test_stream_cut_short():
    length = len(STREAM)
    expect(length > 2 * 65_536, f"fixture: the stream spans several input blocks ({length})")
    # Lengths of the whole file: header and zlib header, deflate data, the check value.
    cuts = {0: "an empty file", 1: "1 byte", 2: "2 bytes", 3: "3 bytes", 4: "the header only",
            5: "inside the zlib header", 6: "right after the zlib header",
            7: "one byte of deflate data", 4 + length // 2: "inside the deflate data",
            4 + 65_535: "one byte before the end of the first input block",
            4 + 65_536: "at the end of the first input block",
            4 + 65_537: "one byte into the second input block",
            4 + length - 4: "right before the check value",
            4 + length - 3: "inside the check value, 1 byte of 4",
            4 + length - 2: "inside the check value, 2 bytes of 4",
            4 + length - 1: "inside the check value, 3 bytes of 4"}
    for size, what in sorted(cuts.items()):
        packed = (HEADER + STREAM)[:size]
        expect(python_refuses(packed[4:]), f"fixture: zlib refuses the cut {what}")
        refused(packed, DATA_ERROR, f"cut {what} ({size} bytes)")
    # The empty document's 12-byte packed form, cut after each of its bytes.
    empty = HEADER + zlib.compress(b"", 9)
    for size in range(5, len(empty)):
        refused(empty[:size], DATA_ERROR, f"empty document cut to {size} bytes")
    # A stored block cut inside its data: everything before the cut decodes fine.
    stored = zlib.compress(CONTENT[:1000], 0)
    refused(HEADER + stored[:500], DATA_ERROR, "stored block cut in its data")


def test_preset_dictionary():
    dictionary = b"<row n=\"</row>\n"
    cases = {
        "a stream that uses a dictionary": zlib.compressobj(9, zdict=dictionary),
        "an empty document with a dictionary": zlib.compressobj(1, zdict=dictionary),
    }
    for what, encoder in cases.items():
        content = CONTENT if "empty" not in what else b""
        stream = encoder.compress(content) + encoder.flush()
        expect(stream[1] & 0x20, f"fixture: {what} sets the dictionary flag")
        refused(HEADER + stream, NEED_DICTIONARY, what)
        # Its header and the dictionary's identifier alone.
        refused(HEADER + stream[:6], NEED_DICTIONARY, f"{what}, cut after the identifier")


if __name__ == "__main__":
    zxmtest.main()
