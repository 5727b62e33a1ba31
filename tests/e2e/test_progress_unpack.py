"""zxmunpack's progress line with standard output redirected to a file and to a pipe: the exact
reports of its second and third passes for packed documents built here, the percentages worked
out from the block boundaries and the plain length."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import BLOCK, expect, random_bytes, run_to_pipe, unpack_reports  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
HEADER = b"\0\0\0\0"
EMPTY_PACKED = bytes.fromhex("00000000 78DA0300 00000001")


def worked_example():
    """150,000 plain bytes in stored blocks laid out so that 65,520 plain bytes lie before the
    second block of the stream and 131,040 before the third: the third block's header starts
    4 bytes before the first block boundary, and six block headers lie before the second."""
    plain = random_bytes(150_000, 9)
    return plain, zxmtest.stored_zlib(plain, [30_000, 35_520, 20_000, 20_000, 20_000, 24_480])


def fixtures():
    """name, packed document, plain document, the range its stream's length must lie in, and the
    line it must show, written out by hand (None: worked out only)."""
    one_plain = zxmtest.xml_like(40_000, 1)
    one = zlib.compress(one_plain, 9)
    exact_plain = random_bytes(65_525, 2)
    over_plain = random_bytes(65_526, 3)
    three_plain = zxmtest.xml_like(700_000, 5)
    three = zlib.compress(three_plain, 9)
    random_plain = random_bytes(150_000, 6)
    random_three = zlib.compress(random_plain, 9)
    example_plain, example = worked_example()
    return [
        ("one block", HEADER + one, one_plain, (1, BLOCK),
         "   0.00%   0.00% 100.00%"),
        ("one block, zero bytes after it", HEADER + one + bytes(10), one_plain, (1, BLOCK),
         "   0.00% 100.00%   0.00% 100.00%"),
        ("one block, a second zlib stream after it", HEADER + one + zlib.compress(b"other"),
         one_plain, (1, BLOCK), "   0.00% 100.00%   0.00% 100.00%"),
        ("a stream of exactly 65,536 bytes", HEADER + zxmtest.stored_zlib(exact_plain),
         exact_plain, (BLOCK, BLOCK), "   0.00%   0.00% 100.00%"),
        ("a stream of 65,537 bytes ending in its check value",
         HEADER + zxmtest.stored_zlib(over_plain), over_plain, (BLOCK + 1, BLOCK + 1),
         "   0.00% 100.00%   0.00% 100.00%"),
        ("three blocks of coded XML", HEADER + three, three_plain, (2 * BLOCK + 1, 3 * BLOCK),
         None),
        ("three blocks of coded XML, bytes after them", HEADER + three + b"\xff" * 70_000,
         three_plain, (2 * BLOCK + 1, 3 * BLOCK), None),
        ("three blocks of random bytes", HEADER + random_three, random_plain,
         (2 * BLOCK + 1, 3 * BLOCK), None),
        ("the worked example, three blocks", HEADER + example, example_plain,
         (2 * BLOCK + 1, 3 * BLOCK),
         "   0.00%  43.68%  87.36%   0.00%  43.68%  87.36% 100.00%"),
        ("the worked example, bytes after it", HEADER + example + b"tail", example_plain,
         (2 * BLOCK + 1, 3 * BLOCK),
         "   0.00%  43.68%  87.36% 100.00%   0.00%  43.68%  87.36% 100.00%"),
    ]


def stream_length(packed):
    decoder = zlib.decompressobj(15)
    decoder.decompress(packed[4:])
    return len(packed) - 4 - len(decoder.unused_data)


def unpack_both_ways(work, packed, plain, want, name):
    """Unpacks `packed` with standard output to a file and to a pipe; checks the line, the
    status and the document."""
    zxmtest.write(os.path.join(work, "doc.zxm"), packed)
    output = os.path.join(work, "doc.xml")
    for how, runner in (("file", zxmtest.run), ("pipe", run_to_pipe)):
        if os.path.exists(output):
            os.unlink(output)
        result = runner(UNPACK, ["doc.zxm"], work)
        what = f"{name}, to a {how}"
        expect(result.stdout == want, f"{what}: shows {result.stdout!r}, expected {want!r}")
        expect(result.returncode == 0, f"{what}: status {result.returncode}")
        expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
        expect(os.path.exists(output) and zxmtest.read(output) == plain,
               f"{what}: the document did not come back")


def test_report_sequences():
    with zxmtest.temp_dir() as work:
        for name, packed, plain, (shortest, longest), words in fixtures():
            length = stream_length(packed)
            expect(shortest <= length <= longest, f"{name}: the fixture's stream is {length} bytes")
            want = "".join(unpack_reports(packed)).encode()
            if words is not None:
                # The working-out agrees with the line written out by hand.
                expect(want == words.encode(), f"{name}: worked out {want!r}, by hand {words!r}")
            unpack_both_ways(work, packed, plain, want, name)


def test_document_packed_by_zxmpack():
    """Many blocks of a document that the packer wrote: one report per block in each pass."""
    with zxmtest.temp_dir() as work:
        plain = zxmtest.xml_like(2_000_000, 7) + random_bytes(600_000, 8)
        zxmtest.write(os.path.join(work, "doc.xml"), plain)
        packed_run = zxmtest.run(PACK, ["doc.xml"], work)
        expect(packed_run.returncode == 0, f"packing: status {packed_run.returncode}")
        os.unlink(os.path.join(work, "doc.xml"))
        packed = zxmtest.read(os.path.join(work, "doc.zxm"))
        pass2, pass3, _ = zxmtest.unpack_report_positions(packed)
        blocks = -(-(len(packed) - 4) // BLOCK)
        expect(len(pass2) == blocks and len(pass3) == blocks,
               f"{blocks} blocks, {len(pass2)} and {len(pass3)} reports worked out")
        unpack_both_ways(work, packed, plain, "".join(unpack_reports(packed)).encode(),
                         "packed by zxmpack")


def test_empty_document():
    """The packed form of an empty document, with and without bytes after it: no report can be
    made over a total of 0, so the final report is all, the document empty, the status 0."""
    with zxmtest.temp_dir() as work:
        for name, packed in (("the 12-byte packed form", EMPTY_PACKED),
                             ("zero bytes after it", EMPTY_PACKED + bytes(3)),
                             ("a block of other bytes after it",
                              EMPTY_PACKED + random_bytes(70_000, 1))):
            unpack_both_ways(work, packed, b"", zxmtest.FINAL_REPORT.encode(), name)


if __name__ == "__main__":
    zxmtest.main()
