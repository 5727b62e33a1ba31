"""The Windows programs when memory is exhausted, under wine.

oom_run.exe (tests/windows/oom_run.cpp) runs zxmpack or zxmunpack as their main functions do,
with memory exhausted in one of two ways:
- every request for memory refused from the n-th on (the allocator's test seam), for every n a
  run reaches: status 1, the reports made so far (the whole run's first ones) and then exactly
  "EOutOfMemory: Out of memory"; past the last request the whole run's output and status 0;
- the process's memory taken for real before the run but for a block of k bytes, for k from 0
  up in small steps: status 0 with the whole run's output, or status 1 as above (a failed
  system call may give another failure line of a known form).
Either way nothing on standard error, no output left and the input unchanged.

Run by tests/windows/run.sh, which builds oom_run.exe, makes the wine prefix and passes the
program in OOM_RUN_EXE. Exits 0 when every check passed, 1 otherwise, 77 without wine.
"""

import os
import re
import shutil
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

WINE = shutil.which(os.environ.get("WINE", "wine"))
if WINE is None:
    print("wine is not installed")
    sys.exit(zxmtest.SKIPPED)
OOM_RUN = os.path.abspath(zxmtest.program("OOM_RUN_EXE"))

ENV = dict(zxmtest.ENV, WINEDEBUG="-all")
FAILURE_LINE = b"EOutOfMemory: Out of memory\r\n"
# What a system call that failed for lack of memory may say instead.
OTHER_LINES = re.compile(rb'EFOpenError: Cannot open file "[^"\r\n]+"\. [^\r\n]+\r\n'
                         rb'|EFCreateError: Cannot create file "[^"\r\n]+"\. [^\r\n]+\r\n'
                         rb"|EReadError: Stream read error\r\n|EWriteError: Stream write error\r\n")
REQUESTS = re.compile(rb"requests (\d+)\r?\n")
KIB = 1024
# The heap hands blocks from about 512 KiB on to the system and back, so a larger block given
# back is no room for the run's smaller requests.
LEFT_BLOCKS = range(0, 512 * KIB, 16 * KIB)
TIME_BOUND = 120  # seconds for each sweep; a run under wine takes a fraction of one

PLAIN = zxmtest.random_bytes(200_000, 11)  # several blocks: reports before most requests
PACKED = b"\0\0\0\0" + zlib.compress(PLAIN, 9)
CASES = [("pack", "doc.xml", PLAIN, "doc.zxm"), ("unpack", "doc.zxm", PACKED, "doc.xml")]


def run(program, document, cwd, **settings):
    env = dict(ENV, ZXM_PROGRAM=program, **{k: str(v) for k, v in settings.items()})
    return zxmtest.run(OOM_RUN, [document], cwd, env=env, prefix=[WINE], timeout=60)


def check(result, whole, work, before, output, what, other_lines=False):
    """A run's outcome: the whole run's, or a failure after a prefix of its reports. Returns
    whether the run succeeded."""
    expect(result.stderr == b"", f"{what}: standard error {result.stderr[:200]!r}")
    if result.returncode == 0:
        expect(result.stdout == whole.stdout, f"{what}: printed {result.stdout[-60:]!r}")
        expect(zxmtest.read(os.path.join(work, output)) == whole.output, f"{what}: {output}")
        os.remove(os.path.join(work, output))
        return True
    line = re.search(rb"E[A-Za-z]+: [^\r\n]*\r\n\Z", result.stdout)
    reports = result.stdout[:line.start()] if line else result.stdout
    known = line is not None and (line.group() == FAILURE_LINE
                                  or (other_lines and OTHER_LINES.fullmatch(line.group())))
    expect(result.returncode == 1, f"{what}: status {result.returncode}")
    expect(known, f"{what}: printed {result.stdout[-80:]!r}")
    expect(len(reports) % 8 == 0 and whole.stdout.startswith(reports),
           f"{what}: reports {reports[-80:]!r}")
    expect(zxmtest.snapshot(work) == before, f"{what}: left {sorted(os.listdir(work))}")
    for left in set(os.listdir(work)) - set(before):
        os.remove(os.path.join(work, left))
    return False


class Whole:
    """A whole run's outcome with the output it made."""

    def __init__(self, result, output):
        self.stdout, self.stderr, self.output = result.stdout, result.stderr, output


def sweep(sweep_runs):
    """Calls `sweep_runs(program, document, output, work, before, whole)` for each program, in
    a directory that holds only its input, with the whole run's outcome (and output bytes)."""
    for program, document, content, output in CASES:
        with zxmtest.temp_dir() as work:
            zxmtest.write(os.path.join(work, document), content)
            before = zxmtest.snapshot(work)
            whole = run(program, document, work, ZXM_FAIL_FROM=0)
            expect(whole.returncode == 0, f"{program}, the whole run: {whole!r:.200}")
            made = zxmtest.read(os.path.join(work, output))
            os.remove(os.path.join(work, output))
            started = time.monotonic()
            sweep_runs(program, document, output, work, before, Whole(whole, made))
            expect(time.monotonic() - started < TIME_BOUND, f"{program}: the sweep took too long")


def test_memory_refused_from_every_request():
    def runs(program, document, output, work, before, whole):
        counted = REQUESTS.fullmatch(whole.stderr)
        expect(counted is not None, f"{program}: no count of requests: {whole.stderr!r}")
        requests = int(counted.group(1)) if counted else 0
        expect(requests > 8, f"{program}: only {requests} requests")
        print(f"  {program}: {requests} requests, {len(whole.stdout) // 8} reports")
        for n in range(1, requests + 2):
            result = run(program, document, work, ZXM_FAIL_FROM=n)
            succeeded = check(result, whole, work, before, output,
                              f"{program}, requests refused from {n}")
            expect(succeeded == (n > requests), f"{program}, n = {n}: succeeded {succeeded}")
    sweep(runs)


def test_memory_exhausted_for_real():
    def runs(program, document, output, work, before, whole):
        outcomes = []
        for left in LEFT_BLOCKS:
            result = run(program, document, work, ZXM_EXHAUST_LEAVING=left)
            outcomes.append(check(result, whole, work, before, output,
                                  f"{program}, {left // KIB} KiB left", other_lines=True))
        print(f"  {program}: {outcomes.count(False)} runs out of memory, "
              f"{outcomes.count(True)} succeed")
        expect(not outcomes[0], f"{program}: runs with no memory left")
    sweep(runs)


if __name__ == "__main__":
    zxmtest.main()
