# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Wine test scripts share: waiting for a condition with a time-out,
and a check's failure as one line and exit status 1."""

import sys
import time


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
