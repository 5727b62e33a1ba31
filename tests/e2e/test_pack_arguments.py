"""zxmpack: the argument check, the usage text and the name of the packed document."""

import os
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
USAGE = zxmtest.usage_text(PACK, " file.xml")
HEADER = b"\0\0\0\0"


def unpacked(packed):
    """The plain bytes of a packed document; an AssertionError when it is not one."""
    assert packed[:4] == HEADER, packed[:8]
    return zlib.decompress(packed[4:])


def test_usage_text():
    with zxmtest.temp_dir() as work:
        # Each argument names a file that exists, so that an argument wrongly accepted would
        # open it and create an output beside it.
        for name in ["report.txt", "report.", "report", "dir.xml\\report", "report.xm",
                     "report.xmlx", "report.xml ", "report.x\u00e9l", "report.xml.zxm", "d:x.xml\\y"]:
            zxmtest.write(os.path.join(work, name), b"<doc/>")
        os.mkdir(os.path.join(work, "dir.xml"))
        zxmtest.write(os.path.join(work, "dir.xml", "report"), b"<doc/>")
        before = zxmtest.snapshot(work)
        cases = [
            [],
            [""],
            ["", "report.xml"],  # an empty first argument counts as none, whatever follows
            ["report.txt"],
            ["report."],
            ["report"],
            ["dir.xml\\report"],
            ["dir.xml/report"],
            ["d:x.xml\\y"],
            ["report.xm"],
            ["report.xmlx"],
            ["report.xml "],
            ["report.x\u00e9l"],  # only a to z are folded; nothing else stands for a letter
            ["report.xml.zxm"],
            ["report.txt", "report.xml"],  # only the first argument is looked at
        ]
        for args in cases:
            result = zxmtest.run(PACK, args, cwd=work)
            expect(result.stdout == USAGE, f"usage text for {args!r}: {result.stdout!r}")
            expect(result.returncode == 2, f"status 2 for {args!r}: {result.returncode}")
            expect(result.stderr == b"", f"standard error for {args!r}: {result.stderr!r}")
            expect(zxmtest.snapshot(work) == before, f"no file touched for {args!r}")


def test_usage_names_the_executable_file():
    # The name shown is that of the executable on disk, not what was typed.
    with zxmtest.temp_dir() as work:
        copy = os.path.join(work, "packer.bin")
        shutil.copy(PACK, copy)
        os.symlink(copy, os.path.join(work, "typed-name"))
        expected = b"Usage: \r\n  packer.bin file.xml\r\n"
        for prog in [copy, os.path.join(work, "typed-name")]:
            result = zxmtest.run(prog, ["report.txt"], cwd=work)
            expect(result.stdout == expected, f"usage through {prog}: {result.stdout!r}")
            expect(result.returncode == 2, f"status through {prog}: {result.returncode}")


def test_output_names():
    # (argument, the file it names relative to the current directory, the file written).
    # On this system backslashes and colons are ordinary characters of the input's name; the
    # output name drops everything up to the last of them, while a forward slash stays.
    cases = [
        ("report.xml", "report.xml", "report.zxm"),
        ("D:\\data\\report.xml", "D:\\data\\report.xml", "report.zxm"),
        ("D:report.XML", "D:report.XML", "report.zxm"),
        ("REPORT.Xml", "REPORT.Xml", "REPORT.zxm"),
        ("Report.xML", "Report.xML", "Report.zxm"),
        ("data/report.xml", "data/report.xml", "data/report.zxm"),
        ("./data/deeper/../x.y.xml", "data/x.y.xml", "data/deeper/../x.y.zxm"),
        ("report.old.xml", "report.old.xml", "report.old.zxm"),
        (".xml", ".xml", ".zxm"),
        ("data/D:inner.xml", "data/D:inner.xml", "inner.zxm"),
        ("D:\\in/report.xml", "D:\\in/report.xml", "in/report.zxm"),
    ]
    with zxmtest.temp_dir() as work:
        for directory in ["data", "data/deeper", "D:\\in", "in"]:
            os.mkdir(os.path.join(work, directory))
        for argument, source, target in cases:
            content = b"<doc name='" + argument.encode() + b"'/>\n" * 100
            zxmtest.write(os.path.join(work, source), content)
            before = zxmtest.snapshot(work)
            result = zxmtest.run(PACK, [argument], cwd=work)
            expect(result.returncode == 0, f"status for {argument!r}: {result.returncode}")
            expect(result.stdout.endswith(b" 100.00%") and result.stderr == b"",
                   f"printed for {argument!r}: {result.stdout!r} {result.stderr!r}")
            after = zxmtest.snapshot(work)
            written = os.path.normpath(target)
            expect(set(after) - set(before) == {written},
                   f"{argument!r} writes exactly {written!r}: {sorted(set(after) - set(before))}")
            if written in after:
                expect(unpacked(after.pop(written)) == content, f"content of {written!r}")
            expect(after == before, f"{argument!r} changes nothing else")
            os.remove(os.path.join(work, written))
            os.remove(os.path.join(work, source))


def test_further_arguments_ignored():
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "report.xml"), b"<a/>")
        result = zxmtest.run(PACK, ["report.xml", "other.xml", "", "--help", "x.txt"], cwd=work)
        expect(result.returncode == 0, f"status {result.returncode}")
        expect(result.stdout == b" 100.00%", f"printed {result.stdout!r}")
        expect(sorted(os.listdir(work)) == ["report.xml", "report.zxm"],
               f"files {sorted(os.listdir(work))}")
        expect(unpacked(zxmtest.read(os.path.join(work, "report.zxm"))) == b"<a/>", "content")


def test_output_directory_missing():
    # The input's directory "D:\in" exists, but the output goes to "in/", which does not.
    with zxmtest.temp_dir() as work:
        os.mkdir(os.path.join(work, "D:\\in"))
        zxmtest.write(os.path.join(work, "D:\\in", "report.xml"), b"<doc/>")
        before = zxmtest.snapshot(work)
        result = zxmtest.run(PACK, ["D:\\in/report.xml"], cwd=work)
        expected = zxmtest.failure_line(
            "EFCreateError", f'Cannot create file "{work}/in/report.zxm". No such file or directory')
        expect(result.stdout == expected, f"printed {result.stdout!r}")
        expect(result.returncode == 1, f"status {result.returncode}")
        expect(zxmtest.snapshot(work) == before, "nothing created or changed")


if __name__ == "__main__":
    zxmtest.main()
