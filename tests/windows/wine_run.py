#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a Windows test program under Wine, in a Wine prefix of its own.

The emulator of the Windows build's tests (CMAKE_CROSSCOMPILING_EMULATOR):

    wine_run.py --template DIR --scratch DIR PROGRAM.exe [ARGS...]
    wine_run.py --template DIR --scratch DIR --host-command -- COMMAND [ARGS...]
    wine_run.py --template DIR --make-template

The template prefix is made once per build (wineboot); each run gets a copy
under --scratch: hard links for Windows' own files, which Wine only reads, and
real copies of the registry and the .ini files, which a run writes. So tests
that run at the same time (ctest -j) share no file they write, and each has a
wineserver of its own. The copy is removed when the run ends.

With TAMRISK_WINE_COM_PORTS set (e.g. "COM1,COM10"), each named port is mapped
to a new pseudo-terminal through the registry value HKLM\\Software\\Wine\\Ports
before the program starts, and wineserver is restarted so that Wine's mount
manager takes the mapping (a dosdevices link made by hand would be rewritten
by it). The program drives the masters through a line protocol on a loopback
TCP port, given to it as TAMRISK_PTY_CONTROL:

    FEED <port> <hex>                 writes the bytes to the port's master
    FEEDLATER <port> <ms> <hex>       the same, <ms> milliseconds from now
    HANGUP <port>                     closes the master: the device goes away
    REPLUG <port>                     a new pseudo-terminal for the port: the
                                      device is back under the same COM name
each answered by "OK" or "ERROR <text>". The registry maps each port to a
link in the prefix that points at its pseudo-terminal's slave, so that a
replugged port's new slave is found under the old name.

--host-command runs a Linux command instead, with WINEPREFIX set to the run's
prefix, for tests that start Wine themselves (several programs in one prefix).
"""

import argparse
import fcntl
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import tty

WINE_ENV = {
    # No Mono or Gecko install prompts, no debug chatter on the test's output.
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    "WINEDEBUG": "-all",
}


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINE_ENV)
    env["WINEPREFIX"] = prefix
    return env


def make_template(template):
    """Makes the template prefix once; later calls find its stamp."""
    stamp = os.path.join(template, ".tamrisk-template")
    if os.path.exists(stamp):
        return 0
    os.makedirs(os.path.dirname(template) or ".", exist_ok=True)
    lock_path = template + ".lock"
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(stamp):
            return 0
        shutil.rmtree(template, ignore_errors=True)
        env = wine_env(template)
        os.makedirs(template)
        start_server(env)
        result = subprocess.run(["wine", "wineboot", "--init"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        subprocess.run(["wineserver", "--wait"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0 or not os.path.isdir(os.path.join(template, "drive_c", "windows")):
            sys.stderr.write("wineboot failed:\n" + result.stderr)
            return 1
        with open(stamp, "w") as f:
            f.write("made by wine_run.py\n")
    return 0


def copy_prefix(template, target):
    """Hard links for the files Wine only reads, real copies of those it writes."""
    subprocess.run(["cp", "-al", template, target], check=True)
    for root, _dirs, files in os.walk(target):
        for name in files:
            if name.endswith((".reg", ".ini")) or name == ".update-timestamp":
                path = os.path.join(root, name)
                if os.path.islink(path):
                    continue
                data = open(path, "rb").read()
                os.unlink(path)
                with open(path, "wb") as f:
                    f.write(data)
    stamp = os.path.join(target, ".tamrisk-template")
    if os.path.exists(stamp):
        os.unlink(stamp)


class PtyPorts:
    """Pseudo-terminals standing for COM ports, and the control server.

    Each port has a writer thread with a queue: a command is answered as soon
    as it is queued, so that the program can read while a large feed is
    written (a pseudo-terminal holds only a few KiB), and a port's feeds and
    its hang-up happen in the order they were asked for."""

    HANGUP = object()
    REPLUG = object()

    def __init__(self, names, link_dir):
        self.masters = {}
        self.slaves = {}
        self.links = {}
        self.queues = {}
        os.makedirs(link_dir, exist_ok=True)
        for name in names:
            name = name.upper()
            self.links[name] = os.path.join(link_dir, name)
            self.plug(name)
            self.queues[name] = queue.Queue()
            threading.Thread(target=self.writer, args=(name,), daemon=True).start()

    def plug(self, name):
        """A new pseudo-terminal for the port, its link pointed at the slave."""
        master, slave = os.openpty()
        tty.setraw(slave)
        self.masters[name] = master
        self.slaves[name] = os.ttyname(slave)
        # Only the name is needed: Wine opens the slave itself.
        os.close(slave)
        link = self.links[name]
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(self.slaves[name], temporary)
        os.replace(temporary, link)
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def writer(self, name):
        while True:
            item = self.queues[name].get()
            master = self.masters[name]
            if item is PtyPorts.HANGUP:
                os.close(master)
                continue
            if item is PtyPorts.REPLUG:
                self.plug(name)
                continue
            view = memoryview(item)
            try:
                while view:
                    view = view[os.write(master, view):]
            except OSError as error:
                sys.stderr.write("feeding %s: %s\n" % (name, error))

    def answer(self, line):
        words = line.split()
        try:
            name = words[1].upper() if len(words) > 1 else ""
            if name not in self.queues:
                return "ERROR no port " + name
            if len(words) == 3 and words[0] == "FEED":
                self.queues[name].put(bytes.fromhex(words[2]))
            elif len(words) == 4 and words[0] == "FEEDLATER":
                delay, data = int(words[2]), bytes.fromhex(words[3])
                threading.Timer(delay / 1000.0, self.queues[name].put, (data,)).start()
            elif len(words) == 2 and words[0] == "HANGUP":
                self.queues[name].put(PtyPorts.HANGUP)
            elif len(words) == 2 and words[0] == "REPLUG":
                self.queues[name].put(PtyPorts.REPLUG)
            else:
                return "ERROR unknown command"
        except ValueError as error:
            return "ERROR " + str(error)
        return "OK"

    def serve(self):
        while True:
            connection, _ = self.server.accept()
            threading.Thread(target=self.serve_one, args=(connection,), daemon=True).start()

    def serve_one(self, connection):
        with connection, connection.makefile("rw", newline="\n") as stream:
            for line in stream:
                stream.write(self.answer(line.strip()) + "\n")
                stream.flush()


def start_server(env):
    """Starts the prefix's wineserver (it goes to the background by itself),
    its error output away: a killed wineserver lists its objects there."""
    subprocess.run(["wineserver", "--persistent=5"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_server(env):
    subprocess.run(["wineserver", "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "--wait"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def map_ports(prefix, ports):
    env = wine_env(prefix)
    for name, link in ports.links.items():
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/d", link, "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The mount manager reads the mapping when Wine starts.
    stop_server(env)
    start_server(env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--template", required=True)
    parser.add_argument("--scratch")
    parser.add_argument("--make-template", action="store_true")
    parser.add_argument("--host-command", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    if args.make_template:
        return make_template(args.template)
    if make_template(args.template) != 0:
        return 1
    command = [a for a in args.command if a != "--"] if args.host_command else args.command
    if not command or not args.scratch:
        parser.error("a program to run and --scratch are needed")

    os.makedirs(args.scratch, exist_ok=True)
    label = os.path.basename(command[-1 if args.host_command else 0]).replace(".", "-")
    prefix = os.path.join(args.scratch, "%s-%d" % (label, os.getpid()))
    shutil.rmtree(prefix, ignore_errors=True)
    copy_prefix(args.template, prefix)
    env = wine_env(prefix)
    start_server(env)
    try:
        port_names = [p for p in os.environ.get("TAMRISK_WINE_COM_PORTS", "").split(",") if p]
        if port_names:
            ports = PtyPorts(port_names, os.path.join(prefix, "ports"))
            map_ports(prefix, ports)
            env["TAMRISK_PTY_CONTROL"] = str(ports.port)
        if args.host_command:
            result = subprocess.run(command, env=env)
        else:
            result = subprocess.run(["wine"] + command, env=env)
        return result.returncode
    finally:
        stop_server(env)
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
