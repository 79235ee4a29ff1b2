#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows packages under Wine, as a user would use them.

The installer: a silent install (/S) puts the programs into Program Files, the
Start-menu entries into the menu of all users and an entry into "Apps &
features" (the Uninstall key), and the copyright file and the licence beside
them; where Wireshark is installed, tamrisk-extcap goes into its extcap folder
too; each installed program runs and says its version. The silent uninstall
removes all of it and keeps the settings:
%APPDATA%\\Tamrisk\\Tamrisk.ini and a Tamrisk.ini beside the programs, whose
folder therefore stays. The zip: unpacked anywhere, its programs run from
their folder (the portable use). Runs with WINEPREFIX set (wine_run.py
--host-command).

    installer_test.py --setup SETUP.exe --zip PACKAGE.zip --version V PROGRAM...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def wine(*args, cwd=None):
    result = subprocess.run(["wine"] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Wait for every process of the prefix: an uninstaller hands over to a
    # copy of itself and returns at once.
    subprocess.run(["wineserver", "--wait"])
    return result


def unix_path(windows_path):
    result = subprocess.run(["winepath", "-u", windows_path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    return result.stdout.strip()


def registry_has(key):
    return wine("reg", "query", key).returncode == 0


def says_version(exe, version, cwd=None):
    result = wine(exe, "--version", cwd=cwd)
    return result.returncode == 0 and version.encode() in result.stdout


def carries_version(path, version):
    """The window has no --version: its version resource says it instead
    (the window itself is tested by window_wine_test.py)."""
    result = subprocess.run(["wrestool", "-x", "--raw", "--type=16", path], stdout=subprocess.PIPE)
    # The value follows its key, padded to a 32-bit boundary.
    key = "ProductVersion\0".encode("utf-16-le")
    value = (version + "\0").encode("utf-16-le")
    return result.returncode == 0 and re.search(re.escape(key) + b"(\0\0)?" + re.escape(value), result.stdout) is not None


def is_gpl3_for_windows(path):
    """LICENSE.txt: the GNU GPL version 3, whole, with Windows' line ends."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError:
        return False
    return (text.lstrip().startswith(b"GNU GENERAL PUBLIC LICENSE\r\n") and b"Version 3, 29 June 2007" in text
            and text.rstrip().endswith(b"<https://www.gnu.org/licenses/why-not-lgpl.html>.")
            and text.count(b"\n") == text.count(b"\r\n"))


def program_runs(program, exe_windows, exe_unix, version, cwd=None):
    if program == "tamrisk":
        return carries_version(exe_unix, version)
    return says_version(exe_windows, version, cwd=cwd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("run through wine_run.py --host-command")

    program_files = unix_path(r"C:\Program Files")
    install_dir = os.path.join(program_files, "Tamrisk")
    start_menu = os.path.join(unix_path(r"C:\ProgramData"), "Microsoft", "Windows", "Start Menu", "Programs",
                              "Tamrisk")
    app_data = unix_path(wine("cmd", "/c", "echo", "%APPDATA%").stdout.decode().strip())
    uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tamrisk"
    check(program_files and app_data, "Wine names no Program Files or %APPDATA% folder")

    # Wireshark installed where the installer looks for it: it then copies
    # tamrisk-extcap into Wireshark's extcap folder, and the uninstaller
    # removes that copy.
    wireshark_dir = os.path.join(program_files, "Wireshark")
    wireshark_extcap = os.path.join(wireshark_dir, "extcap", "tamrisk-extcap.exe")
    offers_extcap = "tamrisk-extcap" in args.programs
    if offers_extcap:
        os.makedirs(wireshark_dir, exist_ok=True)
        open(os.path.join(wireshark_dir, "Wireshark.exe"), "wb").close()

    result = wine(args.setup, "/S")
    check(result.returncode == 0, "the silent install ended with status %d" % result.returncode)
    if offers_extcap:
        check(os.path.isfile(wireshark_extcap), "tamrisk-extcap.exe is not in Wireshark's extcap folder")
        check(os.path.isfile(os.path.join(install_dir, "Wireshark.txt")), "no Wireshark.txt beside the programs")
    for program in args.programs:
        exe = os.path.join(install_dir, program + ".exe")
        if check(os.path.isfile(exe), "%s.exe is not in Program Files\\Tamrisk" % program):
            check(program_runs(program, r"C:\Program Files\Tamrisk\%s.exe" % program, exe, args.version),
                  "the installed %s.exe does not say version %s" % (program, args.version))
    check(os.path.isfile(os.path.join(install_dir, "uninstall.exe")), "no uninstaller")
    check(os.path.isfile(os.path.join(install_dir, "copyright.txt")), "no copyright.txt beside the programs")
    check(is_gpl3_for_windows(os.path.join(install_dir, "LICENSE.txt")),
          "LICENSE.txt beside the programs is missing or not the GPL's text with CRLF line ends")
    shortcuts = sorted(os.listdir(start_menu)) if os.path.isdir(start_menu) else []
    check("Uninstall Tamrisk.lnk" in shortcuts, "no Start-menu entry to uninstall: %s" % shortcuts)
    if "tamrisk" in args.programs:
        check("Tamrisk.lnk" in shortcuts, "no Start-menu entry for Tamrisk: %s" % shortcuts)
    for program in ("tamrisk-log", "tamrisk-capture"):
        if program in args.programs:
            check("%s (command prompt).lnk" % program in shortcuts,
                  "no Start-menu entry for %s: %s" % (program, shortcuts))
    check(registry_has(uninstall_key), "no entry in Apps & features")

    # Settings of a user, and of a copy run by an administrator from the
    # program folder: the uninstaller keeps both.
    os.makedirs(os.path.join(app_data, "Tamrisk"), exist_ok=True)
    user_settings = os.path.join(app_data, "Tamrisk", "Tamrisk.ini")
    beside_settings = os.path.join(install_dir, "Tamrisk.ini")
    for path in (user_settings, beside_settings):
        with open(path, "w") as f:
            f.write("[Connection]\nComm1Port=3\n")

    result = wine(r"C:\Program Files\Tamrisk\uninstall.exe", "/S")
    check(result.returncode == 0, "the silent uninstall ended with status %d" % result.returncode)
    left = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else []
    check(left == ["Tamrisk.ini"], "the program folder should hold only the settings, holds %s" % left)
    check(not os.path.exists(start_menu), "the Start-menu folder is still there: %s" %
          (os.listdir(start_menu) if os.path.isdir(start_menu) else ""))
    check(not registry_has(uninstall_key), "the Apps & features entry is still there")
    if offers_extcap:
        check(not os.path.exists(wireshark_extcap), "the uninstaller left tamrisk-extcap.exe in Wireshark's folder")
    check(os.path.isfile(user_settings), "the uninstaller removed %APPDATA%\\Tamrisk\\Tamrisk.ini")

    # The portable zip: one folder with the programs, the copyright file and
    # the licence.
    with tempfile.TemporaryDirectory(prefix="tamrisk-portable-") as work:
        with zipfile.ZipFile(args.zip) as archive:
            names = sorted(archive.namelist())
            archive.extractall(work)
        folder = "Tamrisk-%s/" % args.version
        notes = [folder + "Wireshark.txt"] if "tamrisk-extcap" in args.programs else []
        expected = sorted([folder + p + ".exe" for p in args.programs] +
                          [folder + "copyright.txt", folder + "LICENSE.txt"] + notes)
        check([n for n in names if not n.endswith("/")] == expected, "the zip holds %s" % names)
        check(is_gpl3_for_windows(os.path.join(work, folder, "LICENSE.txt")),
              "LICENSE.txt in the zip is not the GPL's text with CRLF line ends")
        for program in args.programs:
            check(program_runs(program, program + ".exe", os.path.join(work, folder, program + ".exe"), args.version,
                               cwd=os.path.join(work, folder)),
                  "%s.exe from the zip does not run" % program)

    for failure in failures:
        print("FAIL " + failure)
    print("packages under Wine: %d problems" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
