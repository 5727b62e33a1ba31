"""Interrupts while a document is being made (SIGINT, SIGTERM, SIGHUP, and SIGXCPU when a
CPU-time limit runs out): the output is removed as a failed run removes it, nothing more is
printed, and the process ends by that signal. The programs are slowed by a shim that sleeps
before every write of the output (or read of the input), so that the signal surely comes while
they work."""

import os
import resource
import signal
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# 1,000,000 random bytes: 16 blocks of packed output, 17 chunks of plain output, so that a
# run slowed by SLOW_MS per write has seconds of work left when its output first has bytes.
DOCUMENT = zxmtest.random_bytes(1_000_000, 31)
PACKED = b"\0\0\0\0" + zlib.compress(DOCUMENT, 9)
SLOW_MS = 200
EARLIER = b"an earlier document of the output's name\n"
HELD = 128  # text for a file or a pipe is written in blocks of this size

# program, its input's name and content, its output's name and what a complete run writes there
PROGRAMS = {
    "zxmpack": (PACK, "doc.xml", DOCUMENT, "doc.zxm", PACKED),
    "zxmunpack": (UNPACK, "doc.zxm", PACKED, "doc.xml", DOCUMENT),
}


def all_reports(program):
    """Everything a complete run prints, worked out without the programs."""
    if program == "zxmpack":
        return "".join(zxmtest.pack_reports(DOCUMENT)).encode()
    return "".join(zxmtest.unpack_reports(PACKED)).encode()


def start_slowed(program, work, target, ignored=(), slow_ms=SLOW_MS):
    """The program at work in `work`, the shim slowing every read and write of the file whose
    name ends in `target`, and the signals in `ignored` ignored from its start (as nohup and a
    background job leave them)."""
    prog, source, _, _, _ = PROGRAMS[program]
    env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=target, ZXM_SHIM_DELAY_MS=str(slow_ms))

    def dispositions():
        for number in INTERRUPTS:
            signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, INTERRUPTS)

    return zxmtest.start(prog, [source], work, env=env, preexec_fn=dispositions)


def wait_for(started, condition, what, seconds=60):
    if not started.wait_until(condition, seconds):
        raise AssertionError(f"{what}: not while the program ran, within {seconds} s")


def begins_with(path, complete):
    """Whether the run has written the first bytes of its output to `path` (which may hold an
    earlier document until the run empties it)."""
    def written():
        try:
            with open(path, "rb") as f:
                return f.read(16) == complete[:16]
        except FileNotFoundError:
            return False
    return written


def holds(pid, path):
    """Whether process `pid` has `path` open."""
    fds = f"/proc/{pid}/fd"
    try:
        return any(os.readlink(os.path.join(fds, fd)) == path for fd in os.listdir(fds))
    except FileNotFoundError:  # a descriptor closed meanwhile
        return False


def expect_printed_nothing_more(what, result, reports):
    """Only whole blocks of held text, all of them reports of the run: what was held when the
    signal came is not written, and no failure line follows."""
    shown = result.stdout
    expect(len(shown) % HELD == 0, f"{what}: held text was written out: {shown[-40:]!r}")
    expect(reports.startswith(shown), f"{what}: printed {shown[-40:]!r}")
    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")


# Where the output's name leads before the run: (name, links to make, files to make), and what
# the run makes its output through. A file made through a symbolic link is removed where it was
# made and the link stays; an existing file found behind a link is emptied, not removed.
LAYOUTS = {
    "a new file": ({}, {}),
    "a symbolic link to a file still to be made": ({"": "made/"}, {"made": None}),
    "a symbolic link to an existing file": ({"": "kept/"}, {"kept": None, "kept/": EARLIER}),
}


def lay_out(work, output, layout):
    """Makes the layout for `output`; returns the path of the file the run will write."""
    links, files = LAYOUTS[layout]
    for name, content in files.items():
        path = os.path.join(work, name + (output if name.endswith("/") else ""))
        if content is None:
            os.mkdir(path)
        else:
            zxmtest.write(path, content)
    for name, target in links.items():
        os.symlink(target + output, os.path.join(work, name + output))
    return os.path.realpath(os.path.join(work, output))


def interrupt_while_writing(program, number, layout):
    _, source, content, output, complete = PROGRAMS[program]
    what = f"{program}, {signal.Signals(number).name}, output through {layout}"
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, source), content)
        written = lay_out(work, output, layout)
        started = start_slowed(program, work, os.path.splitext(output)[1])
        try:
            # zxmunpack writes its output only in its third pass: the first two only decode.
            wait_for(started, begins_with(written, complete), f"{what}: the output has bytes")
            # Another name of the output, made by someone else while it is written.
            os.link(written, os.path.join(work, "other name"))
            before = zxmtest.snapshot(work)
            started.process.send_signal(number)
        finally:
            result = started.finish(60)
        expect(result.returncode == -number, f"{what}: status {result.returncode}")
        expect_printed_nothing_more(what, result, all_reports(program))
        expected = dict(before)
        expected["other name"] = b""
        if layout.endswith("existing file"):
            expected[os.path.relpath(written, work)] = b""
        else:
            del expected[os.path.relpath(written, work)]
        after = zxmtest.snapshot(work)
        expect(after == expected,
               f"{what}: left {sorted((k, len(v)) for k, v in after.items())}")
        expect(after.get(source) == content, f"{what}: the input changed")


def test_interrupt_removes_the_output():
    for program in PROGRAMS:
        for number in INTERRUPTS:
            interrupt_while_writing(program, number, "a new file")


def test_interrupt_removes_only_what_the_run_made():
    for program in PROGRAMS:
        for layout in LAYOUTS:
            if layout != "a new file":
                interrupt_while_writing(program, signal.SIGTERM, layout)


def test_interrupt_before_the_output_exists():
    """zxmunpack's first pass decodes the packed document before its output is created: a
    signal then ends the run, and a file of the output's name keeps its content."""
    for number in INTERRUPTS:
        what = f"zxmunpack's first pass, {signal.Signals(number).name}"
        with zxmtest.temp_dir() as work:
            source = os.path.join(work, "doc.zxm")
            zxmtest.write(source, PACKED)
            zxmtest.write(os.path.join(work, "doc.xml"), EARLIER)
            before = zxmtest.snapshot(work)
            # Every read of the packed document is slowed: the first pass takes seconds.
            started = start_slowed("zxmunpack", work, ".zxm")
            try:
                wait_for(started, lambda: holds(started.process.pid, source),
                         f"{what}: the input is open")
                started.process.send_signal(number)
            finally:
                result = started.finish(60)
            expect(result.returncode == -number, f"{what}: status {result.returncode}")
            expect(result.stdout == b"", f"{what}: stdout {result.stdout!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect(zxmtest.snapshot(work) == before, f"{what}: files changed")


def test_ignored_interrupts_stay_ignored():
    """Started with the signals ignored (nohup, a background job), the programs keep ignoring
    them: each one sent during the run changes nothing."""
    for program in PROGRAMS:
        _, source, content, output, complete = PROGRAMS[program]
        with zxmtest.temp_dir() as work:
            zxmtest.write(os.path.join(work, source), content)
            started = start_slowed(program, work, os.path.splitext(output)[1],
                                   ignored=INTERRUPTS, slow_ms=50)
            try:
                wait_for(started, begins_with(os.path.join(work, output), complete),
                         f"{program}: the output has bytes")
                for number in INTERRUPTS:
                    started.process.send_signal(number)
            finally:
                result = started.finish(60)
            expect(result.returncode == 0, f"{program}: status {result.returncode}")
            expect(result.stdout == all_reports(program),
                   f"{program}: printed {result.stdout[-40:]!r}")
            expect(result.stderr == b"", f"{program}: stderr {result.stderr!r}")
            expect(zxmtest.read(os.path.join(work, output)) == complete,
                   f"{program}: the output is not the complete document")


def cpu_seconds_of_children():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def test_cpu_time_limit():
    """A CPU-time limit (ulimit -t) that runs out while the output is being made ends the run
    as an interrupt does: SIGXCPU, the output removed, nothing more printed. The limit is 1 s,
    the least there is; the process has used most of it before the program starts, so that it
    runs out early in a run timed just before (for zxmunpack: once the output is made, after the
    first of its passes). The system counts CPU time by samples, and on a loaded machine the
    signal comes up to a few tenths of a second late: each run has more work left than that."""
    chunk = zxmtest.xml_like(1024 * 1024, 51)
    squeezer = zlib.compressobj(1)  # zxmunpack reads any level; this one is quick to make
    packed = b"\0\0\0\0" + b"".join([*(squeezer.compress(chunk) for _ in range(96)),
                                      squeezer.flush()])
    # program, input's name and content, the share of the timed run's CPU time left to it
    runs = [(PACK, "doc.xml", chunk * 8, 0.1), (UNPACK, "doc.zxm", packed, 0.5)]
    for prog, source, content, share in runs:
        what = f"{os.path.basename(prog)}, a CPU-time limit reached while writing"
        with zxmtest.temp_dir() as work:
            zxmtest.write(os.path.join(work, source), content)
            before = cpu_seconds_of_children()
            timed = zxmtest.run(prog, [source], work, timeout=60)
            needed = cpu_seconds_of_children() - before
            if not expect(timed.returncode == 0 and needed < 1.8,
                          f"{what}: the timed run: {needed:.2f} s, {timed!r:.100}"):
                continue
            os.remove(os.path.join(work, os.path.splitext(source)[0] +
                                   (".zxm" if prog == PACK else ".xml")))
            expected = zxmtest.snapshot(work)

            def limited():
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                while time.process_time() < 1 - share * needed:
                    pass
                resource.setrlimit(resource.RLIMIT_CPU, (1, resource.RLIM_INFINITY))

            result = zxmtest.run(prog, [source], work, timeout=60, preexec_fn=limited)
            expect(result.returncode == -signal.SIGXCPU, f"{what}: status {result.returncode}")
            expect(timed.stdout.startswith(result.stdout) and len(result.stdout) % HELD == 0,
                   f"{what}: printed {result.stdout[-40:]!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            zxmtest.expect_files(work, expected, what)


if __name__ == "__main__":
    zxmtest.main()
