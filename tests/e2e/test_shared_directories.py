"""Symbolic links in shared directories, such as /tmp, where anyone may plant one.

In a directory that is sticky and writable by others, a link (the output's name, dangling or
not, or the input's name) is followed only when it belongs to the user running the program or
to the directory's owner, as the kernel's fs.protected_symlinks rule has it, whatever the
machine's setting; otherwise the run fails with "Permission denied" and nothing is created,
emptied or written. The rule binds root too: the links are handed to `nobody` with lchown, so
the script needs root (CI runs as root).
"""

import os
import pwd
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
HEADER = b"\0\0\0\0"
DOCUMENT = b"<doc>\n" + b"  <row>a document of the runner's</row>\n" * 50 + b"</doc>\n"
PRIVATE = b"<doc>\n" + b"  <secret>the victim's private document</secret>\n" * 50 + b"</doc>\n"
VICTIMS = b"the victim's own file, which no run may touch"
DENIED = "Permission denied"

# program, input's extension, output's extension, what a plain input is packed or unpacked from
PROGRAMS = [(PACK, ".xml", ".zxm", lambda plain: plain),
            (UNPACK, ".zxm", ".xml", lambda plain: HEADER + zlib.compress(plain, 9))]

# The shared directory's mode and owner, the planted link's owner ("runner": the user running
# the program), and whether the link is followed.
SHARED = [
    (0o1777, "root", "nobody", False),
    (0o1777, "nobody", "runner", True),  # the runner's own link
    (0o1777, "nobody", "nobody", True),  # the directory's owner's link
    (0o0777, "root", "nobody", True),  # not sticky
    (0o1775, "root", "nobody", True),  # sticky, but not writable by others
]


def open_error(path, reason):
    return zxmtest.failure_line("EFOpenError", f'Cannot open file "{path}". {reason}')


def create_error(path, reason):
    return zxmtest.failure_line("EFCreateError", f'Cannot create file "{path}". {reason}')


def packed(plain):
    return HEADER + zlib.compress(plain, 9)


def output_of(prog, plain):
    """What `prog` makes of the input that `plain` stands for."""
    return packed(plain) if prog == PACK else plain


def uid_of(user):
    return os.geteuid() if user == "runner" else pwd.getpwnam(user).pw_uid


def need_root():
    if os.geteuid() != 0:
        raise zxmtest.Skip("links of another user are made with lchown, which needs root")
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        raise zxmtest.Skip("there is no user nobody")


def printed_by(prog, plain):
    """What a run of `prog` prints when it succeeds on the input that `plain` stands for, from
    a run with neither link nor shared directory."""
    with zxmtest.temp_dir() as work:
        ext = ".xml" if prog == PACK else ".zxm"
        zxmtest.write(os.path.join(work, "plain" + ext), plain if prog == PACK else packed(plain))
        result = zxmtest.run(prog, ["plain" + ext], work)
        expect(result.returncode == 0, f"{os.path.basename(prog)}: the plain run: {result!r:.200}")
        return result.stdout


def plant(link, target, owner):
    os.symlink(target, link)
    os.lchown(link, uid_of(owner), -1)


def expect_run(work, prog, args, line, expected, what):
    """Runs `prog` in `work`: it prints `line` with status 1 (refused) or, when `line` is bytes of
    reports, status 0; afterwards the files under `work` are `expected`."""
    result = zxmtest.run(prog, args, work)
    failed = line.endswith(b"\r\n")
    expect(result.returncode == (1 if failed else 0), f"{what}: status {result.returncode}")
    expect(result.stdout == line, f"{what}: stdout {result.stdout!r}, expected {line!r}")
    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
    after = zxmtest.snapshot(work)
    changed = sorted(k for k in set(expected) | set(after) if expected.get(k) != after.get(k))
    expect(after == expected, f"{what}: files differ from what was expected: {changed}")


def shared_directory(work, mode, owner):
    """The victim's private directory with its file, and the shared directory."""
    victim = os.path.join(work, "victim")
    os.mkdir(victim, 0o700)
    zxmtest.write(os.path.join(victim, "file"), VICTIMS)
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, mode)
    os.chown(shared, uid_of(owner), -1)
    return shared


# Where the planted link stands and where it leads: the output's name to a file that does not
# exist yet (followed, the file is made there), the output's name to the victim's file (followed,
# it is replaced), the input's name to the victim's private document (followed, it is packed or
# unpacked into the shared directory).
LINKS = [("output", "made"), ("output", "file"), ("input", "private")]


def test_links_in_shared_directories():
    need_root()
    for prog, in_ext, out_ext, as_input in PROGRAMS:
        printed = {DOCUMENT: printed_by(prog, DOCUMENT), PRIVATE: printed_by(prog, PRIVATE)}
        for mode, dir_owner, link_owner, followed in SHARED:
            for which, target in LINKS:
                with zxmtest.temp_dir() as work:
                    what = (f"{os.path.basename(prog)}, the {which}'s name a link of {link_owner} "
                            f"to victim/{target} in a directory {mode:04o} of {dir_owner}")
                    shared = shared_directory(work, mode, dir_owner)
                    plain = PRIVATE if which == "input" else DOCUMENT
                    if which == "input":
                        zxmtest.write(os.path.join(work, "victim", target), as_input(plain))
                        link, made = f"{shared}/doc{in_ext}", f"shared/doc{out_ext}"
                        refusal = open_error(link, DENIED)
                    else:
                        zxmtest.write(os.path.join(shared, "doc" + in_ext), as_input(plain))
                        link, made = f"{shared}/doc{out_ext}", f"victim/{target}"
                        refusal = create_error(link, DENIED)
                    plant(link, f"{work}/victim/{target}", link_owner)
                    expected = zxmtest.snapshot(work)
                    if followed:
                        expected[made] = output_of(prog, plain)
                    expect_run(work, prog, ["shared/doc" + in_ext],
                               printed[plain] if followed else refusal, expected, what)


def test_each_link_of_a_chain():
    """The rule holds at every link that the name leads through, not only at the name itself:
    the runner's own links, in a private directory and then in a shared one, lead on to a link
    planted there, and the name is refused."""
    need_root()
    for prog, in_ext, out_ext, as_input in PROGRAMS:
        for target in ["file", "made"]:
            with zxmtest.temp_dir() as work:
                what = f"{os.path.basename(prog)}, a chain of links to victim/{target}"
                shared = shared_directory(work, 0o1777, "root")
                mine = os.path.join(work, "mine")
                os.mkdir(mine)
                zxmtest.write(os.path.join(mine, "doc" + in_ext), as_input(DOCUMENT))
                plant(os.path.join(mine, "doc" + out_ext), "../shared/first", "runner")
                plant(os.path.join(shared, "first"), "second", "runner")
                plant(os.path.join(shared, "second"), f"{work}/victim/{target}", "nobody")
                expect_run(work, prog, ["mine/doc" + in_ext],
                           create_error(f"{mine}/doc{out_ext}", DENIED),
                           zxmtest.snapshot(work), what)

        with zxmtest.temp_dir() as work:
            what = f"{os.path.basename(prog)}, the input a chain of links to a private file"
            shared = shared_directory(work, 0o1777, "root")
            zxmtest.write(os.path.join(work, "victim", "private"), as_input(PRIVATE))
            plant(os.path.join(work, "doc" + in_ext), "shared/first", "runner")
            plant(os.path.join(shared, "first"), f"{work}/victim/private", "nobody")
            expect_run(work, prog, ["doc" + in_ext], open_error(f"{work}/doc{in_ext}", DENIED),
                       zxmtest.snapshot(work), what)


def test_link_loops():
    """A loop of links is refused as the system would refuse it, output or input."""
    for prog, in_ext, out_ext, as_input in PROGRAMS:
        with zxmtest.temp_dir() as work:
            what = f"{os.path.basename(prog)}, the output's name a loop of links"
            zxmtest.write(os.path.join(work, "doc" + in_ext), as_input(DOCUMENT))
            os.symlink("loop", os.path.join(work, "doc" + out_ext))
            os.symlink("doc" + out_ext, os.path.join(work, "loop"))
            expect_run(work, prog, ["doc" + in_ext],
                       create_error(f"{work}/doc{out_ext}", "Too many levels of symbolic links"),
                       zxmtest.snapshot(work), what)

        with zxmtest.temp_dir() as work:
            what = f"{os.path.basename(prog)}, the input's name a link to itself"
            os.symlink("doc" + in_ext, os.path.join(work, "doc" + in_ext))
            expect_run(work, prog, ["doc" + in_ext],
                       open_error(f"{work}/doc{in_ext}", "Too many levels of symbolic links"),
                       zxmtest.snapshot(work), what)


if __name__ == "__main__":
    zxmtest.main()
