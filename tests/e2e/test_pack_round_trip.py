"""zxmpack: the packed document's bytes, decoded by Python's zlib as an independent decoder."""

import os
import re
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
CHUNK = 61440  # bytes read from the document at a time
BLOCK = 65536  # bytes of packed output written at a time
REPORTS = re.compile(rb"(?: [ \d]{3}\.\d\d%)*")

def check_packed(packed, content, what):
    """The packed document is the four zero bytes and one zlib stream of `content` at the
    strongest level, with nothing after it."""
    expect(packed[:4] == b"\0\0\0\0", f"{what}: header {packed[:4].hex()}")
    expect(packed[4:6] == b"\x78\xda", f"{what}: CMF/FLG {packed[4:6].hex()}")
    decoder = zlib.decompressobj(15)
    try:
        plain = decoder.decompress(packed[4:])
    except zlib.error as error:
        expect(False, f"{what}: not a zlib stream: {error}")
        return
    expect(decoder.eof, f"{what}: the zlib stream is not finished")
    expect(decoder.unused_data == b"", f"{what}: {len(decoder.unused_data)} bytes after the stream")
    expect(plain == content, f"{what}: decoded {len(plain)} bytes, expected {len(content)}")

def pack(work, content, what):
    document = os.path.join(work, "doc.xml")
    zxmtest.write(document, content)
    result = zxmtest.run(PACK, ["doc.xml"], cwd=work)
    expect(result.returncode == 0, f"{what}: status {result.returncode}")
    expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
    expect(REPORTS.fullmatch(result.stdout) and result.stdout.endswith(b" 100.00%"),
           f"{what}: printed {result.stdout[-80:]!r}")
    expect(zxmtest.read(document) == content, f"{what}: the input changed")
    expect(sorted(os.listdir(work)) == ["doc.xml", "doc.zxm"], f"{what}: {os.listdir(work)}")
    packed = zxmtest.read(os.path.join(work, "doc.zxm"))
    os.remove(os.path.join(work, "doc.zxm"))
    os.remove(document)
    return result, packed

def test_empty_document():
    with zxmtest.temp_dir() as work:
        result, packed = pack(work, b"", "empty")
        expect(packed == bytes.fromhex("00000000 78DA 0300 00000001"), f"packed {packed.hex()}")
        expect(result.stdout == b" 100.00%", f"printed {result.stdout!r}")

def test_sizes():
    cases = [("1 byte", b"<")]
    for size in [CHUNK - 1, CHUNK, CHUNK + 1, BLOCK - 1, BLOCK, BLOCK + 1, 2 * CHUNK + 1]:
        cases.append((f"{size} bytes of XML", zxmtest.xml_like(size, size)))
    for size in [CHUNK, BLOCK - 1, BLOCK, BLOCK + 1]:
        # Random bytes do not shrink, so the packed output crosses its block size too.
        cases.append((f"{size} random bytes", zxmtest.random_bytes(size, size)))
    cases.append(("6 MiB of XML", zxmtest.xml_like(6 * 2**20 + 12345, 6)))
    cases.append(("4 MiB of random bytes", zxmtest.random_bytes(4 * 2**20 + 777, 6)))
    with zxmtest.temp_dir() as work:
        for what, content in cases:
            _, packed = pack(work, content, what)
            check_packed(packed, content, what)

def test_existing_output_is_replaced():
    # A longer file of the output's name must leave none of its bytes behind.
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.zxm"), b"\xff" * 300000)
        zxmtest.write(os.path.join(work, "doc.xml"), b"<short/>")
        result = zxmtest.run(PACK, ["doc.xml"], cwd=work)
        expect(result.returncode == 0, f"status {result.returncode}")
        check_packed(zxmtest.read(os.path.join(work, "doc.zxm")), b"<short/>", "replaced")

if __name__ == "__main__":
    zxmtest.main()
