#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tamrisk-extcap.exe under Wine, writing into a named pipe as Wireshark for
Windows hands it one.

    extcap_wine_test.py --reader extcap_pipe_reader.exe --exe tamrisk-extcap.exe

Runs through wine_run.py --host-command with TAMRISK_WINE_COM_PORTS naming
COM1 and COM2 (pseudo-terminals fed through TAMRISK_PTY_CONTROL). The reader
(ExtcapPipeReader.cpp) makes the pipe, starts the program on COM1 and COM2
and copies the stream into a file; tshark reads that file here, and every byte
fed into each port must be in its port's packets, in order. Then the reader
closes its end of the pipe, as Wireshark stops a capture, and the program
must end by itself with 0.

Then a Wireshark that stops reading: the reader takes nothing while the
program fills the pipe, and closes its end while a write waits for room.
The program must again end by itself with 0. (Windows serialises the
requests on a pipe handle opened for synchronous I/O, so there a look at the
pipe made while such a write waits would wait behind it; Wine does not, so
here this shows the end of such a capture, not that the look never waits.)
"""

import argparse
import os
import random
import subprocess
import tempfile

import wine_checks

TIMEOUT = 60.0


def wait_until(condition, what, timeout=TIMEOUT):
    return wine_checks.wait_until(condition, what, timeout)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def per_port(stream_file, home):
    """Each interface's bytes in hex, in packet order, as tshark reads the
    file; None while it cannot be read yet."""
    result = subprocess.run(["tshark", "-r", stream_file, "-T", "fields", "-e", "frame.interface_name", "-e", "data"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=home))
    ports = {}
    for line in result.stdout.decode().splitlines():
        name, _, data = line.partition("\t")
        ports[name] = ports.get(name, "") + data
    return ports


class Reader:
    """extcap_pipe_reader.exe and the program it starts, in a folder of their
    own; paused: it reads nothing until the stop."""

    def __init__(self, args, paused=False):
        self.folder = tempfile.mkdtemp(prefix="extcap-", dir=os.environ["WINEPREFIX"])
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.stream_file = os.path.join(self.folder, "stream.pcapng")
        self.stop_file = os.path.join(self.folder, "stop")
        if paused:
            open(self.stop_file + ".pause", "w").close()
        self.told_file = os.path.join(self.folder, "reader.txt")
        self.output = open(self.told_file, "wb")
        self.process = subprocess.Popen(
            ["wine", args.reader, args.exe, windows_path(self.stream_file), windows_path(self.stop_file),
             "--device1", "COM1", "--device2", "COM2", "--baud", "115200"],
            cwd=self.folder, stdout=self.output, stderr=subprocess.STDOUT)

    def told(self):
        with open(self.told_file, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def said(self, text):
        told = self.told()
        if self.process.poll() is not None:
            raise AssertionError("the reader ended early (%d): %s" % (self.process.returncode, told))
        return text in told

    def stop(self):
        """Wireshark's stop: the reader closes its end; the program must end
        by itself, with 0. Returns the reader's last line."""
        open(self.stop_file, "w").close()
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the reader did not end")
        told = self.told()
        if code != 0 or "ended 0" not in told:
            raise AssertionError("the program did not end cleanly on the closed pipe: %s" % told)
        return told.strip().splitlines()[-1]

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()


def every_byte_then_stop(args, ports):
    reader = Reader(args)
    try:
        # The program opens both ports before it connects to the pipe.
        wait_until(lambda: reader.said("connected"), "the program to connect to the pipe")

        rng = random.Random(7)
        first = bytes(rng.randrange(256) for _ in range(3000))
        second = bytes(rng.randrange(256) for _ in range(2000))
        for piece in range(5):
            ports.feed("COM1", first[piece * 600:(piece + 1) * 600])
            ports.feed("COM2", second[piece * 400:(piece + 1) * 400])
        expected = {"COM1": first.hex(), "COM2": second.hex()}
        wait_until(lambda: per_port(reader.stream_file, reader.home) == expected,
                   "every byte of both ports in the stream")
        print("every byte, then the stop: " + reader.stop())
    finally:
        reader.close()


def full_pipe_then_gone(args, ports):
    reader = Reader(args, paused=True)
    try:
        wait_until(lambda: reader.said("connected"), "the program to connect to the pipe")
        flood = bytes(random.Random(8).randrange(256) for _ in range(200000))
        ports.feed("COM1", flood)
        wait_until(lambda: reader.said("full"), "the program to fill the pipe")
        print("a full pipe whose reader goes: " + reader.stop())
    finally:
        reader.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    ports = wine_checks.Ports()
    every_byte_then_stop(args, ports)
    full_pipe_then_gone(args, ports)
    return 0


if __name__ == "__main__":
    wine_checks.run_checks(main)
