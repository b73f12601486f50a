#!/usr/bin/env python3
"""Reads a loader statistics CSV with Python's csv module; prints the header and each row as
comma-joined integers, or exits 1 when a row is not four integers."""
import csv
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, delimiter=";"))
print(",".join(rows[0]))
for row in rows[1:]:
    if len(row) != 4:
        sys.exit(1)
    print(",".join(str(int(v)) for v in row))
