"""The output is readable by no more users than the input: a new output takes the input's read
and write permission bits, less the umask, and an existing output that the user owns is narrowed
to at most the input's bits, never widened. Its group is the input's, or, where the user may not
give it that group, it keeps its group without group access; where an access list decides who
reads, the group gets no more than all others. Its owner keeps reading and writing whatever the
input's bits, so that a read-only input packs again and a failed run removes its output.
The runs are made by a user of their own under umask 022, and another user tries to read what
they leave."""

import errno
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
DOCUMENT = b"<doc>\n" + b"  <row>private, for the owner only</row>\n" * 40 + b"</doc>\n"
PACKED = zxmtest.packed(DOCUMENT)
EARLIER = b"an earlier file of the output's name"
WRITE_ERROR = zxmtest.failure_line("EWriteError", "Stream write error")
RUNNER = 4242  # the user who runs the programs: not root, not nobody
AS_RUNNER = ["setpriv", f"--reuid={RUNNER}", f"--regid={RUNNER}", "--clear-groups"]
SECRET, STAFF, OTHER = 4343, 4444, 4545  # groups: the runner is in the first two
READER = 4646  # another user, in STAFF only
NAMED = 4747  # a user that an access list names, in no group
AS_RUNNER_IN_GROUPS = [*AS_RUNNER[:-1], f"--groups={SECRET},{STAFF}"]
AS_READER = ["setpriv", f"--reuid={READER}", f"--regid={STAFF}", "--clear-groups"]
AS_NAMED = ["setpriv", f"--reuid={NAMED}", f"--regid={NAMED}", "--clear-groups"]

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
    (0o444, None, 0o644),  # the owner's write bit kept
    (0o444, 0o644, 0o644),
]


def need_root():
    if os.geteuid() != 0:
        raise zxmtest.Skip("the runs are made as users of their own, which needs root")
    zxmtest.unprivileged()  # raises Skip where setpriv cannot change the user


def runners_directory(work, files, group=RUNNER, mode=0o755):
    """The runner's directory `work`/mine, of `group` with `mode`, holding `files`: (name,
    content, group, mode) each, the runner's."""
    mine = os.path.join(work, "mine")
    os.mkdir(mine)
    os.chown(mine, RUNNER, group)
    os.chmod(mine, mode)
    for name, data, file_group, file_mode in files:
        zxmtest.write(os.path.join(mine, name), data)
        os.chown(os.path.join(mine, name), RUNNER, file_group)
        os.chmod(os.path.join(mine, name), file_mode)
    return mine


def run_as_runner(prog, args, cwd, what, prefix=AS_RUNNER):
    """A run under umask 022 that must succeed quietly."""
    result = zxmtest.run(prog, args, cwd, prefix=prefix, preexec_fn=lambda: os.umask(0o022))
    expect(result.returncode == 0 and result.stderr == b"", f"{what}: {result!r:.200}")


def read_as(prefix, path):
    """What the user of `prefix` reads of `path`: nothing where they may not."""
    return subprocess.run([*prefix, "cat", path], env=zxmtest.ENV, capture_output=True,
                          timeout=zxmtest.SHORT_RUN).stdout


def test_output_permissions():
    need_root()
    as_nobody = zxmtest.unprivileged()
    for (prog, source, content, output, made), (in_mode, out_mode, mode) in (
            (p, c) for p in PROGRAMS for c in CASES):
        what = (f"{os.path.basename(prog)}, input {in_mode:04o}, "
                f"output {'new' if out_mode is None else f'{out_mode:04o}'}")
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            files = [(source, content, RUNNER, in_mode)]
            if out_mode is not None:
                files.append((output, EARLIER, RUNNER, out_mode))
            mine = runners_directory(work, files)
            run_as_runner(copy, [source], mine, what)
            path = os.path.join(mine, output)
            expect(zxmtest.read(path) == made, f"{what}: the output's content")
            got = os.stat(path).st_mode & 0o7777
            expect(got == mode, f"{what}: the output's mode {got:04o}, expected {mode:04o}")
            read_by_nobody = read_as(as_nobody, path)
            expect((read_by_nobody == made) == bool(mode & 0o004),
                   f"{what}: nobody read {len(read_by_nobody)} bytes")
            expect(os.stat(os.path.join(mine, source)).st_mode & 0o7777 == in_mode,
                   f"{what}: the input's mode changed")


# The input's group and mode, the existing output's group (None: there is none; else it is 0640),
# the output's group and mode after. The directory is STAFF's, and new files there get its group.
GROUPS = [
    (SECRET, 0o640, None, SECRET, 0o640),  # given the input's group
    (SECRET, 0o640, STAFF, SECRET, 0o640),
    (OTHER, 0o640, None, STAFF, 0o600),  # the runner may not give it OTHER: no group access
    (OTHER, 0o640, STAFF, STAFF, 0o600),
    (OTHER, 0o644, None, STAFF, 0o644),  # but what the input gives to all
    (STAFF, 0o640, None, STAFF, 0o640),  # the same group: nothing to change
]


def test_output_group():
    """A member of the directory's group who may not read the input may not read the output
    either, the output new or existing."""
    need_root()
    for (prog, source, content, output, made), (in_group, in_mode, out_group, group, mode) in (
            (p, c) for p in PROGRAMS for c in GROUPS):
        what = (f"{os.path.basename(prog)}, input {in_mode:04o} of group {in_group}, output "
                f"{'new' if out_group is None else f'of group {out_group}'}")
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            files = [(source, content, in_group, in_mode)]
            if out_group is not None:
                files.append((output, EARLIER, out_group, 0o640))
            team = runners_directory(work, files, STAFF, 0o2775)
            run_as_runner(copy, [source], team, what, AS_RUNNER_IN_GROUPS)
            path = os.path.join(team, output)
            expect(zxmtest.read(path) == made, f"{what}: the output's content")
            info = os.stat(path)
            expect((info.st_gid, info.st_mode & 0o7777) == (group, mode),
                   f"{what}: the output's group {info.st_gid}, mode {info.st_mode & 0o7777:04o}")
            read_by_reader = read_as(AS_READER, path)
            expect((read_by_reader == made) == bool(mode & (0o040 if group == STAFF else 0o004)),
                   f"{what}: the reader read {len(read_by_reader)} bytes")


def test_read_only_input():
    """A 0444 input: an output whose close fails is removed, without a word of a removal that
    could not be made, and the output a run left is replaced by the next run."""
    need_root()
    for prog, source, content, output, made in PROGRAMS:
        what = f"{os.path.basename(prog)}, a read-only input"
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            # The shim is loaded from where the runner may read it.
            failing_close = zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=f"/{output}",
                                              ZXM_SHIM_CLOSE="EIO")
            failing_close["LD_PRELOAD"] = zxmtest.reachable_copy(os.environ["IO_FAULTS"],
                                                                 os.path.join(work, "bin"))
            mine = runners_directory(work, [(source, content, RUNNER, 0o444)])
            result = zxmtest.run(copy, [source], mine, env=failing_close, prefix=AS_RUNNER)
            expect(result.returncode == 1 and result.stdout.endswith(WRITE_ERROR)
                   and result.stderr == b"", f"{what}, a failed close: {result!r:.200}")
            expect(not os.path.exists(os.path.join(mine, output)),
                   f"{what}, a failed close: the output stays")
            for again in ["", ", again"]:
                run_as_runner(copy, [source], mine, what + again)
                expect(zxmtest.read(os.path.join(mine, output)) == made,
                       f"{what}{again}: the output's content")


# The tags of an access list's entries, as the kernel stores them in its extended attribute.
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


def set_access_list(path, attribute, entries):
    """Gives `path` the list `entries`, (tag, id or None, permission bits) each, as its access
    list ("system.posix_acl_access") or its default one ("system.posix_acl_default")."""
    data = struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tag, bits, 0xFFFFFFFF if who is None else who)
        for tag, who, bits in sorted(entries, key=lambda e: (e[0], e[1] or 0)))
    try:
        os.setxattr(path, attribute, data)
    except OSError as error:
        if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            raise zxmtest.Skip("the file system keeps no access lists")
        raise


def test_access_lists():
    """Where an access list decides who reads, the group bits are its mask: neither the input's
    list nor the one the output takes from its directory's default lets anyone read the output
    who may not read the input."""
    need_root()
    # The input's list lets NAMED read it and its own group, STAFF, not: its mode shows 0640.
    input_list = [(ACL_USER_OBJ, None, 6), (ACL_USER, NAMED, 4), (ACL_GROUP_OBJ, None, 0),
                  (ACL_MASK, None, 4), (ACL_OTHER, None, 0)]
    # The directory's default list lets NAMED read and write every file made there.
    default_list = [(ACL_USER_OBJ, None, 7), (ACL_USER, NAMED, 6), (ACL_GROUP_OBJ, None, 5),
                    (ACL_MASK, None, 7), (ACL_OTHER, None, 5)]
    for prog, source, content, output, made in PROGRAMS:
        for listed, outsider in (("the input's list", AS_READER),
                                 ("the directory's default list", AS_NAMED)):
            what = f"{os.path.basename(prog)}, {listed}"
            with zxmtest.temp_dir() as work:
                copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
                team = runners_directory(work, [(source, content, STAFF, 0o640)], STAFF, 0o2775)
                if outsider is AS_READER:
                    set_access_list(os.path.join(team, source), "system.posix_acl_access",
                                    input_list)
                else:
                    set_access_list(team, "system.posix_acl_default", default_list)
                expect(read_as(outsider, os.path.join(team, source)) == b"",
                       f"{what}: the outsider reads the input")
                run_as_runner(copy, [source], team, what, AS_RUNNER_IN_GROUPS)
                path = os.path.join(team, output)
                expect(zxmtest.read(path) == made, f"{what}: the output's content")
                got = os.stat(path).st_mode & 0o7777
                expect(got == 0o600, f"{what}: the output's mode {got:04o}, expected 0600")
                expect(read_as(outsider, path) == b"", f"{what}: the outsider reads the output")


def test_input_of_another_user():
    """An input that the runner reads as one of all others, its owner's bits empty: the output,
    the runner's, is the runner's to read and write."""
    need_root()
    for prog, source, content, output, made in PROGRAMS:
        what = f"{os.path.basename(prog)}, another user's input of mode 0044"
        with zxmtest.temp_dir() as work:
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            mine = runners_directory(work, [(source, content, RUNNER, 0o044)])
            os.chown(os.path.join(mine, source), READER, READER)
            run_as_runner(copy, [source], mine, what)
            path = os.path.join(mine, output)
            got = os.stat(path).st_mode & 0o7777
            expect(got == 0o644, f"{what}: the output's mode {got:04o}, expected 0644")
            expect(read_as(AS_RUNNER, path) == made, f"{what}: the runner cannot read the output")


if __name__ == "__main__":
    zxmtest.main()
