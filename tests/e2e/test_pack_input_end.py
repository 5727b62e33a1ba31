"""zxmpack copies exactly the size it found at the start, so it must confirm at the end that its
input ends there and was not written meanwhile: otherwise a document rewritten during the run by
a program that takes no lock (cp), one that grew, or one whose size the system tells short (most
files of /proc, /dev/zero) packs into a document that is neither the old one nor the new one, a
prefix, or nothing, with status 0. Each is EReadError, status 1, the output removed."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
READ_FAILURE = zxmtest.failure_line("EReadError", "Stream read error")
SIZE = 400_000  # incompressible: several blocks of packed output, reports before and after
OLD = zxmtest.random_bytes(SIZE, 31)
HELD_AT_READ = 3  # the run is held before it, two chunks read


def rewritten(old):
    return zxmtest.random_bytes(len(old), 32)  # in place, the same size


def grown(old):
    return old + zxmtest.random_bytes(100_000, 33)


def test_an_input_written_during_the_run():
    done = HELD_AT_READ - 1
    for what, change in [("rewritten in place", rewritten), ("grown", grown)]:
        with zxmtest.temp_dir() as work:
            document = os.path.join(work, "doc.xml")
            zxmtest.write(document, OLD)
            # Written an hour ago: the rewrite's own time then differs, whatever the grain of
            # the file system's clock.
            an_hour_ago = time.time() - 3600
            os.utime(document, (an_hour_ago, an_hour_ago))
            markers = os.path.join(work, "markers")
            os.mkdir(markers)
            held, resume = os.path.join(markers, "held"), os.path.join(markers, "resume")
            env = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET="/doc.xml",
                                    ZXM_SHIM_READS=",".join(["-"] * done + ["pause"]),
                                    ZXM_SHIM_CLOSED=held, ZXM_SHIM_RESUME=resume)
            run = zxmtest.start(PACK, ["doc.xml"], work, env=env)
            expect(run.wait_until(lambda: os.path.exists(held), 30),
                   f"{what}: the run was not held between its reads")
            new = change(OLD)
            zxmtest.write(document, new)  # as cp does: same file, emptied and written
            zxmtest.write(resume, b"")
            result = run.finish(60)
            copied = OLD[:done * zxmtest.CHUNK] + new[done * zxmtest.CHUNK:SIZE]
            # Every block the copy filled is reported; the final report is not made.
            want = "".join(zxmtest.pack_reports(copied)[:-1]).encode() + READ_FAILURE
            expect(len(want) > len(READ_FAILURE), f"{what}: the fixture makes no report")
            expect(result.returncode == 1, f"{what}: status {result.returncode}")
            expect(result.stdout == want, f"{what}: shows {result.stdout!r}, expected {want!r}")
            expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
            expect(sorted(os.listdir(work)) == ["doc.xml", "markers"],
                   f"{what}: left {sorted(os.listdir(work))}")


# The link's target, whether the run is to fail: each of these tells the size 0 when sought.
TARGETS = [
    ("/proc/self/environ", True),
    ("/proc/self/cmdline", True),
    ("/dev/zero", True),
    ("/dev/urandom", True),
    ("/dev/null", False),  # ends where its size says: the empty document, as always
]


def test_an_input_whose_size_reads_short():
    for target, fails in TARGETS:
        with zxmtest.temp_dir() as work:
            os.symlink(target, os.path.join(work, "t.xml"))
            result = zxmtest.run(PACK, ["t.xml"], work)
            if fails:
                status, shown, left = 1, READ_FAILURE, ["t.xml"]
            else:
                status, shown, left = 0, zxmtest.FINAL_REPORT.encode(), ["t.xml", "t.zxm"]
            expect(result.returncode == status, f"{target}: status {result.returncode}")
            expect(result.stdout == shown, f"{target}: shows {result.stdout!r}")
            expect(result.stderr == b"", f"{target}: stderr {result.stderr!r}")
            expect(sorted(os.listdir(work)) == left, f"{target}: left {sorted(os.listdir(work))}")
            if not fails:
                packed = zxmtest.read(os.path.join(work, "t.zxm"))
                expect(packed == zxmtest.packed(b""), f"{target}: packed into {packed!r}")


if __name__ == "__main__":
    zxmtest.main()
