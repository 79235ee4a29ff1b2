#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tamrisk-log.exe under Wine against the Linux build's tamrisk-log.

Writes capture logs of its own (HEX with line breaks after CR LF, BIN with
every byte value a BIN log can hold, CR, LF and Ctrl-Z bytes that a text-mode
file would change, a midnight crossing, three ports, COM10 among them), runs
both programs on each with the same command and compares what they write:
the pcapng and CSV files and the split files must be byte-identical (the
files of COM1 to COM9 are named COM3_.bin and so on on Windows), the
stats reports the same text (Windows' console writes CR LF), and the split
files must hold exactly the bytes the log was made from. A malformed log must
fail both with status 1 and leave no output. Runs with WINEPREFIX set
(wine_run.py --host-command).

    compare_log_tool.py --linux PATH/tamrisk-log --exe PATH/tamrisk-log.exe
"""

import argparse
import filecmp
import os
import random
import subprocess
import sys
import tempfile

PORTS = ["COM3", "COM4", "COM10"]


def stamp(ms):
    ms %= 24 * 3600 * 1000
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def records(seed, count, byte_values):
    """(port, time in ms, bytes) records, crossing midnight once."""
    rng = random.Random(seed)
    out = []
    ms = 23 * 3600 * 1000 + 59 * 60 * 1000 + 50 * 1000  # 23:59:50.000
    for _ in range(count):
        ms += rng.randint(0, 900)
        size = rng.choice([1, 2, 3, rng.randint(1, 64), rng.randint(1, 4000)])
        out.append((rng.choice(PORTS), ms, bytes(rng.choice(byte_values) for _ in range(size))))
    return out


def hex_log(recs):
    """HEX form; a line break after every 0D 0A, as "Put Break after $0D$0A" writes."""
    parts = []
    for port, ms, data in recs:
        text = "".join("%02X " % b for b in data).replace("0D 0A ", "0D 0A \n")
        parts.append("\n%s %s: %s" % (port, stamp(ms), text))
    return "".join(parts).encode("ascii")


def bin_log(recs):
    """BIN form: each byte as the character of that code, in UTF-8."""
    parts = []
    for port, ms, data in recs:
        parts.append(("\n%s %s: " % (port, stamp(ms))).encode("ascii") + data.decode("latin-1").encode("utf-8"))
    return b"".join(parts)


def split_expected(recs):
    streams = {}
    for port, _ms, data in recs:
        streams[port] = streams.get(port, b"") + data
    return streams


def windows_name(name):
    """The name split gives a port's file on Windows: a DOS device name (COM1
    to COM9 among them) before the first dot gets an underscore, since
    COM3.bin would open the port COM3 there."""
    stem = name.split(".", 1)[0].upper()
    reserved = stem in ("CON", "PRN", "AUX", "NUL") or (
        len(stem) == 4 and stem[:3] in ("COM", "LPT") and stem[3] in "123456789")
    return name[:-len(".bin")] + "_.bin" if reserved else name


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("run through wine_run.py --host-command")

    all_bytes = list(range(256))
    bin_bytes = [b for b in range(256) if b not in (0x00, 0x0A)]  # BIN writes no 00, and 0A opens a record
    logs = {
        "hex.log": (hex_log(recs := records(1, 300, all_bytes)), recs),
        "hex-crlf.log": (hex_log(recs2 := records(2, 200, [0x0D, 0x0A, 0x1A, 0x41])), recs2),
        "bin.log": (bin_log(recs3 := records(3, 300, bin_bytes)), recs3),
        "bin-ctrlz.log": (bin_log(recs4 := records(4, 100, [0x0D, 0x1A, 0x41, 0xFF])), recs4),
    }
    failures = []
    checks = 0
    with tempfile.TemporaryDirectory(prefix="tamrisk-log-compare-") as work:
        for name, (data, recs) in logs.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            # Whole seconds: the C runtime's stat on Windows has no finer time.
            os.utime(os.path.join(work, name), (1714557600, 1714557600))

        for name, (_data, recs) in logs.items():
            base = name.rsplit(".", 1)[0]
            for command, dates in [("pcapng", ["--date", "2024-05-01"]), ("csv", ["--date", "2024-05-01"]),
                                   ("pcapng", []), ("csv", []), ("split", [])]:
                tag = "%s-%s%s" % (base, command, "-date" if dates else "")
                outputs = {}
                ran = True
                for side, program in (("linux", [args.linux]), ("windows", ["wine", args.exe])):
                    out = "%s.%s" % (tag, side)
                    result = run(program + [command, name, "-o", out] + dates, work)
                    checks += 1
                    if result.returncode != 0:
                        failures.append("%s %s: status %d: %s" % (side, tag, result.returncode,
                                                                   result.stderr.decode(errors="replace")))
                        ran = False
                    outputs[side] = os.path.join(work, out)
                if not ran:
                    continue
                if command == "split":
                    linux_files = sorted(os.listdir(outputs["linux"]))
                    windows_files = sorted(os.listdir(outputs["windows"]))
                    same = (windows_files == sorted(windows_name(f) for f in linux_files) and
                            all(filecmp.cmp(os.path.join(outputs["linux"], f),
                                            os.path.join(outputs["windows"], windows_name(f)), shallow=False)
                                for f in linux_files))
                    for port, expected in split_expected(recs).items():
                        with open(os.path.join(outputs["windows"], windows_name(port + ".bin")), "rb") as f:
                            if f.read() != expected:
                                failures.append("%s: %s.bin is not the bytes the log was made from" % (tag, port))
                else:
                    same = filecmp.cmp(outputs["linux"], outputs["windows"], shallow=False)
                if not same:
                    failures.append("%s: the outputs differ" % tag)

            stats = {}
            for side, program in (("linux", [args.linux]), ("windows", ["wine", args.exe])):
                result = run(program + ["stats", name, "--date", "2024-05-01"], work)
                stats[side] = result.stdout.replace(b"\r\n", b"\n")
            checks += 1
            if stats["linux"] != stats["windows"] or not stats["linux"]:
                failures.append("%s stats differ:\n%s\n%s" % (name, stats["linux"].decode(errors="replace"),
                                                               stats["windows"].decode(errors="replace")))

        # A record head that breaks off: both refuse it and write nothing.
        with open(os.path.join(work, "broken.log"), "wb") as f:
            f.write(b"\nCOM3 10:15:30.042: 41 42 \nCOM4 10:15:3")
        for side, program in (("linux", [args.linux]), ("windows", ["wine", args.exe])):
            out = "broken.%s.pcapng" % side
            result = run(program + ["pcapng", "broken.log", "-o", out, "--date", "2024-05-01"], work)
            checks += 1
            if result.returncode != 1 or os.path.exists(os.path.join(work, out)):
                failures.append("%s: a malformed log gave status %d and %s output" % (
                    side, result.returncode, "an" if os.path.exists(os.path.join(work, out)) else "no"))
            leftovers = [f for f in os.listdir(work) if f.startswith(".broken")]
            if leftovers:
                failures.append("%s: temporary files left: %s" % (side, leftovers))

    for failure in failures:
        print("FAIL " + failure)
    print("tamrisk-log.exe against tamrisk-log: %d runs, %d problems" % (checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
