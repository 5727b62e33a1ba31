"""zxmpack's progress line with standard output redirected to a file and to a pipe: the exact
reports, worked out independently by replaying the packing with zlib."""

import os
import re
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect, random_bytes, run_to_pipe  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
REPORT = re.compile(rb" [ \d]{3}\.\d\d%")


# name, document, what the case must show (checked on the fixture itself, so that it keeps its
# point whatever zlib does): "none" = no report during the copy, "some" = reports, "full" = a
# report during the copy already shows 100.00; "=N"/">N" = the zlib stream's length.
CASES = [
    ("empty document", b"", "none"),
    ("small document", zxmtest.xml_like(1000, 1), "none"),
    ("zlib stream of exactly one block, filled only while finishing",
     random_bytes(65510, 7), "none =65536"),
    ("zlib stream of more than one block, none full during the copy", random_bytes(65520, 8),
     "none >65536"),
    ("XML of 3 MB", zxmtest.xml_like(3_000_000, 2), "some"),
    ("1,000,000 random bytes: a report during the copy shows 100.00",
     random_bytes(1_000_000, 11), "full"),
    ("XML and random bytes, 1.7 MB", zxmtest.xml_like(900_000, 3) + random_bytes(800_000, 4),
     "some"),
]


def check_fixture(name, document, point, positions):
    count = zxmtest.pack_report_count(document)
    if positions is not None:
        # The replay and Python's own zlib agree on how many blocks fill during the copy.
        expect(len(positions) == count,
               f"{name}: replay has {len(positions)} reports, Python's zlib {count}")
    point, _, length = point.partition(" ")
    if length:
        actual = len(zlib.compress(document, 9))
        expect(actual == int(length[1:]) if length[0] == "=" else actual > int(length[1:]),
               f"{name}: zlib stream of {actual} bytes")
    if point == "none":
        expect(count == 0, f"{name}: the fixture makes {count} reports")
    else:
        expect(count > 0, f"{name}: the fixture makes no report")
    if point == "full" and positions is not None:
        expect(zxmtest.percent_report(positions[-1], len(document)) == zxmtest.FINAL_REPORT,
               f"{name}: no report during the copy shows 100.00")
    return count


def check_shape(name, shown, count):
    """Without the exact replay: as many reports as full blocks, eight characters each, values
    that never go down, and the final report last."""
    reports = REPORT.findall(shown)
    expect(b"".join(reports) == shown, f"{name}: not a row of reports: {shown!r}")
    expect(len(reports) == count + 1, f"{name}: {len(reports) - 1} reports for {count} blocks")
    values = [float(r[:-1]) for r in reports]
    expect(values == sorted(values), f"{name}: reports go down: {shown!r}")
    expect(shown.endswith(zxmtest.FINAL_REPORT.encode()), f"{name}: no final report")


def test_reports_redirected():
    unreplayed = None  # why the exact reports could not be worked out here
    with zxmtest.temp_dir() as work:
        for name, document, point in CASES:
            # The exact reports, replayed; without the replay only their shape is checked, and
            # the test is reported as skipped.
            try:
                positions = zxmtest.pack_report_positions(document)
            except zxmtest.Skip as reason:
                positions, unreplayed = None, reason
            count = check_fixture(name, document, point, positions)
            want = None
            if positions is not None:
                want = ("".join(zxmtest.percent_report(p, len(document)) for p in positions)
                        + zxmtest.FINAL_REPORT).encode()
            zxmtest.write(os.path.join(work, "doc.xml"), document)
            for how, runner in (("file", lambda: zxmtest.run(PACK, ["doc.xml"], work)),
                                ("pipe", lambda: run_to_pipe(PACK, ["doc.xml"], work))):
                if os.path.exists(os.path.join(work, "doc.zxm")):
                    os.unlink(os.path.join(work, "doc.zxm"))
                result = runner()
                what = f"{name}, to a {how}"
                expect(result.returncode == 0, f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                if want is not None:
                    expect(result.stdout == want,
                           f"{what}: shows {result.stdout!r}, expected {want!r}")
                else:
                    check_shape(what, result.stdout, count)
                packed = zxmtest.read(os.path.join(work, "doc.zxm"))
                expect(zlib.decompress(packed[4:]) == document, f"{what}: packed wrongly")
    if unreplayed is not None:
        raise zxmtest.Skip(f"only the reports' shape was checked: {unreplayed}")


if __name__ == "__main__":
    zxmtest.main()
