"""Other processes at the same files: a second run racing for the output's name, and programs
that hold the input or the output with a record lock (fcntl or lockf) rather than flock.

A run empties or removes only a file it holds: when another run has locked the file it just
created, it reports the file in use and leaves the other run's document alone. A run that finds
the name gone from the file once it holds it opens the name again. A lock of either
kind held elsewhere makes the file "in use", and nothing is changed; the input may still be read
beside another reader.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import (create_error, expect, expect_files, open_error, packed,  # noqa: E402
                     unpacked)

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
IN_USE = "The file is in use by another process"
TIME_LIMIT = 60  # seconds for a run, the waits of the race included
EARLIER = b"an earlier file of the output's name, kept when the run is refused"

FIRST = b"<doc>\n" + b"  <row>the first run's document</row>\n" * 200 + b"</doc>\n"
SECOND = b"<doc>\n" + b"  <row>the second run's document, longer</row>\n" * 400 + b"</doc>\n"


def made_from(prog, content):
    """What `prog` makes of the input `content`."""
    return packed(content) if prog == PACK else unpacked(content)


def printed_alone(prog, source, content):
    """What `prog` prints when it succeeds on `content`, with nothing else going on."""
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, source), content)
        result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
        expect(result.returncode == 0, f"{os.path.basename(prog)} alone: {result!r:.200}")
        return result.stdout


# program, the first run's input, the second's, the output's name they share, and the contents.
# A name's part up to a colon is dropped for the output's name: both inputs give one output.
RACERS = [
    (PACK, "first:doc.xml", "doc.xml", "doc.zxm", FIRST, SECOND),
    (UNPACK, "first:doc.zxm", "doc.zxm", "doc.xml", packed(FIRST), packed(SECOND)),
]


def race(prog, first_input, first_content, second_input, second_content, output, what,
         first_markers, second_markers, first_ready, first_ends_first=False, first_prefix=()):
    """Runs two runs of `prog` at one output under the race_pause shim, each with its markers
    (the shim's environment variables): the first, then the second once the first has made the
    marker `first_ready`; with `first_ends_first`, the test makes the marker "first-done" once
    the first run has ended. Checks that the second run succeeds as it would alone and that
    its document is complete on disk beside the unchanged inputs. Returns the first run's
    Result, the markers made and the directory the runs ran in (removed by then), or None when
    the first run never made `first_ready`."""
    printed = printed_alone(prog, second_input, second_content)
    with zxmtest.temp_dir() as work, zxmtest.temp_dir() as markers:
        zxmtest.write(os.path.join(work, first_input), first_content)
        zxmtest.write(os.path.join(work, second_input), second_content)
        expected = dict(zxmtest.snapshot(work))
        expected[output] = made_from(prog, second_content)
        shim = dict(zxmtest.preloaded("RACE_PAUSE"), RACE_FILE=os.path.join(work, output),
                    RACE_DIR=markers)

        first = zxmtest.start(prog, [first_input], work, dict(shim, **first_markers),
                              prefix=first_prefix)
        ready = os.path.join(markers, first_ready)
        if not expect(first.wait_until(lambda: os.path.exists(ready), TIME_LIMIT),
                      f"{what}: the first run never made the marker {first_ready}"):
            first.finish(TIME_LIMIT)
            return None
        second = zxmtest.start(prog, [second_input], work, dict(shim, **second_markers))
        if first_ends_first:
            first_result = first.finish(TIME_LIMIT)
            zxmtest.write(os.path.join(markers, "first-done"), b"")
            second_result = second.finish(TIME_LIMIT)
        else:
            second_result = second.finish(TIME_LIMIT)
            first_result = first.finish(TIME_LIMIT)

        expect(second_result == zxmtest.Result(0, printed, b""),
               f"{what}: the second run: {second_result!r:.300}")
        expect_files(work, expected, what)
        return first_result, sorted(os.listdir(markers)), work


def test_two_runs_racing_for_one_output():
    """The first run creates the output; before it locks it, the second opens it as an existing
    file and locks it (the race_pause shim holds both runs there). The first must not empty or
    remove a file it does not hold: it reports the file in use, and the second's document is
    complete on disk."""
    for prog, first_input, second_input, output, first_content, second_content in RACERS:
        what = f"{os.path.basename(prog)}, two runs racing for {output}"
        raced = race(prog, first_input, first_content, second_input, second_content, output, what,
                     {"RACE_SAY_BEFORE": "first-created", "RACE_AWAIT_BEFORE": "second-holds",
                      "RACE_SAY_AFTER": "first-tried"},
                     {"RACE_SAY_AFTER": "second-holds", "RACE_AWAIT_AFTER": "first-tried"},
                     first_ready="first-created")
        if raced is None:
            continue
        first_result, markers, work = raced
        expect(markers == ["first-created", "first-tried", "second-holds"],
               f"{what}: the runs did not meet as planned: {markers}")
        expect(first_result.stdout == create_error(f"{work}/{output}", IN_USE),
               f"{what}: the first run printed {first_result.stdout!r}")
        expect(first_result.returncode == 1, f"{what}: first status {first_result.returncode}")
        expect(first_result.stderr == b"", f"{what}: first stderr {first_result.stderr!r}")


# A run that fails part of the way through: its output stops at the file-size limit.
SIZE_LIMIT = 100 * 1024
SIZE_LIMITED = [sys.executable, "-c",
                "import os, resource, sys\n"
                f"resource.setrlimit(resource.RLIMIT_FSIZE, ({SIZE_LIMIT}, {SIZE_LIMIT}))\n"
                "os.execv(sys.argv[1], sys.argv[1:])"]
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")
NOISE = zxmtest.random_bytes(1024 * 1024, 5)


def test_output_removed_before_it_is_held():
    """The second run opens the output that the first holds; before the second locks it, the
    first fails and removes it. Writing into a file that no name leads to would lose the
    document with status 0: the second run must find the name again and make a new file."""
    for prog, first_input, second_input, output, _, second_content in RACERS:
        what = f"{os.path.basename(prog)}, the output removed before the second run holds it"
        first_content = NOISE if prog == PACK else packed(NOISE)
        raced = race(prog, first_input, first_content, second_input, second_content, output, what,
                     {"RACE_SAY_AFTER": "first-holds", "RACE_AWAIT_AFTER": "second-opened"},
                     {"RACE_SAY_BEFORE": "second-opened", "RACE_AWAIT_BEFORE": "first-done"},
                     first_ready="first-holds", first_ends_first=True, first_prefix=SIZE_LIMITED)
        if raced is not None:
            first_result = raced[0]
            expect(first_result.returncode == 1 and first_result.stdout.endswith(WRITE_ERROR),
                   f"{what}: the first run: {first_result!r:.300}")


# Which file another process holds, how ("lockf": lockf(3)'s write lock; "read", "write": an
# fcntl record lock), from which byte and for how many (0: to the end), and whether the run is
# refused.
RECORD_LOCKS = [
    ("output", "lockf", 0, 0, True),
    ("output", "write", 0, 0, True),
    ("output", "read", 0, 0, True),
    ("output", "write", 100, 1, True),  # one byte, beyond the end of the earlier file
    ("input", "lockf", 0, 0, True),
    ("input", "write", 0, 0, True),
    ("input", "write", 5, 10, True),
    ("input", "read", 0, 0, False),  # another reader is no harm
]

# program, input's name and content, output's name, what the run makes
PROGRAMS = [
    (PACK, "doc.xml", SECOND, "doc.zxm", packed(SECOND)),
    (UNPACK, "doc.zxm", packed(SECOND), "doc.xml", SECOND),
]


def test_record_locks_held_by_another_program():
    for prog, source, content, output, made in PROGRAMS:
        printed = printed_alone(prog, source, content)
        for which, how, start, length, refused in RECORD_LOCKS:
            with zxmtest.temp_dir() as work:
                what = (f"{os.path.basename(prog)}, the {which} held with a {how} lock "
                        f"from byte {start} for {length or 'all'}")
                zxmtest.write(os.path.join(work, source), content)
                zxmtest.write(os.path.join(work, output), EARLIER)
                expected = zxmtest.snapshot(work)
                if refused:
                    line = (open_error(f"{work}/{source}", IN_USE) if which == "input"
                            else create_error(f"{work}/{output}", IN_USE))
                else:
                    line = printed
                    expected[output] = made
                held = os.path.join(work, source if which == "input" else output)
                with zxmtest.locked(held, how, start, length):
                    result = zxmtest.run(prog, [source], work, timeout=TIME_LIMIT)
                expect(result.stdout == line, f"{what}: stdout {result.stdout!r}")
                expect(result.returncode == (1 if refused else 0),
                       f"{what}: status {result.returncode}")
                expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
                expect_files(work, expected, what)


if __name__ == "__main__":
    zxmtest.main()
