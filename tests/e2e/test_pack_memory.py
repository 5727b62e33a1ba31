"""zxmpack: memory stays flat whatever the document's size.

Packing a 1 GiB document (sparse zeros with text spread through it) may need no more than about
1 MiB more peak resident memory than packing a 1 KiB one.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zxmtest  # noqa: E402
from zxmtest import expect  # noqa: E402

PACK = zxmtest.program("ZXMPACK")
GIB = 2**30
ALLOWANCE_KIB = 1024


def test_peak_memory():
    with zxmtest.temp_dir() as work:
        text = b"<row>some text among the zeros</row>\n" * 28  # about 1 KiB
        zxmtest.write(os.path.join(work, "small.xml"), text[:1024])
        large = os.path.join(work, "large.xml")
        with open(large, "wb") as f:
            f.truncate(GIB)
            for offset in range(0, GIB, 64 * 2**20):
                f.seek(offset + 12345)
                f.write(text)
        peaks = {}
        for name in ["small.xml", "large.xml"]:
            limit = zxmtest.time_limit(os.path.getsize(os.path.join(work, name)))
            status, peaks[name] = zxmtest.peak_memory_kib(PACK, [name], cwd=work, timeout=limit)
            expect(status == 0, f"{name}: status {status}")
        print(f"  peak resident memory in KiB: {peaks}")
        expect(os.path.getsize(large) == GIB, "the input is unchanged in size")
        expect(os.path.getsize(os.path.join(work, "large.zxm")) > 1000, "the output is written")
        expect(peaks["large.xml"] - peaks["small.xml"] <= ALLOWANCE_KIB,
               f"1 GiB needs {peaks['large.xml'] - peaks['small.xml']} KiB more than 1 KiB")


if __name__ == "__main__":
    zxmtest.main()
