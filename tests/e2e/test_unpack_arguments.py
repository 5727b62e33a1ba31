"""zxmunpack: the argument check, the usage text and the output-name rule."""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

UNPACK = zxmtest.program("ZXMUNPACK")
USAGE = zxmtest.usage_text(UNPACK, " file.zxm")


def packed(content):
    return b"\0\0\0\0" + zlib.compress(content, 9)


def test_usage_text_for_a_wrong_argument():
    with zxmtest.temp_dir() as work:
        # Each argument names a file that exists, so a wrongly accepted one would be unpacked.
        for name in ["report.xml", "report.", "report", ".xml", "report.zxm.xml",
                     "dir.zxm\\report", "d:report.zxm\\x", "report.zx", "report.zxmx",
                     "report.z\u00e4m"]:
            zxmtest.write(os.path.join(work, name), packed(b"<x/>"))
        before = zxmtest.snapshot(work)
        for args in [[], [""], ["report.xml"], ["report."], ["report"], [".xml"],
                     ["report.zxm.xml"], ["dir.zxm\\report"], ["d:report.zxm\\x"], ["report.zx"],
                     ["report.zxmx"], ["report.z\u00e4m"],
                     # Only the first argument counts.
                     ["report.xml", "report.zxm"]]:
            result = zxmtest.run(UNPACK, args, cwd=work)
            expect(result.stdout == USAGE, f"usage text for {args!r}: {result.stdout!r}")
            expect(result.returncode == 2, f"status for {args!r}: {result.returncode}")
            expect(result.stderr == b"", f"standard error for {args!r}: {result.stderr!r}")
            expect(zxmtest.snapshot(work) == before, f"no file touched for {args!r}")


def test_output_names():
    content = b"<doc>name rule</doc>\n"
    # (argument, the file it names, the file that must be written), relative to the directory.
    cases = [
        ("report.zxm", "report.zxm", "report.xml"),
        ("REPORT.ZXM", "REPORT.ZXM", "REPORT.xml"),
        ("Report.Zxm", "Report.Zxm", "Report.xml"),
        ("report.old.zxm", "report.old.zxm", "report.old.xml"),
        ("data/report.zxm", "data/report.zxm", "data/report.xml"),
        ("data/deeper/../report2.zxm", "data/report2.zxm", "data/report2.xml"),
        ("./data/x.y.zxm", "data/x.y.zxm", "data/x.y.xml"),
        # Backslash and colon parts are dropped from the output's name only; here they are
        # ordinary characters of the input's name.
        ("D:\\data\\report3.zxm", "D:\\data\\report3.zxm", "report3.xml"),
        ("D:report4.zxm", "D:report4.zxm", "report4.xml"),
        ("a:b\\c.zxm", "a:b\\c.zxm", "c.xml"),
        ("data/sub:d.zxm", "data/sub:d.zxm", "d.xml"),
        ("data\\..\\e.zxm", "data\\..\\e.zxm", "e.xml"),
    ]
    with zxmtest.temp_dir() as work:
        os.makedirs(os.path.join(work, "data", "deeper"))
        for argument, source, target in cases:
            document = content + argument.encode()
            zxmtest.write(os.path.join(work, source), packed(document))
            before = zxmtest.snapshot(work)
            result = zxmtest.run(UNPACK, [argument], cwd=work)
            expect(result.returncode == 0, f"status for {argument!r}: {result.returncode}")
            expect(result.stdout.endswith(b" 100.00%"),
                   f"last report for {argument!r}: {result.stdout!r}")
            after = zxmtest.snapshot(work)
            expect(after.pop(target, None) == document, f"{argument!r} writes {target!r}")
            expect(after == before, f"{argument!r} writes nothing else: "
                   f"{sorted(set(after) ^ set(before))}")
            os.remove(os.path.join(work, target))


if __name__ == "__main__":
    zxmtest.main()
