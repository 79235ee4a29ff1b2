#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window of tamrisk.exe under Wine: it opens, and it closes with exit
code 0 when the window manager asks it to (WM_DELETE_WINDOW), as when a user
clicks the title bar's close button.

    window_wine_test.py --exe tamrisk.exe [--screenshot PNG]

Runs with WINEPREFIX set to a prefix of its own (wine_run.py --host-command)
and DISPLAY set to an X server (xvfb-run). The program runs from a copy in a
scratch folder, where it keeps its settings file. --screenshot keeps a picture
of the window (ImageMagick's import), for the README.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

from Xlib import X, display, error, protocol

import wine_checks

TIMEOUT = 120.0


def wait_until(condition, what, timeout=TIMEOUT):
    return wine_checks.wait_until(condition, what, timeout, 0.2)


def windows_of(screen_display, program):
    """Top-level windows whose WM_CLASS names the program, with their titles."""
    found = []
    stack = [screen_display.screen().root]
    while stack:
        window = stack.pop()
        try:
            children = window.query_tree().children
            wm_class = window.get_wm_class()
            title = window.get_wm_name()
            attributes = window.get_attributes()
        except error.XError:
            continue
        stack.extend(children)
        if wm_class and program in wm_class and attributes.map_state == X.IsViewable and title:
            found.append((window, title if isinstance(title, str) else title.decode("latin-1")))
    return found


def ask_to_close(screen_display, window):
    """What a window manager sends when the user closes a window."""
    protocols = screen_display.intern_atom("WM_PROTOCOLS")
    delete = screen_display.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    screen_display.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="tamrisk-window-")
    try:
        program = os.path.join(scratch, "tamrisk.exe")
        shutil.copy(args.exe, program)
        process = subprocess.Popen(["wine", program], cwd=scratch)
        screen_display = display.Display()
        try:
            def main_window():
                if process.poll() is not None:
                    raise AssertionError("tamrisk.exe ended at start with exit code %d" % process.returncode)
                return [w for w, title in windows_of(screen_display, "tamrisk.exe") if title == "Tamrisk"]

            window = wait_until(main_window, "the main window titled Tamrisk")[0]
            # Wine takes a close request once the window says it understands one.
            delete = screen_display.intern_atom("WM_DELETE_WINDOW")
            wait_until(lambda: delete in (window.get_wm_protocols() or []), "WM_PROTOCOLS with WM_DELETE_WINDOW")
            if args.screenshot:
                subprocess.run(["import", "-window", str(window.id), args.screenshot], check=True)
            # A request that comes while the program is still busy starting
            # may go unseen; a user would click again, and so does the test.
            end = time.monotonic() + TIMEOUT
            while process.poll() is None and time.monotonic() < end:
                try:
                    ask_to_close(screen_display, window)
                except error.XError:
                    pass  # the window went while we asked
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            code = process.poll()
            if code is None:
                raise AssertionError("tamrisk.exe did not end after the close request")
            if code != 0:
                raise AssertionError("tamrisk.exe ended with exit code %d" % code)
            settings = os.path.join(scratch, "Tamrisk.ini")
            if not os.path.exists(settings):
                raise AssertionError("no Tamrisk.ini beside the program after it closed")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            screen_display.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("the window opened and closed with exit code 0")
    return 0


if __name__ == "__main__":
    wine_checks.run_checks(main)
