"""The output's first and last moments on a file system that misbehaves (an LD_PRELOAD shim):
the packed document's header write fails or is cut short, the close reports a failed write-back
(as NFS and quota file systems do), and the removal of a failed output is refused. The output
must never be left looking complete after a failure, and a removal that fails is told."""

import os
import resource
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")
DOCUMENT = zxmtest.xml_like(30_000, 21)
PACKED = b"\0\0\0\0" + zlib.compress(DOCUMENT, 9)
FINAL = zxmtest.FINAL_REPORT.encode()
# The one-block packed document's reports: one in the second pass, one in the third, the final.
UNPACK_REPORTS = b"   0.00%   0.00%" + FINAL
REPLACED = b"replaced\n"
IN_USE = "The file is in use by another process"

# program, its input's name and content, its output's name and what a good run writes there
PROGRAMS = {
    "zxmpack": (PACK, "doc.xml", DOCUMENT, "doc.zxm", PACKED),
    "zxmunpack": (UNPACK, "doc.zxm", PACKED, "doc.xml", DOCUMENT),
}


def prepare(program, work, faults):
    """Writes the program's input into `work`; returns the program, its argument and the
    environment that makes the shim misbehave on its output as `faults` say."""
    prog, source, content, output, _ = PROGRAMS[program]
    zxmtest.write(os.path.join(work, source), content)
    env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=os.path.splitext(output)[1], **faults)
    return prog, source, env


def run_with_faults(program, work, **faults):
    prog, source, env = prepare(program, work, faults)
    return zxmtest.run(prog, [source], work, env=env)


def run_into_one_file(program, work, **faults):
    """The same with standard output and standard error in one file: what a user sees, in the
    order it came."""
    prog, source, env = prepare(program, work, faults)
    with tempfile.TemporaryFile() as both:
        status = zxmtest.run(prog, [source], work, env=env, stdout=both, stderr=both,
                             timeout=60).returncode
        both.seek(0)
        return status, both.read()


def left(work):
    return {name: zxmtest.read(os.path.join(work, name)) for name in sorted(os.listdir(work))}


# The header is the output's first write. What the shim does to the writes of the packed
# document, and whether the run must succeed. A write that fails is tried once more, and a short
# one is completed: the header is whole, or the run fails.
HEADER_CASES = [
    ("the header's write and its second try fail: disk full", "ENOSPC,ENOSPC", False),
    ("the header's write and its second try fail: I/O error", "EIO,EIO", False),
    ("3 of the header's 4 bytes taken, then the disk is full", "3,ENOSPC", False),
    ("3 of the header's 4 bytes taken, then nothing", "3,0", False),
    ("3 of the header's 4 bytes taken, then the rest", "3", True),
    ("the header's write fails once, its second try succeeds", "ENOSPC", True),
]


def test_header_write():
    for what, writes, succeeds in HEADER_CASES:
        with zxmtest.temp_dir() as work:
            result = run_with_faults("zxmpack", work, ZXM_SHIM_WRITES=writes)
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            files = left(work)
            if succeeds:
                expect(result.returncode == 0, f"{what}: status {result.returncode}")
                expect(result.stdout == FINAL, f"{what}: stdout {result.stdout!r}")
                expect(files.get("doc.zxm") == PACKED,
                       f"{what}: packed {files.get('doc.zxm', b'')[:8].hex()}...")
            else:
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stdout == WRITE_ERROR, f"{what}: stdout {result.stdout!r}")
                expect(list(files) == ["doc.xml"], f"{what}: left {list(files)}")
            expect(files["doc.xml"] == DOCUMENT, f"{what}: the input changed")


def test_close_reports_failed_write_back():
    """The close is the last step: everything is written and the final report made, and only
    then does the close fail. The output is removed by its name, where that name still leads to
    the file that was closed: another name of it is left empty, and a file that took the name
    meanwhile is not touched."""
    for program, reports in (("zxmpack", FINAL), ("zxmunpack", UNPACK_REPORTS)):
        _, source, content, output, _ = PROGRAMS[program]
        for how in ("EIO", "EIO+link", "EIO+replace"):
            what = f"{program}, close fails ({how})"
            with zxmtest.temp_dir() as work:
                result = run_with_faults(program, work, ZXM_SHIM_CLOSE=how)
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stdout == reports + WRITE_ERROR, f"{what}: stdout {result.stdout!r}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                files = left(work)
                expected = {source: content}
                if how == "EIO+link":
                    expected[output + ".link"] = b""
                if how == "EIO+replace":
                    # The closed file, under the name it was moved to, is not ours to find.
                    expected[output] = REPLACED
                    expected[output + ".moved"] = files.get(output + ".moved")
                expect(files == expected, f"{what}: left {sorted(files)}")
                if how == "EIO+replace":
                    expect(files.get(output + ".moved") not in (None, b""),
                           f"{what}: the moved file was emptied")


def cannot_remove(work, output, reason):
    path = os.path.join(work, output)
    return f'Cannot remove file "{path}". {reason}\r\n'.encode()


def test_failed_close_spares_a_run_that_holds_the_file_now():
    """The first run's close fails; before the run removes the file by name, a second run (its
    input's name gives the same output's name) opens that very file as an existing output,
    holds it and empties it. The file is the second run's now: the first must not empty or
    remove it, and tells that it could not. The second run's writes are slowed, so that the
    first's removal comes while the second is writing."""
    second_document = zxmtest.xml_like(20_000, 22)
    second_inputs = {"zxmpack": second_document,
                     "zxmunpack": b"\0\0\0\0" + zlib.compress(second_document, 9)}
    second_outputs = {"zxmpack": second_inputs["zxmunpack"], "zxmunpack": second_document}
    second_reports = {"zxmpack": zxmtest.pack_reports(second_document),
                      "zxmunpack": zxmtest.unpack_reports(second_inputs["zxmunpack"])}
    for program in PROGRAMS:
        prog, source, content, output, _ = PROGRAMS[program]
        second_source = "second:" + source
        what = f"{program}, a failed close and a second run at the file"
        with zxmtest.temp_dir() as work, zxmtest.temp_dir() as markers:
            closed, resume = os.path.join(markers, "closed"), os.path.join(markers, "resume")
            target = os.path.splitext(output)[1]
            first_env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=target,
                                          ZXM_SHIM_CLOSE="EIO", ZXM_SHIM_CLOSED=closed,
                                          ZXM_SHIM_RESUME=resume)
            second_env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=target,
                                           ZXM_SHIM_DELAY_MS="1500")
            zxmtest.write(os.path.join(work, source), content)
            zxmtest.write(os.path.join(work, second_source), second_inputs[program])
            path = os.path.join(work, output)
            first = zxmtest.start(prog, [source], work, first_env)
            second = None
            if expect(first.wait_until(lambda: os.path.exists(closed), 30),
                      f"{what}: the first run never closed its output"):
                second = zxmtest.start(prog, [second_source], work, second_env)
                expect(second.wait_until(lambda: os.path.getsize(path) == 0, 30),
                       f"{what}: the second run never emptied the output")
            zxmtest.write(resume, b"")
            first_result = first.finish(60)
            expect(first_result.returncode == 1 and first_result.stdout.endswith(WRITE_ERROR),
                   f"{what}: the first run: {first_result!r:.300}")
            expect(first_result.stderr == cannot_remove(work, output, IN_USE),
                   f"{what}: the first run's stderr {first_result.stderr!r}")
            if second is not None:
                second_result = second.finish(60)
                printed = "".join(second_reports[program]).encode()
                expect(second_result == zxmtest.Result(0, printed, b""),
                       f"{what}: the second run: {second_result!r:.300}")
            expected = {source: content, second_source: second_inputs[program],
                        output: second_outputs[program]}
            expect(left(work) == expected, f"{what}: left {sorted(left(work))}")


# A failure after the output was created, and a removal the file system refuses. The output is
# emptied before its name is removed, so it is left empty.
# program, the shim's settings, what the run prints on standard output
REMOVAL_CASES = [
    ("zxmpack", {"ZXM_SHIM_WRITES": "-,ENOSPC,ENOSPC"}, FINAL + WRITE_ERROR),
    ("zxmunpack", {"ZXM_SHIM_WRITES": "ENOSPC,ENOSPC"}, b"   0.00%   0.00%" + WRITE_ERROR),
    ("zxmpack", {"ZXM_SHIM_CLOSE": "EIO"}, FINAL + WRITE_ERROR),
    ("zxmunpack", {"ZXM_SHIM_CLOSE": "EIO"}, UNPACK_REPORTS + WRITE_ERROR),
]


def test_removal_refused():
    for program, faults, stdout in REMOVAL_CASES:
        _, source, content, output, _ = PROGRAMS[program]
        for code, reason in (("EBUSY", "Device or resource busy"),
                             ("EPERM", "Operation not permitted")):
            what = f"{program}, {faults}, removal fails with {code}"
            with zxmtest.temp_dir() as work:
                told = cannot_remove(work, output, reason)
                result = run_with_faults(program, work, ZXM_SHIM_UNLINK=code, **faults)
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(result.stdout == stdout, f"{what}: stdout {result.stdout!r}")
                expect(result.stderr == told, f"{what}: stderr {result.stderr!r}")
                expect(left(work) == {source: content, output: b""},
                       f"{what}: left {sorted(left(work))}")
            with zxmtest.temp_dir() as work:
                status, both = run_into_one_file(program, work, ZXM_SHIM_UNLINK=code, **faults)
                expect(status == 1 and both == cannot_remove(work, output, reason) + stdout,
                       f"{what}, one file for both: status {status}, {both!r}")


def test_failed_close_of_an_output_made_through_a_link():
    """The output's name is a link to a file still to be made: after a failed close, the file
    made where the link leads is removed, and the link stays."""
    for program, reports in (("zxmpack", FINAL), ("zxmunpack", UNPACK_REPORTS)):
        _, source, content, output, _ = PROGRAMS[program]
        what = f"{program}, close fails, the output made through a link"
        with zxmtest.temp_dir() as work:
            os.mkdir(os.path.join(work, "made"))
            os.symlink("made/" + output, os.path.join(work, output))
            expected = zxmtest.snapshot(work)
            result = run_with_faults(program, work, ZXM_SHIM_CLOSE="EIO")
            expect(result == zxmtest.Result(1, reports + WRITE_ERROR, b""),
                   f"{what}: {result!r:.300}")
            expected[source] = content
            zxmtest.expect_files(work, expected, what)


def test_removal_stays_where_the_output_was_made():
    """While a failed run removes its output, another user renames a directory of the output's
    path and puts a link to the victim's own directory in its place. The removal does not walk
    the name again: the run's own file goes from the renamed directory, and the victim's file of
    the same name stays."""
    victims = b"the victim's own file of the output's name"
    for program in PROGRAMS:
        prog, source, content, output, _ = PROGRAMS[program]
        what = f"{program}, a directory of the output's path swapped for a link"
        with zxmtest.temp_dir() as work, zxmtest.temp_dir() as markers:
            paused, resume = os.path.join(markers, "paused"), os.path.join(markers, "resume")
            os.mkdir(os.path.join(work, "victim"))
            zxmtest.write(os.path.join(work, "victim", output), victims)
            os.mkdir(os.path.join(work, "d"))
            zxmtest.write(os.path.join(work, "d", source), content)
            env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=os.path.splitext(output)[1],
                                    ZXM_SHIM_WRITES="EIO,EIO", ZXM_SHIM_UNLINK="pause",
                                    ZXM_SHIM_CLOSED=paused, ZXM_SHIM_RESUME=resume)
            started = zxmtest.start(prog, ["d/" + source], work, env)
            if expect(started.wait_until(lambda: os.path.exists(paused), 30),
                      f"{what}: the run never came to the removal"):
                os.rename(os.path.join(work, "d"), os.path.join(work, "moved"))
                os.symlink("victim", os.path.join(work, "d"))
            zxmtest.write(resume, b"")
            result = started.finish(60)
            expect(result.returncode == 1 and result.stdout.endswith(WRITE_ERROR),
                   f"{what}: {result!r:.300}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            zxmtest.expect_files(work, {"victim": ("dir",), f"victim/{output}": victims,
                                        "moved": ("dir",), f"moved/{source}": content,
                                        "d": ("link", "victim")}, what)


def test_output_made_deeper_than_the_longest_path():
    """The output is made through a link in a directory whose path is longer than the system's
    longest path name, and its writes fail (a file-size limit): it is removed all the same."""
    components = ["d" * 250] * 20  # 5,020 bytes of path below the work directory
    limit = 16 * 1024
    for program in PROGRAMS:
        prog, source, content, output, _ = PROGRAMS[program]
        if program == "zxmpack":
            content = zxmtest.random_bytes(8 * limit, 41)  # it does not pack below the limit
        else:
            content = zxmtest.packed(zxmtest.xml_like(8 * limit, 41))
        what = f"{program}, the output made through a link deeper than PATH_MAX"
        with zxmtest.temp_dir() as work:
            # A descriptor of each directory down the chain: no path reaches the deepest one.
            levels = [os.open(work, os.O_RDONLY | os.O_DIRECTORY)]
            try:
                for name in components:
                    os.mkdir(name, dir_fd=levels[-1])
                    levels.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=levels[-1]))
                deep = levels[-1]
                os.mkdir("made", dir_fd=deep)
                os.symlink("made/" + output, output, dir_fd=deep)
                with open(os.open(source, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=deep),
                          "wb") as f:
                    f.write(content)

                def deep_and_limited():
                    for name in components:
                        os.chdir(name)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                result = zxmtest.run(prog, [source], work, preexec_fn=deep_and_limited)
                expect(result.returncode == 1 and result.stdout.endswith(WRITE_ERROR),
                       f"{what}: {result!r:.300}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                made = os.open("made", os.O_RDONLY | os.O_DIRECTORY, dir_fd=deep)
                expect(os.listdir(made) == [], f"{what}: left made/{os.listdir(made)}")
                for name in os.listdir(made):
                    os.unlink(name, dir_fd=made)
                os.close(made)
                expect(sorted(os.listdir(deep)) == sorted(["made", output, source]),
                       f"{what}: left {sorted(os.listdir(deep))}")
                os.rmdir("made", dir_fd=deep)
                os.unlink(output, dir_fd=deep)
                os.unlink(source, dir_fd=deep)
            finally:
                # Emptied from the bottom up, since the temporary directory's removal takes
                # paths.
                for parent, name in reversed(list(zip(levels, components))):
                    os.rmdir(name, dir_fd=parent)
                for level in levels:
                    os.close(level)


if __name__ == "__main__":
    zxmtest.main()
