"""A read of the input that fails (EIO from an LD_PRELOAD shim) is "EReadError: Stream read
error", status 1, and nothing is left, wherever it comes: not the end of the data, which
zxmunpack would report as a damaged document. Each read of the input fails in turn, in one run
each, so that every pass of zxmunpack meets one: the silent measuring pass, the copy's measuring
pass (with reports, the output created) and the writing pass."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
READ_ERROR = zxmtest.failure_line("EReadError", "Stream read error")
# Incompressible: the packed document spans several 65,536-byte blocks, so each pass reads the
# input several times and reports between its reads.
DOCUMENT = zxmtest.random_bytes(200_001, 16)
PACKED = zxmtest.packed(DOCUMENT)

# program, its input's name and content, what a good run prints
PROGRAMS = [
    (PACK, "doc.xml", DOCUMENT, zxmtest.pack_reports(DOCUMENT)),
    (UNPACK, "doc.zxm", PACKED, zxmtest.unpack_reports(PACKED)),
]


def test_each_read_of_the_input_fails():
    for prog, source, content, reports in PROGRAMS:
        name = os.path.basename(prog)
        printed = []  # how many reports each failed run showed before its failure line
        for n in range(1, 100):
            what = f"{name}, read {n} of the input fails"
            with zxmtest.temp_dir() as work:
                zxmtest.write(os.path.join(work, source), content)
                before = zxmtest.snapshot(work)
                env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=os.path.splitext(source)[1],
                                        ZXM_SHIM_READS="-," * (n - 1) + "EIO")
                result = zxmtest.run(prog, [source], work, env=env)
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                if result.returncode == 0:  # the run made fewer reads: each one has failed
                    expect(result.stdout == "".join(reports).encode(),
                           f"{what}: the whole run printed {result.stdout!r}")
                    break
                shown = [m for m in range(len(reports)) if result.stdout == "".join(
                    reports[:m]).encode() + READ_ERROR]
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(shown != [], f"{what}: stdout {result.stdout!r}")
                expect(not printed or not shown or printed[-1] <= shown[0] <= printed[-1] + 1,
                       f"{what}: {shown} reports after {printed[-1:]} in the run before")
                printed += shown[:1]
                zxmtest.expect_files(work, before, what)
        expect(printed != [], f"{name}: no run failed as a failed read should")
        if prog == UNPACK:
            pass2, pass3, _ = zxmtest.unpack_report_positions(PACKED)
            # The passes, as the reports shown tell them apart: none yet in the first, those of
            # the copy's measuring pass, then the writing pass's.
            for which, low, high in (("measuring", 0, 0), ("copy's measuring", 1, len(pass2)),
                                     ("writing", len(pass2) + 1, len(pass2) + len(pass3))):
                expect(any(low <= m <= high for m in printed), f"{name}: no read of the {which} "
                       f"pass failed: reports shown {printed}")
            expect(len(printed) >= 2 * len(pass2) + len(pass3),
                   f"{name}: only {len(printed)} reads of the input")


if __name__ == "__main__":
    zxmtest.main()
