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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="extcap-", dir=os.environ["WINEPREFIX"])
    home = os.path.join(folder, "home")
    os.makedirs(home)
    stream_file = os.path.join(folder, "stream.pcapng")
    stop_file = os.path.join(folder, "stop")
    ports = wine_checks.Ports()
    output = open(os.path.join(folder, "reader.txt"), "wb")
    reader = subprocess.Popen(["wine", args.reader, args.exe, windows_path(stream_file), windows_path(stop_file),
                               "--device1", "COM1", "--device2", "COM2", "--baud", "115200"],
                              cwd=folder, stdout=output, stderr=subprocess.STDOUT)
    try:
        def said(text):
            with open(os.path.join(folder, "reader.txt"), "rb") as f:
                told = f.read().decode("utf-8", "replace")
            if reader.poll() is not None:
                raise AssertionError("the reader ended early (%d): %s" % (reader.returncode, told))
            return text in told
        # The program opens both ports before it connects to the pipe.
        wait_until(lambda: said("connected"), "the program to connect to the pipe")

        rng = random.Random(7)
        first = bytes(rng.randrange(256) for _ in range(3000))
        second = bytes(rng.randrange(256) for _ in range(2000))
        for piece in range(5):
            ports.feed("COM1", first[piece * 600:(piece + 1) * 600])
            ports.feed("COM2", second[piece * 400:(piece + 1) * 400])
        expected = {"COM1": first.hex(), "COM2": second.hex()}
        wait_until(lambda: per_port(stream_file, home) == expected, "every byte of both ports in the stream")

        # Wireshark's stop: the reader closes its end; the program ends by
        # itself, with 0.
        open(stop_file, "w").close()
        try:
            code = reader.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the reader did not end")
        with open(os.path.join(folder, "reader.txt"), "rb") as f:
            told = f.read().decode("utf-8", "replace")
        if code != 0 or "ended 0" not in told:
            raise AssertionError("the program did not end cleanly on the closed pipe: %s" % told)
        print(told.strip().splitlines()[-1])
    finally:
        if reader.poll() is None:
            reader.kill()
            reader.wait()
        output.close()
    return 0


if __name__ == "__main__":
    wine_checks.run_checks(main)
