"""Memory that runs out for real, beneath the programs' own allocator: an LD_PRELOAD shim
(malloc_faults.c) refuses the system's malloc, calloc and realloc from the n-th call on, for
every n a run reaches, whenever a call would need more memory than the process held at that
call. Each run ends with status 0 and the whole document, or with the reports made so far,
"EOutOfMemory: Out of memory" and status 1, nothing on standard error and nothing left; never
with an abort or another signal. Each sweep runs once with the C++ runtime's emergency pool for
exception objects and once without it (the shim refuses the runtime's set-up too, as an
address-space limit can): then the program's own reserve, given back at the first refusal, is
what the failure is raised in.

A sanitizer's runtime owns malloc in the programs, so that the shim is never called: the script
finds that it saw no call and skips, only where CTest says the build is sanitized
(ZXM_SANITIZED=1); anywhere else a shim not in effect fails."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
OUT_OF_MEMORY = zxmtest.failure_line("EOutOfMemory", "Out of memory")

# A small document, and one whose packed form spans several blocks, so that zlib's state and
# window are allocated and filled.
DOCUMENTS = {"a small document": zxmtest.xml_like(300, 3),
             "a document of 1 MB": zxmtest.xml_like(1_000_000, 4)}
SETUPS = {"with the runtime's emergency pool": "keep",
          "without the runtime's emergency pool": "refuse"}


def runs(document):
    """For each program: its input's name and content, its output's name and content, what a
    good run prints."""
    packed = zxmtest.packed(document)
    return [(PACK, "doc.xml", document, "doc.zxm", packed, zxmtest.pack_reports(document)),
            (UNPACK, "doc.zxm", packed, "doc.xml", document, zxmtest.unpack_reports(packed))]


def run_refusing(prog, source, content, work, **settings):
    """Runs `prog` on `content` in an empty `work` under the shim; returns the Result, what the
    directory held before, and the number of calls the shim counted (None: none written)."""
    zxmtest.write(os.path.join(work, source), content)
    before = zxmtest.snapshot(work)
    count = os.path.join(os.path.dirname(work), os.path.basename(work) + ".count")
    env = zxmtest.preloaded("MALLOC_FAULTS", ZXM_MALLOC_COUNT=count, **settings)
    try:
        result = zxmtest.run(prog, [source], work, env=env)
        calls = int(zxmtest.read(count)) if os.path.exists(count) else None
    finally:
        if os.path.exists(count):
            os.remove(count)
    return result, before, calls


def test_memory_runs_out_at_each_call():
    for what_document, document in DOCUMENTS.items():
        for prog, source, content, output, made, reports in runs(document):
            shown = [text.encode() for text in reports]
            for what_setup, setup in SETUPS.items():
                case = f"{os.path.basename(prog)}, {what_document}, {what_setup}"
                with zxmtest.temp_dir() as work:
                    whole, before, calls = run_refusing(prog, source, content, work,
                                                        ZXM_MALLOC_SETUP=setup)
                    expect(whole.returncode == 0 and whole.stdout == b"".join(shown),
                           f"{case}: nothing refused: {whole!r:.300}")
                    expect(zxmtest.read(os.path.join(work, output)) == made,
                           f"{case}: nothing refused: the output is not the document")
                if not calls:
                    if os.environ.get("ZXM_SANITIZED") == "1":
                        raise zxmtest.Skip("a sanitizer's allocator stands in for malloc")
                    expect(False, f"{case}: the shim counted no call ({calls}): not in effect")
                    continue
                failed = 0
                for n in range(1, calls + 2):
                    what = f"{case}, calls refused from call {n} of {calls}"
                    with zxmtest.temp_dir() as work:
                        result, before, _ = run_refusing(prog, source, content, work,
                                                         ZXM_MALLOC_SETUP=setup,
                                                         ZXM_MALLOC_FROM=str(n))
                        expect(result.stderr == b"", f"{what}: stderr {result.stderr!r:.300}")
                        if result.returncode == 0:
                            expect(result.stdout == b"".join(shown),
                                   f"{what}: stdout {result.stdout!r:.300}")
                            before[output] = made
                        else:
                            failed += 1
                            expect(result.returncode == 1, f"{what}: status {result.returncode}")
                            expect(any(result.stdout == b"".join(shown[:m]) + OUT_OF_MEMORY
                                       for m in range(len(shown))),
                                   f"{what}: stdout {result.stdout!r:.300}")
                        zxmtest.expect_files(work, before, what)
                expect(failed > 0, f"{case}: no run failed")


if __name__ == "__main__":
    zxmtest.main()
