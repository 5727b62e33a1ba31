"""zxmunpack's packed document rewritten in place while the run is between its passes, as a
program that takes no lock (cp) would: the race_pause shim holds the run after the seek that
ends its second pass (the copy's own measuring), and the test rewrites the document there. The
third pass then copies the length measured before out of other bytes; the run must find out
that the zlib stream does not end there, or that its check value does not hold, and fail with
"data error" instead of leaving a document that is neither the old one nor the new one."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
HEADER = b"\0\0\0\0"
# The seeks of the packed document in a run: past the header, the rewinds after the first pass,
# before the copy's measuring and after it. A stream with nothing after it makes no other.
SEEK_BEFORE_THE_COPY = 4

OLD = zxmtest.packed(zxmtest.xml_like(300_000, 21))
LONGER = zxmtest.packed(zxmtest.xml_like(600_000, 22))
# One stored block whose check value ends one byte into the stream's second block: the copy
# reads only the first, so only the check reads the second.
CHECK_APART = HEADER + zxmtest.stored_zlib(zxmtest.random_bytes(65_526, 23))
CHECK_APART_WRONG = CHECK_APART[:-1] + bytes([CHECK_APART[-1] ^ 1])


def shown_before_the_failure(old, new):
    """The reports of a run that measured `old` and then copies out of `new` (a packed document
    that zlib decodes whole, or one whose blocks decode as it does), up to the failure: the
    second pass's, then those of the third pass that come before the old length is reached,
    all out of the old length."""
    pass2, _, total = zxmtest.unpack_report_positions(old)
    _, pass3, _ = zxmtest.unpack_report_positions(new)
    positions = pass2 + [p for p in pass3 if p < total]
    return "".join(zxmtest.percent_report(p, total) for p in positions).encode()


def test_rewritten_between_the_measuring_and_the_copy():
    data_error = zxmtest.failure_line("EZDecompressionError", "data error")
    cases = [
        # what, the document measured, the one copied from, one whose blocks decode as it does
        ("a longer document", OLD, LONGER, LONGER),
        ("a wrong check value, in a block after the last plain byte", CHECK_APART,
         CHECK_APART_WRONG, CHECK_APART),
    ]
    expect(len(LONGER) > len(OLD) + zxmtest.BLOCK,
           "the longer document does not reach a block further")
    expect(len(CHECK_APART) == 4 + zxmtest.BLOCK + 1, "the check value is not alone in a block")
    for what, old, new, blocks in cases:
        with zxmtest.temp_dir() as work:
            markers = os.path.join(work, "markers")
            os.mkdir(markers)
            packed = os.path.join(work, "doc.zxm")
            zxmtest.write(packed, old)
            env = zxmtest.preloaded("RACE_PAUSE", RACE_FILE=packed, RACE_DIR=markers,
                                    RACE_SEEK=str(SEEK_BEFORE_THE_COPY),
                                    RACE_SAY_SEEK="measured", RACE_AWAIT_SEEK="rewritten")
            run = zxmtest.start(UNPACK, ["doc.zxm"], work, env=env)
            held = run.wait_until(
                lambda: os.path.exists(os.path.join(markers, "measured")), 30)
            expect(held, f"{what}: the run was not held before its copy")
            if held:
                # Nothing copied yet: the plain document is there, empty.
                expect(zxmtest.read(os.path.join(work, "doc.xml")) == b"",
                       f"{what}: the copy began before the pause")
            zxmtest.write(packed, new)  # in place, as cp does: same file, emptied and written
            zxmtest.write(os.path.join(markers, "rewritten"), b"")
            result = run.finish(60)
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            want = shown_before_the_failure(old, blocks) + data_error
            expect(result.stdout == want, f"{what}: shows {result.stdout!r}, expected {want!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect(sorted(os.listdir(work)) == ["doc.zxm", "markers"],
                   f"{what}: left {sorted(os.listdir(work))}")


if __name__ == "__main__":
    zxmtest.main()
