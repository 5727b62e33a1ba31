"""Symbolic links, files and FIFOs in shared directories, such as /tmp, where anyone may plant
one.

In a directory that is sticky and writable by others, a link (the output's name, dangling or
not, the input's name, a directory on the way to either, or a link met in another link's target)
is followed only when it belongs to the user running the program or to the directory's owner,
as the kernel's fs.protected_symlinks rule has it, whatever the machine's setting; otherwise
the run fails with "Permission denied" and nothing is created, emptied or written. An existing
output there, a file or a FIFO, is written under the same rule (fs.protected_regular and
protected_fifos). The rules bind root too: the links are handed to `nobody` with lchown, so the
script needs root (CI runs as root)."""

import itertools
import os
import pwd
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import create_error, expect, expect_files, open_error, packed  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
DOCUMENT = b"<doc>\n" + b"  <row>a document of the runner's</row>\n" * 50 + b"</doc>\n"
PRIVATE = b"<doc>\n" + b"  <secret>the victim's private document</secret>\n" * 50 + b"</doc>\n"
VICTIMS = b"the victim's own file, which no run may touch"
DENIED = "Permission denied"

# program, input's extension, output's extension, what a plain input is packed or unpacked from
PROGRAMS = [(PACK, ".xml", ".zxm", lambda plain: plain),
            (UNPACK, ".zxm", ".xml", packed)]

# The shared directory's mode and owner, the planted link's owner ("runner": the user running
# the program), and whether the link is followed.
SHARED = [
    (0o1777, "root", "nobody", False),
    (0o1777, "nobody", "runner", True),  # the runner's own link
    (0o1777, "nobody", "nobody", True),  # the directory's owner's link
    (0o0777, "root", "nobody", True),  # not sticky
    (0o1775, "root", "nobody", True),  # sticky, but not writable by others
]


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


def expect_run(work, prog, args, line, expected, what, cwd=None, prefix=()):
    """Runs `prog` in `cwd` (by default `work`): it prints `line` with status 1 (refused) or, when
    `line` is bytes of reports, status 0; afterwards the files under `work` are `expected`."""
    result = zxmtest.run(prog, args, work if cwd is None else cwd, prefix=prefix)
    failed = line.endswith(b"\r\n")
    expect(result.returncode == (1 if failed else 0), f"{what}: status {result.returncode}")
    expect(result.stdout == line, f"{what}: stdout {result.stdout!r}, expected {line!r}")
    expect(result.stderr == b"", f"{what}: stderr {result.stderr!r}")
    expect_files(work, expected, what)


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


def test_directory_links_in_shared_directories():
    """A link among the directories of a name is under the rule as much as the name's last
    component: shared/evil, a link to the victim's private directory, is walked through by the
    input's name, or by the target of the output's name (the runner's own link in a private
    directory, since the output's name shares the input's directories)."""
    need_root()
    printed = {}  # (program, plain) -> what a run that succeeds prints
    for (prog, in_ext, out_ext, as_input), (mode, dir_owner, link_owner, followed), (
            which, target) in itertools.product(PROGRAMS, SHARED, LINKS):
        with zxmtest.temp_dir() as work:
            what = (f"{os.path.basename(prog)}, the {which} through a directory link of "
                    f"{link_owner} to victim/ in a directory {mode:04o} of {dir_owner}, "
                    f"{target}")
            shared = shared_directory(work, mode, dir_owner)
            plant(os.path.join(shared, "evil"), f"{work}/victim", link_owner)
            if which == "input":
                plain, name = PRIVATE, f"shared/evil/doc{in_ext}"
                zxmtest.write(os.path.join(work, "victim", "doc" + in_ext),
                              as_input(plain))
                made = f"victim/doc{out_ext}"
                refusal = open_error(f"{work}/{name}", DENIED)
            else:
                plain, name = DOCUMENT, f"mine/doc{in_ext}"
                os.mkdir(os.path.join(work, "mine"))
                zxmtest.write(os.path.join(work, name), as_input(plain))
                plant(os.path.join(work, "mine", "doc" + out_ext),
                      f"../shared/evil/{target}", "runner")
                made = f"victim/{target}"
                refusal = create_error(f"{work}/mine/doc{out_ext}", DENIED)
            expected = zxmtest.snapshot(work)
            if followed:
                expected[made] = output_of(prog, plain)
                if (prog, plain) not in printed:
                    printed[prog, plain] = printed_by(prog, plain)
            expect_run(work, prog, [name], printed[prog, plain] if followed else refusal,
                       expected, what)


# Names whose way runs through links, the links to plant (name, target, owner; "{work}" stands
# for the work directory), the current directory of the run, and what the run makes (a path
# under the work directory; None: refused, the failure line naming the given name as the
# program shows it). shared/ is a shared directory of root, victim/ the victim's private one.
WAYS = [
    # A link met inside a link's target: the runner's own link leads through shared/evil.
    ("a link in a directory link's target", "mine/sub/doc", ".",
     [("mine/sub", "../shared/evil", "runner"), ("shared/evil", "{work}/victim", "nobody")],
     None),
    ("a link in the input's link's target", "link", ".",
     [("link.IN", "shared/evil/doc.IN", "runner"), ("shared/evil", "{work}/victim", "nobody")],
     None),
    # ".." is the physical parent, reached through the link first: the link is checked even
    # where ".." would cancel it in the name's text.
    ("'..' after a refused link", "shared/evil/../deep/doc", ".",
     [("shared/evil", "{work}/victim", "nobody")], None),
    ("'..' after an allowed link", "shared/mine/../doc", ".",
     [("shared/mine", "{work}/deep/inner", "runner")], "deep/doc"),
    # A relative name, counted from the current directory, through a linked directory.
    ("a relative name through a refused link", "evil/doc", "shared",
     [("shared/evil", "{work}/victim", "nobody")], None),
    ("a relative name through an allowed link", "mine/doc", "shared",
     [("shared/mine", "../deep", "runner")], "deep/doc"),
    ("a relative name through links in a private directory", "up/doc", "deep/inner",
     [("deep/inner/up", "../../victim", "nobody")], "victim/doc"),
    # As many links as the system follows in one name, and the run goes through all of them.
    ("a chain of 40 links", "l40/doc", ".",
     [("l1", "deep", "runner")] + [(f"l{n}", f"l{n - 1}", "runner") for n in range(2, 41)],
     "deep/doc"),
]


def test_links_on_the_way():
    """Every link that resolving a name follows is checked where it stands, wherever it is met;
    the input's and the output's directories, which the two names share, alike."""
    need_root()
    for prog, in_ext, out_ext, as_input in PROGRAMS:
        for case, name, cwd, links, made in WAYS:
            with zxmtest.temp_dir() as work:
                what = f"{os.path.basename(prog)}, {case}"
                shared_directory(work, 0o1777, "root")
                os.makedirs(os.path.join(work, "deep", "inner"))
                os.mkdir(os.path.join(work, "mine"))
                # Each place a name could lead to holds a document of its own, so that the run
                # shows which one it took.
                for place in ["victim", "deep", "shared", "."]:
                    zxmtest.write(os.path.join(work, place, "doc" + in_ext),
                                  as_input(DOCUMENT + place.encode()))
                for link, target, owner in links:
                    plant(os.path.join(work, link.replace(".IN", in_ext)),
                          target.replace("{work}", work).replace(".IN", in_ext), owner)
                expected = zxmtest.snapshot(work)
                given = name + in_ext
                if made is None:
                    line = open_error(os.path.normpath(os.path.join(work, cwd, given)), DENIED)
                else:
                    plain = DOCUMENT + os.path.dirname(made).encode()
                    expected[made + out_ext] = output_of(prog, plain)
                    line = printed_by(prog, plain)
                expect_run(work, prog, [given], line, expected, what, os.path.join(work, cwd))


def chain(links):
    """`links` links in a row, l<links> -> ... -> l1 -> the directory d/ (which holds no doc)."""
    return {"d/": None, "l1": "d", **{f"l{n}": f"l{n - 1}" for n in range(2, links + 1)}}


# Names that fail on their way to the file, each as the system fails them: what to make (a name
# ending with "/" a directory, bytes a file, text a link to it), the name given, and the
# system's text.
FAILED_WAYS = [
    # The system follows at most 40 links in one name: the 40th leads on to d/, where the walk
    # fails only for want of the document; a 41st is one too many.
    (chain(40), "l40/doc", "No such file or directory"),
    (chain(41), "l41/doc", "Too many levels of symbolic links"),
    ({}, "missing/doc", "No such file or directory"),
    ({"file": b"a file"}, "file/doc", "Not a directory"),
    ({"loop": "loop"}, "loop/doc", "Too many levels of symbolic links"),
    ({"dangling": "gone/deeper"}, "dangling/doc", "No such file or directory"),
    ({"d/": None, "link": "d/../file", "file": b"a file"}, "link/doc", "Not a directory"),
    ({}, "x" * 256 + "/doc", "File name too long"),
    ({}, "x/" * 2048 + "doc", "File name too long"),
]


def test_failures_on_the_way():
    """A name that cannot be walked fails with the system's own text, as before links were
    checked on the way; a directory the user may not search, too (run as nobody)."""
    for prog, in_ext, _, _ in PROGRAMS:
        for made, name, reason in FAILED_WAYS:
            with zxmtest.temp_dir() as work:
                what = f"{os.path.basename(prog)}, {name[:40]}: {reason}"
                for path, content in made.items():
                    if path.endswith("/"):
                        os.mkdir(os.path.join(work, path))
                    elif isinstance(content, str):
                        os.symlink(content, os.path.join(work, path))
                    else:
                        zxmtest.write(os.path.join(work, path), content)
                given = name + in_ext
                expect_run(work, prog, [given], open_error(f"{work}/{given}", reason),
                           zxmtest.snapshot(work), what)

    prefix = zxmtest.unprivileged()
    for prog, in_ext, _, as_input in PROGRAMS:
        with zxmtest.temp_dir() as work:
            what = f"{os.path.basename(prog)}, through a directory the user may not search"
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            os.makedirs(os.path.join(work, "closed", "inner"))
            zxmtest.write(os.path.join(work, "closed", "inner", "doc" + in_ext),
                          as_input(DOCUMENT))
            os.symlink("closed/inner", os.path.join(work, "link"))
            os.chmod(os.path.join(work, "closed"), 0o700 if os.geteuid() == 0 else 0o600)
            expected = zxmtest.snapshot(work)
            for given in ["closed/inner/doc" + in_ext, "link/doc" + in_ext]:
                expect_run(work, copy, [given], open_error(f"{work}/{given}", DENIED), expected,
                           f"{what}: {given}", prefix=prefix)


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


RUNNER = 4242  # a user of its own for the run: neither the planter nor a directory's owner

# The shared directory's mode and owner, who planted the existing output there, and whether the
# run refuses it: only another user's file in a sticky directory writable by others is refused.
PLANTED = [
    (0o1777, "root", "nobody", True),
    (0o1777, "nobody", "nobody", False),  # the directory's owner's file
    (0o1777, "root", "runner", False),  # the runner's own file
    (0o0777, "root", "nobody", False),  # not sticky
]


def test_files_planted_in_shared_directories():
    """An existing output that another user planted in a shared directory, a file anyone may
    write or a FIFO with a reader, would hand that user the document: it is refused and stays
    untouched, and the FIFO's reader gets nothing. The runner is a third user, since root owns
    the directories."""
    need_root()
    zxmtest.unprivileged()  # raises Skip where setpriv cannot change the user
    as_runner = ["setpriv", f"--reuid={RUNNER}", f"--regid={RUNNER}", "--clear-groups"]
    for (prog, in_ext, out_ext, as_input), (mode, dir_owner, planter, refused), fifo in (
            itertools.product(PROGRAMS, PLANTED, [False, True])):
        with zxmtest.temp_dir() as work:
            what = (f"{os.path.basename(prog)}, a {'FIFO' if fifo else 'file'} of {planter} in "
                    f"a directory {mode:04o} of {dir_owner}")
            copy = zxmtest.reachable_copy(prog, os.path.join(work, "bin"))
            shared = shared_directory(work, mode, dir_owner)
            source, output = os.path.join(shared, "doc" + in_ext), f"{shared}/doc{out_ext}"
            zxmtest.write(source, as_input(DOCUMENT))
            os.chown(source, RUNNER, RUNNER)
            if fifo:
                os.mkfifo(output)
                reader = os.open(output, os.O_RDONLY | os.O_NONBLOCK)
            else:
                zxmtest.write(output, VICTIMS)
            os.chmod(output, 0o666)
            os.chown(output, RUNNER if planter == "runner" else uid_of(planter), -1)
            expected = zxmtest.snapshot(work)
            if not refused and not fifo:
                expected[f"shared/doc{out_ext}"] = output_of(prog, DOCUMENT)
            try:
                expect_run(work, copy, ["shared/doc" + in_ext],
                           create_error(output, DENIED) if refused
                           else printed_by(prog, DOCUMENT), expected, what, prefix=as_runner)
            finally:
                if fifo:
                    got = os.read(reader, 1 << 20)
                    os.close(reader)
            if fifo:
                expect(got == (b"" if refused else output_of(prog, DOCUMENT)),
                       f"{what}: the reader got {len(got)} bytes")


def test_file_replaced_between_look_and_open():
    """The user's own output in a shared directory, replaced between the look and the open by
    another user's file that comes back under the same inode number (ext4 hands a freed number
    out again at once). The shim shows the file opened as the other user's from then on: the
    name is looked at again, and that file is refused as one planted there."""
    for prog, in_ext, out_ext, as_input in PROGRAMS:
        with zxmtest.temp_dir() as work:
            what = f"{os.path.basename(prog)}, the output replaced by another user's file"
            shared = shared_directory(work, 0o1777, "runner")
            source, output = f"{shared}/doc{in_ext}", f"{shared}/doc{out_ext}"
            zxmtest.write(source, as_input(DOCUMENT))
            zxmtest.write(output, VICTIMS)
            os.chmod(output, 0o666)
            result = zxmtest.run(prog, ["doc" + in_ext], shared,
                                 env=zxmtest.preloaded("IO_FAULTS", ZXM_SHIM_TARGET=output,
                                                       ZXM_SHIM_OWNER="65534"))
            expect(result == zxmtest.Result(1, create_error(output, DENIED), b""),
                   f"{what}: {result!r:.200}")
            expect(zxmtest.read(output) == VICTIMS, f"{what}: the file was written")


if __name__ == "__main__":
    zxmtest.main()
