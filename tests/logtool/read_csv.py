#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads a CSV file with Python's csv module (strict, RFC 4180 quoting) and
# prints each row as tab-separated fields, every field as the hexadecimal
# digits of its UTF-8 bytes, so that any character survives the trip back.
import csv
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f, strict=True):
        print("\t".join(field.encode("utf-8").hex() for field in row))
