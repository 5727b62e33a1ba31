"""The output is readable by no more users than the input: a new output takes the input's read
and write permission bits, less the umask, and an existing output that the user owns is narrowed
to at most the input's bits, never widened. The runs are made by a user of their own under umask
022, and another user (nobody) tries to read what they leave."""

import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
DOCUMENT = b"<doc>\n" + b"  <row>private, for the owner only</row>\n" * 40 + b"</doc>\n"
PACKED = b"\0\0\0\0" + zlib.compress(DOCUMENT, 9)
EARLIER = b"an earlier file of the output's name"
RUNNER = 4242  # the user who runs the programs: not root, not nobody

# program, its input's name and content, its output's name and what it makes there
PROGRAMS = [(PACK, "doc.xml", DOCUMENT, "doc.zxm", PACKED),
            (UNPACK, "doc.zxm", PACKED, "doc.xml", DOCUMENT)]

# The input's mode, the existing output's mode (None: there is none), the output's mode after.
CASES = [
    (0o600, None, 0o600),
    (0o640, None, 0o640),
    (0o666, None, 0o644),  # less the umask
    (0o600, 0o644, 0o600),  # narrowed
    (0o640, 0o606, 0o600),  # narrowed to the bits both have
    (0o644, 0o600, 0o600),  # never widened
    (0o755, 0o644, 0o644),  # nor given the input's execute bits
    (0o644, 0o2644, 0o644),  # nor left with a set-group-ID bit the input lacks
]


def test_output_permissions():
    if os.geteuid() != 0:
        raise zxmtest.Skip("the runs are made as users of their own, which needs root")
    as_nobody = zxmtest.unprivileged()
    as_runner = ["setpriv", f"--reuid={RUNNER}", f"--regid={RUNNER}", "--clear-groups"]
    for (prog, source, content, output, made), (in_mode, out_mode, mode) in (
            (p, c) for p in PROGRAMS for c in CASES):
        what = (f"{os.path.basename(prog)}, input {in_mode:04o}, "
                f"output {'new' if out_mode is None else f'{out_mode:04o}'}")
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            mine = os.path.join(work, "mine")
            os.mkdir(mine)
            os.chown(mine, RUNNER, RUNNER)
            made_by_runner = [(os.path.join(mine, source), content, in_mode)]
            if out_mode is not None:
                made_by_runner.append((os.path.join(mine, output), EARLIER, out_mode))
            for path, data, path_mode in made_by_runner:
                zxmtest.write(path, data)
                os.chown(path, RUNNER, RUNNER)
                os.chmod(path, path_mode)
            result = zxmtest.run(copy, [source], mine, prefix=as_runner,
                                 preexec_fn=lambda: os.umask(0o022))
            expect(result.returncode == 0 and result.stderr == b"", f"{what}: {result!r:.200}")
            path = os.path.join(mine, output)
            expect(zxmtest.read(path) == made, f"{what}: the output's content")
            got = os.stat(path).st_mode & 0o7777
            expect(got == mode, f"{what}: the output's mode {got:04o}, expected {mode:04o}")
            read_by_nobody = subprocess.run([*as_nobody, "cat", path], env=zxmtest.ENV,
                                            capture_output=True, timeout=zxmtest.SHORT_RUN)
            expect((read_by_nobody.stdout == made) == bool(mode & 0o004),
                   f"{what}: nobody read {len(read_by_nobody.stdout)} bytes")
            expect(os.stat(os.path.join(mine, source)).st_mode & 0o7777 == in_mode,
                   f"{what}: the input's mode changed")


if __name__ == "__main__":
    zxmtest.main()
