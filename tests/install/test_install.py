"""`cmake --install BUILD --prefix DIR` puts zxmpack and zxmunpack, and nothing else, in DIR/bin,
and the installed programs run from there (each prints its usage text under its own name).

    test_install.py CMAKE BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

USAGE = {"zxmpack": " file.xml", "zxmunpack": " file.zxm"}


def main(cmake, build):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zxm-install-") as prefix:
        done = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"cmake --install failed ({done.returncode}):\n{done.stdout}{done.stderr}")
            return 1
        installed = sorted(os.path.relpath(os.path.join(top, name), prefix)
                           for top, _, names in os.walk(prefix) for name in names)
        expected = sorted(os.path.join("bin", name) for name in USAGE)
        if installed != expected:
            failures.append(f"installed {installed}, expected {expected}")
        for name, argument in USAGE.items():
            program = os.path.join(prefix, "bin", name)
            if not os.access(program, os.X_OK):
                continue
            ran = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True)
            usage = b"Usage: \r\n  " + name.encode() + argument.encode() + b"\r\n"
            if (ran.returncode, ran.stdout, ran.stderr) != (2, usage, b""):
                failures.append(f"installed {name}: status {ran.returncode}, "
                                f"stdout {ran.stdout!r}, stderr {ran.stderr!r}")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
