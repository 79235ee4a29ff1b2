#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tamrisk-capture.exe under Wine, on pseudo-terminals mapped as COM ports.

    capture_wine_test.py --exe tamrisk-capture.exe --log-tool LINUX_TAMRISK_LOG

Runs through wine_run.py --host-command with TAMRISK_WINE_COM_PORTS naming
COM1, COM2 and COM10: WINEPREFIX is a prefix of its own, whose ports/COMn
links point at the pseudo-terminals' slaves, and TAMRISK_PTY_CONTROL is the
port of the server that feeds, hangs up and replugs them. The log is read
back by the Linux build's tamrisk-log (CSV), the same reader users have.

The cases:
- HEX on COM1 and COM10 (\\\\.\\COM10): requests and answers 10 ms apart come
  in their order, then a random stream on both ports comes back byte-exact;
- BIN on COM1 and COM2 at 921600 baud: a stream comes back byte-exact, also
  across COM1's adapter being unplugged and plugged in again, which the
  program reports as it happens ("COM1 lost", "COM1 opened again");
- three ports, each at its own rate and frame (8E1, 7E1, 8N1): a request
  and two answers go round in their order, each port's bytes its own;
- the log on standard output, a pipe whose reader takes 100 bytes and goes
  away (as `| head -c 100` does): the next write ends the capture, with
  status 0 and one line saying why.
Each run ends with Ctrl+C (Wine turns SIGINT into the console's CTRL_C_EVENT),
after which the program must have written everything and exit with 0.
"""

import argparse
import csv
import os
import random
import select
import signal
import subprocess
import tempfile
import time

import wine_checks

TIMEOUT = 60.0


def wait_until(condition, what, timeout=TIMEOUT):
    return wine_checks.wait_until(condition, what, timeout)


class Capture:
    """tamrisk-capture.exe running under Wine, its error output in a file."""

    def __init__(self, exe, folder, args):
        self.log = os.path.join(folder, "capture.log")
        self.errors = os.path.join(folder, "stderr.txt")
        windows_log = "Z:" + self.log.replace("/", "\\")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(["wine", exe] + args + ["-o", windows_log], cwd=folder,
                                            stdout=subprocess.DEVNULL, stderr=errors)

    def error_text(self):
        with open(self.errors, "rb") as f:
            # Standard error is a text stream on Windows: lines end in CR LF.
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def wait_for_ports(self, ports):
        def opened():
            if self.process.poll() is not None:
                raise AssertionError("tamrisk-capture.exe ended early (%d): %s" %
                                     (self.process.returncode, self.error_text()))
            return all(wine_checks.Ports.slave_is_open(p) for p in ports)
        wait_until(opened, "the program to open " + " and ".join(ports))

    def stop(self):
        """Ctrl+C, then the exit code must be 0."""
        self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("tamrisk-capture.exe did not end on Ctrl+C")
        if code != 0:
            raise AssertionError("tamrisk-capture.exe ended with %d: %s" % (code, self.error_text()))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class LogReader:
    """The log's records through the Linux build's tamrisk-log csv."""

    def __init__(self, tool, folder):
        self.tool = tool
        self.csv = os.path.join(folder, "capture.csv")

    def rows(self, log):
        """(port, bytes) of each record, in the log's order; None while the
        log cannot be read yet (it is being written)."""
        result = subprocess.run([self.tool, "csv", log, "-o", self.csv, "--date", "2026-01-01"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            return None
        with open(self.csv, newline="") as f:
            table = list(csv.DictReader(f))
        return [(row["port"], bytes.fromhex(row["bytes_hex"].replace(" ", ""))) for row in table]

    def per_port(self, log):
        rows = self.rows(log)
        if rows is None:
            return None
        streams = {}
        for port, data in rows:
            streams[port] = streams.get(port, b"") + data
        return streams


def check_streams(reader, log, expected):
    def arrived():
        streams = reader.per_port(log)
        return streams is not None and all(len(streams.get(p, b"")) >= len(d) for p, d in expected.items())
    try:
        wait_until(arrived, "every fed byte in the log")
    except AssertionError:
        streams = reader.per_port(log) or {}
        raise AssertionError("timed out waiting for every fed byte in the log: %s" % ", ".join(
            "%s %d of %d bytes" % (p, len(streams.get(p, b"")), len(d)) for p, d in expected.items()))


def compare_streams(reader, log, expected):
    streams = reader.per_port(log)
    for port, data in expected.items():
        got = streams.get(port, b"")
        if got != data:
            at = next((i for i, (a, b) in enumerate(zip(got, data)) if a != b), min(len(got), len(data)))
            raise AssertionError("%s: %d bytes logged, %d fed, first difference at byte %d"
                                 % (port, len(got), len(data), at))
    extra = set(streams) - set(expected)
    if extra:
        raise AssertionError("records of ports nobody fed: %s" % sorted(extra))


def hex_order_and_stream(exe, reader, ports):
    """HEX: requests and answers 10 ms apart in order, then a random stream."""
    folder = tempfile.mkdtemp(prefix="capture-hex-", dir=os.environ["WINEPREFIX"])
    capture = Capture(exe, folder, ["COM1", "COM10", "--baud", "115200"])
    try:
        capture.wait_for_ports(["COM1", "COM10"])
        expected = {"COM1": b"", "COM10": b""}
        rounds = 8
        for n in range(rounds):
            request, answer = b"Q%02d?" % n, b"A%02d!" % n
            ports.feed("COM1", request)
            ports.feed("COM10", answer, later_ms=10)
            expected["COM1"] += request
            expected["COM10"] += answer
            # The next request comes once the answer is on the line.
            time.sleep(0.2)
        check_streams(reader, capture.log, expected)
        # Consecutive records of a port are one utterance; each request is
        # followed by its answer.
        turns = []
        for port, data in reader.rows(capture.log):
            if turns and turns[-1][0] == port:
                turns[-1] = (port, turns[-1][1] + data)
            else:
                turns.append((port, data))
        wanted = []
        for n in range(rounds):
            wanted += [("COM1", b"Q%02d?" % n), ("COM10", b"A%02d!" % n)]
        if turns != wanted:
            raise AssertionError("the log's turns are %s, not requests each followed by its answer" % turns)

        generator = random.Random(23)
        for port in ("COM1", "COM10"):
            data = bytes(generator.getrandbits(8) for _ in range(16384))
            ports.feed(port, data)
            expected[port] += data
        check_streams(reader, capture.log, expected)
        capture.stop()
        compare_streams(reader, capture.log, expected)
    finally:
        capture.kill()
    print("HEX on COM1 and COM10: 8 request-answer turns 10 ms apart in order, 32 KiB byte-exact")


def bin_unplug_and_return(exe, reader, ports):
    """BIN at 921600 baud; COM1's adapter unplugged and plugged in again."""
    folder = tempfile.mkdtemp(prefix="capture-bin-", dir=os.environ["WINEPREFIX"])
    capture = Capture(exe, folder, ["COM1", "COM2", "--baud", "921600", "--bin"])
    try:
        capture.wait_for_ports(["COM1", "COM2"])
        generator = random.Random(24)
        expected = {"COM1": b"", "COM2": b""}
        # Every byte a BIN log can hold: not 0A, which it cannot tell from a
        # record's end, nor 00, which it leaves out.
        def stream():
            return bytes(generator.choice(range(1, 256)) for _ in range(8192)).replace(b"\n", b"\r")
        for port in ("COM1", "COM2"):
            data = stream()
            ports.feed(port, data)
            expected[port] += data
        check_streams(reader, capture.log, expected)

        ports.command("HANGUP COM1")
        wait_until(lambda: "tamrisk-capture: COM1 lost\n" in capture.error_text(), '"COM1 lost"')
        ports.command("REPLUG COM1")
        wait_until(lambda: "tamrisk-capture: COM1 opened again\n" in capture.error_text(), '"COM1 opened again"')
        capture.wait_for_ports(["COM1", "COM2"])
        for port in ("COM1", "COM2"):
            data = stream()
            ports.feed(port, data)
            expected[port] += data
        check_streams(reader, capture.log, expected)
        capture.stop()
        compare_streams(reader, capture.log, expected)
        if "COM2 lost" in capture.error_text():
            raise AssertionError("COM2 reported lost: " + capture.error_text())
    finally:
        capture.kill()
    print("BIN on COM1 and COM2 at 921600 baud: 32 KiB byte-exact across COM1 lost and opened again")


def three_ports_with_their_own_lines(exe, reader, ports):
    """Three ports as values: each its own rate and frame, merged in order."""
    folder = tempfile.mkdtemp(prefix="capture-three-", dir=os.environ["WINEPREFIX"])
    capture = Capture(exe, folder, ["COM1@57600/8E1", "COM2@19200/7E1", "COM10", "--baud", "115200"])
    try:
        capture.wait_for_ports(["COM1", "COM2", "COM10"])
        wanted = []
        for n in range(4):
            for port, text in (("COM1", b"Q%d?" % n), ("COM2", b"A%d!" % n), ("COM10", b"C%d." % n)):
                ports.feed(port, text)
                wanted.append((port, text))
                # The next port speaks once this one's record is in the log.
                wait_until(lambda: (reader.rows(capture.log) or [])[-1:] == [(port, text)],
                           "%s's %r in the log" % (port, text))
        capture.stop()
        rows = reader.rows(capture.log)
        if rows != wanted:
            raise AssertionError("the log's records are %s, not %s" % (rows, wanted))
        last = "tamrisk-capture: stopped; all %d bytes captured are in the log file\n" % sum(
            len(text) for _, text in wanted)
        if capture.error_text() != last:
            raise AssertionError("tamrisk-capture.exe said: " + capture.error_text())
    finally:
        capture.kill()
    print("three ports at 57600 8E1, 19200 7E1 and 115200 8N1: 12 records in their order")


def stdout_reader_gone(exe, ports):
    """-o - into a pipe whose reader goes away: the capture ends."""
    folder = tempfile.mkdtemp(prefix="capture-pipe-", dir=os.environ["WINEPREFIX"])
    errors = os.path.join(folder, "stderr.txt")
    with open(errors, "wb") as error_file:
        process = subprocess.Popen(["wine", exe, "COM1", "COM2", "-o", "-"], cwd=folder,
                                   stdout=subprocess.PIPE, stderr=error_file)

    def error_text():
        with open(errors, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    try:
        def opened():
            if process.poll() is not None:
                raise AssertionError("tamrisk-capture.exe ended early (%d): %s" % (process.returncode, error_text()))
            return all(wine_checks.Ports.slave_is_open(p) for p in ("COM1", "COM2"))
        wait_until(opened, "the program to open COM1 and COM2")
        ports.feed("COM1", b"A" * 200)
        got = b""
        deadline = time.monotonic() + TIMEOUT
        while len(got) < 100:
            if time.monotonic() > deadline:
                raise AssertionError("only %d bytes of the log came through the pipe" % len(got))
            readable, _, _ = select.select([process.stdout], [], [], 0.5)
            if readable:
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError("the pipe ended early: " + error_text())
                got += chunk
        process.stdout.close()  # as head -c 100 does
        ports.feed("COM1", b"B" * 200)
        try:
            code = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("tamrisk-capture.exe ran on after its pipe's reader had gone: " + error_text())
        if code != 0:
            raise AssertionError("tamrisk-capture.exe ended with %d: %s" % (code, error_text()))
        if "tamrisk-capture: the log's reader has gone; the capture ended\n" not in error_text():
            raise AssertionError("no line says why it ended: " + error_text())
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    print("-o - into a pipe whose reader went: ended with 0 and its line")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--log-tool", required=True)
    args = parser.parse_args()
    ports = wine_checks.Ports()
    reader = LogReader(args.log_tool, tempfile.mkdtemp(prefix="capture-csv-", dir=os.environ["WINEPREFIX"]))
    hex_order_and_stream(args.exe, reader, ports)
    bin_unplug_and_return(args.exe, reader, ports)
    three_ports_with_their_own_lines(args.exe, reader, ports)
    stdout_reader_gone(args.exe, ports)
    return 0


if __name__ == "__main__":
    wine_checks.run_checks(main)
