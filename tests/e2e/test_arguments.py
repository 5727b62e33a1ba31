"""Both programs: the argument check, the usage text and the name of the output. One table of
cases, each run against zxmpack and zxmunpack with the program's own extensions: in a case,
{ext} is the extension the program takes (".xml", ".zxm"), {out} the one it writes, and the
other fields are spellings of {ext} (see EXTENSIONS)."""

import os
import shutil
import sys
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect, packed, unpacked  # noqa: E402


# name, path, usage literal, fields of the cases, what the input holds for a plain document,
# what the plain document is of an output
Program = namedtuple("Program", "name path usage fields input_of plain_of")


def extensions(ext, out, short, longer, accented):
    return {"ext": ext, "out": out, "EXT": ext.upper(), "Ext": "." + ext[1:].capitalize(),
            "eXT": ext[:2] + ext[2:].upper(), "short": short, "longer": longer,
            "accented": accented}


# A letter off, a letter more, and a letter that is not a to z where one of the extension's
# stands (only a to z are folded in the comparison; nothing else stands for a letter).
EXTENSIONS = {
    "zxmpack": extensions(".xml", ".zxm", ".xm", ".xmlx", ".x\u00e9l"),
    "zxmunpack": extensions(".zxm", ".xml", ".zx", ".zxmx", ".z\u00e4m"),
}

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
PROGRAMS = [
    Program("zxmpack", PACK, " file.xml", EXTENSIONS["zxmpack"], lambda plain: plain, unpacked),
    Program("zxmunpack", UNPACK, " file.zxm", EXTENSIONS["zxmunpack"], packed,
            lambda output: output),
]


def spelled(prog, *templates):
    return [template.format(**prog.fields) for template in templates]


# Each names a file that exists (the argument itself, or the document that a wrongly taken
# further argument would name), so that an argument wrongly accepted would open it and make an
# output beside it.
WRONG_ARGUMENTS = [
    [],
    [""],
    ["", "report{ext}"],  # an empty first argument counts as none, whatever follows
    ["report.txt"],
    ["report{out}"],
    ["report."],
    ["report"],
    ["{out}"],
    ["dir{ext}\\report"],
    ["dir{ext}/report"],
    ["d:x{ext}\\y"],
    ["report{short}"],
    ["report{longer}"],
    ["report{ext} "],
    ["report{accented}"],
    ["report{ext}{out}"],
    # Only the first argument is looked at.
    ["report.txt", "report{ext}"],
    ["report{out}", "report{ext}"],
]
FILES_NAMED = ["report{ext}", "report.txt", "report{out}", "report.", "report", "{out}",
               "dir{ext}\\report", "d:x{ext}\\y", "report{short}", "report{longer}",
               "report{ext} ", "report{accented}", "report{ext}{out}"]


def test_usage_text():
    for prog in PROGRAMS:
        usage = zxmtest.usage_text(prog.path, prog.usage)
        with zxmtest.temp_dir() as work:
            for name in spelled(prog, *FILES_NAMED):
                zxmtest.write(os.path.join(work, name), prog.input_of(b"<doc/>"))
            os.mkdir(os.path.join(work, *spelled(prog, "dir{ext}")))
            zxmtest.write(os.path.join(work, *spelled(prog, "dir{ext}"), "report"),
                          prog.input_of(b"<doc/>"))
            before = zxmtest.snapshot(work)
            for args in WRONG_ARGUMENTS:
                args = spelled(prog, *args)
                what = f"{prog.name} {args!r}"
                result = zxmtest.run(prog.path, args, cwd=work)
                expect(result.stdout == usage, f"{what}: usage text {result.stdout!r}")
                expect(result.returncode == 2, f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: standard error {result.stderr!r}")
                expect(zxmtest.snapshot(work) == before, f"{what}: a file was touched")


def test_usage_names_the_executable_file():
    # The name shown is that of the executable on disk, not what was typed.
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            copy = os.path.join(work, "renamed.bin")
            shutil.copy(prog.path, copy)
            os.symlink(copy, os.path.join(work, "typed-name"))
            expected = f"Usage: \r\n  renamed.bin{prog.usage}\r\n".encode()
            for path in [copy, os.path.join(work, "typed-name")]:
                what = f"{prog.name} through {path}"
                result = zxmtest.run(path, ["report.txt"], cwd=work)
                expect(result.stdout == expected, f"{what}: usage {result.stdout!r}")
                expect(result.returncode == 2, f"{what}: status {result.returncode}")


# (argument, the file it names relative to the current directory, the file written).
# On this system backslashes and colons are ordinary characters of the input's name; the output
# name drops everything up to the last of them, while a forward slash stays.
OUTPUT_NAMES = [
    ("report{ext}", "report{ext}", "report{out}"),
    ("REPORT{EXT}", "REPORT{EXT}", "REPORT{out}"),
    ("REPORT{Ext}", "REPORT{Ext}", "REPORT{out}"),
    ("Report{Ext}", "Report{Ext}", "Report{out}"),
    ("Report{eXT}", "Report{eXT}", "Report{out}"),
    ("report.old{ext}", "report.old{ext}", "report.old{out}"),
    ("{ext}", "{ext}", "{out}"),
    ("data/report{ext}", "data/report{ext}", "data/report{out}"),
    ("data/deeper/../report{ext}", "data/report{ext}", "data/report{out}"),
    ("./data/x.y{ext}", "data/x.y{ext}", "data/x.y{out}"),
    ("./data/deeper/../x.y{ext}", "data/x.y{ext}", "data/deeper/../x.y{out}"),
    ("D:\\data\\report{ext}", "D:\\data\\report{ext}", "report{out}"),
    ("D:report{ext}", "D:report{ext}", "report{out}"),
    ("D:report{EXT}", "D:report{EXT}", "report{out}"),
    ("a:b\\c{ext}", "a:b\\c{ext}", "c{out}"),
    ("data/D:inner{ext}", "data/D:inner{ext}", "inner{out}"),
    ("data/sub:d{ext}", "data/sub:d{ext}", "d{out}"),
    ("data\\..\\e{ext}", "data\\..\\e{ext}", "e{out}"),
    ("D:\\in/report{ext}", "D:\\in/report{ext}", "in/report{out}"),
]


def test_output_names():
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            for directory in ["data", "data/deeper", "D:\\in", "in"]:
                os.mkdir(os.path.join(work, directory))
            for case in OUTPUT_NAMES:
                argument, source, target = spelled(prog, *case)
                what = f"{prog.name} {argument!r}"
                plain = b"<doc name='" + argument.encode() + b"'/>\n" * 100
                zxmtest.write(os.path.join(work, source), prog.input_of(plain))
                before = zxmtest.snapshot(work)
                result = zxmtest.run(prog.path, [argument], cwd=work)
                expect(result.returncode == 0, f"{what}: status {result.returncode}")
                expect(result.stdout.endswith(b" 100.00%") and result.stderr == b"",
                       f"{what}: printed {result.stdout!r} {result.stderr!r}")
                after = zxmtest.snapshot(work)
                written = os.path.normpath(target)
                expect(set(after) - set(before) == {written},
                       f"{what}: writes exactly {written!r}: {sorted(set(after) - set(before))}")
                if written in after:
                    expect(prog.plain_of(after.pop(written)) == plain, f"{what}: content")
                    os.remove(os.path.join(work, written))
                expect(after == before, f"{what}: changes nothing else")
                os.remove(os.path.join(work, source))


def test_further_arguments_ignored():
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            document, other, output = spelled(prog, "report{ext}", "other{ext}", "report{out}")
            plain = b"<a/>"
            zxmtest.write(os.path.join(work, document), prog.input_of(plain))
            zxmtest.write(os.path.join(work, other), prog.input_of(b"<other/>"))
            result = zxmtest.run(prog.path, [document, other, "", "--help", "x.txt"], cwd=work)
            shown = (zxmtest.pack_reports(plain) if prog.path == PACK
                     else zxmtest.unpack_reports(prog.input_of(plain)))
            expect(result.returncode == 0, f"{prog.name}: status {result.returncode}")
            expect(result.stdout == "".join(shown).encode(),
                   f"{prog.name}: printed {result.stdout!r}")
            expect(sorted(os.listdir(work)) == sorted([document, other, output]),
                   f"{prog.name}: files {sorted(os.listdir(work))}")
            expect(prog.plain_of(zxmtest.read(os.path.join(work, output))) == plain,
                   f"{prog.name}: content")


def test_output_directory_missing():
    # The input's directory "D:\in" exists, but the output goes to "in/", which does not.
    for prog in PROGRAMS:
        with zxmtest.temp_dir() as work:
            argument, output = spelled(prog, "D:\\in/report{ext}", "in/report{out}")
            os.mkdir(os.path.join(work, "D:\\in"))
            zxmtest.write(os.path.join(work, argument), prog.input_of(b"<doc/>"))
            before = zxmtest.snapshot(work)
            result = zxmtest.run(prog.path, [argument], cwd=work)
            expected = zxmtest.failure_line(
                "EFCreateError", f'Cannot create file "{work}/{output}". No such file or directory')
            expect(result.stdout == expected, f"{prog.name}: printed {result.stdout!r}")
            expect(result.returncode == 1, f"{prog.name}: status {result.returncode}")
            expect(zxmtest.snapshot(work) == before, f"{prog.name}: nothing created or changed")


if __name__ == "__main__":
    zxmtest.main()
