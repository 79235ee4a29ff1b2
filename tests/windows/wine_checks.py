# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Wine test scripts share: waiting for a condition with a time-out,
a check's failure as one line and exit status 1, and the pseudo-terminals
behind the COM ports that wine_run.py maps."""

import glob
import os
import socket
import sys
import time

FEED_PIECE = 512  # bytes a control line carries


def wait_until(condition, what, timeout, interval=0.1):
    """The condition's first true value; AssertionError after `timeout` s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def run_checks(main):
    """Runs main(), which fails its checks with AssertionError."""
    try:
        sys.exit(main())
    except AssertionError as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)


class Ports:
    """The pseudo-terminals behind the COM ports, through wine_run's server."""

    def __init__(self):
        self.connection = socket.create_connection(("127.0.0.1", int(os.environ["TAMRISK_PTY_CONTROL"])))
        self.stream = self.connection.makefile("rw", newline="\n")

    def command(self, line):
        self.stream.write(line + "\n")
        self.stream.flush()
        answer = self.stream.readline().strip()
        if answer != "OK":
            raise AssertionError("%s: %s" % (line, answer))

    def feed(self, port, data, later_ms=None):
        for at in range(0, len(data), FEED_PIECE):
            piece = data[at:at + FEED_PIECE].hex()
            if later_ms is None:
                self.command("FEED %s %s" % (port, piece))
            else:
                self.command("FEEDLATER %s %d %s" % (port, later_ms, piece))

    @staticmethod
    def slave(port):
        return os.path.realpath(os.path.join(os.environ["WINEPREFIX"], "ports", port))

    @staticmethod
    def slave_is_open(port):
        """Whether some process (the program or its wineserver) holds the
        port's slave open: the program has opened the port."""
        slave = Ports.slave(port)
        for fd in glob.glob("/proc/[0-9]*/fd/*"):
            try:
                if os.readlink(fd) == slave:
                    return True
            except OSError:
                pass
        return False
