"""Both programs under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it), from the
smallest limit at which the program starts at all up to limits at which it succeeds, in small
steps: wherever memory runs out (the C++ runtime's start-up, the first request, zlib's state,
the exception object that reports it), the run ends with status 0 and the whole run's output,
or with status 1, the reports made so far and one failure line of a known form, and no output
left: never a signal, never a word on standard error.

Skipped (77) for a sanitizer build, whose runtime cannot start under such a limit.
"""

import os
import re
import resource
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
KIB = 1024
STEP = 16 * KIB
SUCCESSES = 4  # in a row, past the last failure, end the sweep
TIME_BOUND = 45  # seconds for the sweeps of both programs
LOADER_FAILED = 127  # the dynamic loader's status when it cannot map the program

PLAIN = zxmtest.random_bytes(300 * KIB, 21)  # several blocks: the copy reports
PACKED = b"\0\0\0\0" + zlib.compress(PLAIN, 9)


def failure_lines(work, document, output):
    """The failure lines a run may end with when memory runs out: exhausted memory itself, or a
    system call that failed for lack of it."""
    text = rb"[^\r\n]+"
    return [re.escape(zxmtest.failure_line("EOutOfMemory", "Out of memory")),
            rb'EFOpenError: Cannot open file "' + re.escape(os.path.join(work, document).encode())
            + rb'"\. ' + text + rb"\r\n",
            rb'EFCreateError: Cannot create file "' + re.escape(os.path.join(work, output).encode())
            + rb'"\. ' + text + rb"\r\n",
            re.escape(zxmtest.failure_line("EReadError", "Stream read error")),
            re.escape(zxmtest.failure_line("EWriteError", "Stream write error"))]


def run(prog, args, cwd, limit):
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return zxmtest.run(prog, args, cwd, preexec_fn=limited, timeout=60)


def smallest_start(prog, document, output, cwd):
    """The smallest limit, to 4 KiB, at which the loader maps the program and it runs."""
    def starts(limit):
        started = run(prog, [document], cwd, limit).returncode != LOADER_FAILED
        if os.path.exists(os.path.join(cwd, output)):
            os.remove(os.path.join(cwd, output))
        return started
    low, high = 256 * KIB, 256 * 1024 * KIB  # does not start; starts
    expect(starts(high), "no start at 256 MiB")
    while high - low > 4 * KIB:
        middle = (low + high) // 2 // (4 * KIB) * (4 * KIB)
        if starts(middle):
            high = middle
        else:
            low = middle
    return high


def sweep(prog, document, content, output, deadline):
    name = os.path.basename(prog)
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, document), content)
        before = zxmtest.snapshot(work)
        whole = zxmtest.run(prog, [document], work)
        expect(whole.returncode == 0, f"{name}: the run without a limit: {whole!r:.200}")
        made = zxmtest.read(os.path.join(work, output))
        os.remove(os.path.join(work, output))
        lines = re.compile(rb"(?:" + rb"|".join(failure_lines(work, document, output)) + rb")")

        start = limit = smallest_start(prog, document, output, work)
        successes = failures = succeeded_from = 0
        while successes < SUCCESSES and time.monotonic() < deadline:
            result = run(prog, [document], work, limit)
            what = f"{name} under a limit of {limit // KIB} KiB"
            if result.returncode == 0:
                successes += 1
                succeeded_from = limit if successes == 1 else succeeded_from
                expect(result.stdout == whole.stdout, f"{what}: printed {result.stdout[-80:]!r}")
                expect(zxmtest.read(os.path.join(work, output)) == made, f"{what}: {output}")
                os.remove(os.path.join(work, output))
            else:
                successes = 0
                failures += 1
                line = re.search(rb"E[A-Za-z]+: [^\r\n]*\r\n\Z", result.stdout)
                reports = result.stdout[:line.start()] if line else result.stdout
                expect(result.returncode == 1, f"{what}: status {result.returncode}")
                expect(line is not None and lines.fullmatch(line.group()),
                       f"{what}: printed {result.stdout[-120:]!r}")
                expect(len(reports) % 8 == 0 and whole.stdout.startswith(reports),
                       f"{what}: reports {reports[-80:]!r}")
                expect(zxmtest.snapshot(work) == before, f"{what}: left {os.listdir(work)}")
                for left in set(os.listdir(work)) - {document}:
                    os.remove(os.path.join(work, left))
            expect(result.stderr == b"", f"{what}: standard error {result.stderr[:200]!r}")
            limit += STEP
        expect(successes == SUCCESSES, f"{name}: the sweep did not end in {TIME_BOUND} s")
        expect(failures > 0, f"{name}: no run failed: the sweep started too high")
        print(f"  {name}: starts from {start // KIB} KiB, {failures} runs out of memory, "
              f"succeeds from {succeeded_from // KIB} KiB")


def sanitized(prog):
    return any(mark in zxmtest.read(prog) for mark in (b"__asan_init", b"__tsan_init",
                                                        b"__msan_init", b"__hwasan_init"))


def test_every_limit_fails_cleanly_or_succeeds():
    if sanitized(PACK) or sanitized(UNPACK):
        raise zxmtest.Skip("a sanitizer's runtime does not start under an address-space limit")
    deadline = time.monotonic() + TIME_BOUND
    sweep(PACK, "doc.xml", PLAIN, "doc.zxm", deadline)
    sweep(UNPACK, "doc.zxm", PACKED, "doc.xml", deadline)


if __name__ == "__main__":
    zxmtest.main()
