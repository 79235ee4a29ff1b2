#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The icon and version resources of each Windows program, read back with
icoutils (wrestool, icotool): the icon in every size the build draws, and a
version resource that carries the version of project().

    resources_test.py --version V --sizes 16,32,... PROGRAM.exe...
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--sizes", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    major, minor = (int(v) for v in args.version.split(".")[:2])
    sizes = sorted(int(s) for s in args.sizes.split(","))
    failures = []
    with tempfile.TemporaryDirectory(prefix="tamrisk-resources-") as work:
        for exe in args.programs:
            name = os.path.basename(exe)
            ico = os.path.join(work, name + ".ico")
            with open(ico, "wb") as f:
                subprocess.run(["wrestool", "-x", "--type=14", exe], stdout=f, check=True)
            listing = subprocess.run(["icotool", "-l", ico], stdout=subprocess.PIPE, text=True).stdout
            found = sorted(int(w) for w in re.findall(r"--width=(\d+)", listing))
            if found != sizes:
                failures.append("%s: icon sizes %s, expected %s" % (name, found, sizes))

            version = subprocess.run(["wrestool", "-x", "--raw", "--type=16", exe], stdout=subprocess.PIPE).stdout
            fixed = version.find(struct.pack("<I", 0xFEEF04BD))
            if fixed < 0:
                failures.append("%s: no version resource" % name)
                continue
            file_ms, file_ls, product_ms = struct.unpack_from("<III", version, fixed + 8)
            if (file_ms, file_ls, product_ms) != (major << 16 | minor, 0, major << 16 | minor):
                failures.append("%s: version numbers %08x %08x %08x" % (name, file_ms, file_ls, product_ms))
            for key, value in (("FileVersion", args.version), ("ProductVersion", args.version),
                               ("ProductName", "Tamrisk"), ("OriginalFilename", name)):
                if (key + "\0").encode("utf-16-le") not in version or \
                        (value + "\0").encode("utf-16-le") not in version:
                    failures.append("%s: no %s %s in the version resource" % (name, key, value))
    for failure in failures:
        print("FAIL " + failure)
    print("resources of %d programs: %d problems" % (len(args.programs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
