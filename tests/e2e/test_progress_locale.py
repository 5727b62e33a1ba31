"""The decimal separator of the reports is the decimal point of the user's locale: one character
as it is (however many bytes it takes), none when it is empty, and a point when it has two or
more characters. The locales are compiled here with localedef into a temporary directory that
LOCPATH points at, so nothing on the system changes; skipped (77) where localedef or the locale
sources are missing."""

import atexit
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
UNPACK = zxmtest.program("ZXMUNPACK")
SOURCES = "/usr/share/i18n/locales"

CATEGORIES = ["LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES", "LC_PAPER",
              "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"]

PLAIN = zxmtest.random_bytes(300_000, 4)
PACKED = b"\0\0\0\0" + zlib.compress(PLAIN, 9)

LOCALES = None  # the directory the compiled locales are in, made once


def localedef(*args):
    done = subprocess.run(["localedef", *args], env=zxmtest.ENV, capture_output=True, timeout=60)
    return done.returncode


def locale_source(decimal_point):
    """An en_US locale whose LC_NUMERIC has the given decimal point (localedef's notation)."""
    text = ["comment_char %", "escape_char /"]
    for category in CATEGORIES:
        text += [category, 'copy "en_US"', f"END {category}"]
    text += ["LC_NUMERIC", f'decimal_point "{decimal_point}"', 'thousands_sep ""', "grouping -1",
             "END LC_NUMERIC", ""]
    return "\n".join(text)


def custom_locale(directory, name, decimal_point, force=False):
    source = os.path.join(directory, name + ".src")
    zxmtest.write(source, locale_source(decimal_point).encode())
    # localedef refuses an empty decimal point; --force writes the locale all the same.
    options = ["-c"] if force else []
    localedef(*options, "-i", source, "-f", "UTF-8", os.path.join(directory, name + ".UTF-8"))


def two_character_point(directory):
    """localedef accepts no decimal point of two characters, so a compiled locale is changed:
    its LC_NUMERIC's first string, the decimal point, is pointed at a new string ",,"."""
    path = os.path.join(directory, "two.UTF-8", "LC_NUMERIC")
    try:
        data = bytearray(zxmtest.read(path))
    except OSError:
        return
    struct.pack_into("<I", data, 8, len(data))  # after the magic number and the count
    data += b",,\0\0"
    zxmtest.write(path, bytes(data))


def compile_locales():
    global LOCALES
    if LOCALES is not None:
        return LOCALES
    if shutil.which("localedef") is None:
        raise zxmtest.Skip("localedef is not installed")
    if not all(os.path.exists(os.path.join(SOURCES, n)) for n in ("de_DE", "en_US")):
        raise zxmtest.Skip(f"no locale sources in {SOURCES}")
    directory = tempfile.mkdtemp(prefix="zxm-locales-")
    atexit.register(shutil.rmtree, directory, ignore_errors=True)
    if localedef("-i", "de_DE", "-f", "UTF-8", os.path.join(directory, "de_DE.UTF-8")) != 0:
        raise zxmtest.Skip("localedef cannot compile de_DE")
    custom_locale(directory, "empty", "", force=True)
    custom_locale(directory, "arabic", "<U066B>")
    custom_locale(directory, "two", "<U002C>")
    two_character_point(directory)
    LOCALES = directory
    return directory


def environment(**settings):
    """The programs' environment with no locale variable but LOCPATH and `settings`."""
    env = {k: v for k, v in zxmtest.ENV.items()
           if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    env["LOCPATH"] = compile_locales()
    env.update(settings)
    return env


def decimal_point_seen(env):
    """The decimal point that the C library gives a process in `env`, or None."""
    done = subprocess.run(
        [sys.executable, "-c",
         "import locale; locale.setlocale(locale.LC_ALL, ''); "
         "print(locale.localeconv()['decimal_point'], end='')"],
        env=env, capture_output=True, timeout=zxmtest.SHORT_RUN)
    return done.stdout.decode("utf-8") if done.returncode == 0 else None


def expected(separator):
    """What each program shows for PLAIN and PACKED with the given separator."""
    positions = zxmtest.pack_report_positions(PLAIN)
    pack = [zxmtest.percent_report(p, len(PLAIN), separator) for p in positions]
    pass2, pass3, total = zxmtest.unpack_report_positions(PACKED)
    unpack = [zxmtest.percent_report(p, total, separator) for p in pass2 + pass3]
    final = zxmtest.percent_report(1, 1, separator)
    return "".join(pack + [final]).encode(), "".join(unpack + [final]).encode()


def check_locale(env, locale_point, separator, final):
    seen = decimal_point_seen(env)
    if seen != locale_point:
        raise zxmtest.Skip(f"the test locale gives the decimal point {seen!r}, "
                           f"not {locale_point!r}")
    want_pack, want_unpack = expected(separator)
    expect(want_pack.endswith(final.encode()), f"the final report is not {final!r}")
    with zxmtest.temp_dir() as work:
        zxmtest.write(os.path.join(work, "doc.xml"), PLAIN)
        zxmtest.write(os.path.join(work, "doc.zxm"), PACKED)
        for prog, argument, want in ((PACK, "doc.xml", want_pack),
                                     (UNPACK, "doc.zxm", want_unpack)):
            result = zxmtest.run(prog, [argument], work, env=env)
            what = f"{os.path.basename(prog)} with {locale_point!r}"
            expect(result.stdout == want, f"{what}: shows {result.stdout!r}, expected {want!r}")
            expect(result.returncode == 0, f"{what}: status {result.returncode}")
            # Each report is eight characters, whatever the separator's bytes.
            expect(len(result.stdout.decode("utf-8")) % 8 == 0, f"{what}: reports not 8 wide")


def test_comma_through_lang():
    check_locale(environment(LANG="de_DE.UTF-8"), ",", ",", " 100,00%")


def test_comma_through_lc_numeric_alone():
    check_locale(environment(LANG="C", LC_NUMERIC="de_DE.UTF-8"), ",", ",", " 100,00%")


def test_one_character_of_two_bytes():
    check_locale(environment(LC_ALL="arabic.UTF-8"), "\u066b", "\u066b", " 100\u066b00%")


def test_empty_decimal_point():
    check_locale(environment(LC_ALL="empty.UTF-8"), "", "", "  10000%")


def test_two_character_decimal_point():
    check_locale(environment(LC_ALL="two.UTF-8"), ",,", ".", " 100.00%")


if __name__ == "__main__":
    zxmtest.main()
