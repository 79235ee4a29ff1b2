#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a table of another process the way a screen reader does: through the
accessibility tree (AT-SPI). Finds the application by its process id, the
first table under its window with the given title, and prints, as tab-separated
lines, the table's column names, then for each of its first rows the cell of
each column, named by the header of the column the cell itself says it is in.

Usage: read_accessible_table.py PID WINDOW_TITLE MAX_ROWS
Output:  columns<TAB>name...
         row<TAB>index<TAB>column=text<TAB>...
Exits 1 with a message on standard error when something is not found.
"""
import sys
import time

import pyatspi


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def find_application(pid, deadline):
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        time.sleep(0.2)
    return None


def find_role(node, roles, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRole() in roles:
            return node
        children = list(node)
    except Exception:
        return None
    for child in children:
        found = find_role(child, roles, depth + 1)
        if found is not None:
            return found
    return None


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    pid, title, max_rows = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    app = find_application(pid, time.monotonic() + 20)
    if app is None:
        fail("no application with process id %d on the accessibility bus" % pid)
    windows = [w for w in app if w is not None and w.name == title]
    if not windows:
        fail("no window titled %r; the windows are %r" % (title, [w.name for w in app if w is not None]))
    table_node = find_role(windows[0], (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE))
    if table_node is None:
        fail("no table in the window %r" % title)
    table = table_node.queryTable()

    columns = []
    for c in range(table.nColumns):
        header = table.getColumnHeader(c)
        columns.append(header.name if header is not None else table.getColumnDescription(c))
    print("\t".join(["columns"] + columns))

    for r in range(min(table.nRows, max_rows)):
        cells = []
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            if cell is None:
                fail("no cell at row %d, column %d" % (r, c))
            # The cell's own column, as the table reports it for the cell.
            column = table.getColumnAtIndex(cell.getIndexInParent())
            cells.append("%s=%s" % (columns[column], cell.name))
        print("\t".join(["row", str(r)] + cells))


if __name__ == "__main__":
    main()
