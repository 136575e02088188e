#!/usr/bin/env python3
"""The export table (sim/exports.txt) and the public headers agree: every function that
include/ljtdac/labjackud.h or sim.h declares has a row, under the header that declares it and
with its argument bytes at x86, and every row names a function that its header declares. A
pending row (declared, not yet built) counts as a row; the version nodes are LJTDAC_SIM_1,
LJTDAC_SIM_2 and so on, in the table's order."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import exports as export_table

HEADERS = ["labjackud.h", "sim.h"]
DECLARATION_RE = re.compile(r"\bLJ_STDCALL\s+(\w+)\s*\(([^)]*)\)\s*;")
# The bytes that a __stdcall argument takes on the 32-bit stack.
SIZES = {"double": 8, "uint64_t": 8, "int64_t": 8, "int32_t": 4, "uint32_t": 4, "intptr_t": 4,
         "uint16_t": 4, "uint8_t": 4, "int": 4, "long": 4}


def argument_bytes(parameters):
    """The x86 argument bytes of a parameter list, or None for a type this check cannot size."""
    if parameters.strip() == "void":
        return 0
    total = 0
    for parameter in parameters.split(","):
        if "*" in parameter:
            total += 4
            continue
        words = [w for w in re.findall(r"\w+", parameter) if w != "const"]
        size = SIZES.get(words[0]) if words else None
        if size is None:
            return None
        total += size
    return total


def declared(root):
    """{name: (header, bytes)} for each function that the public headers declare."""
    found = {}
    for header in HEADERS:
        with open(os.path.join(root, "include", "ljtdac", header), encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
        for name, parameters in DECLARATION_RE.findall(text):
            found[name] = (header, argument_bytes(parameters))
    return found


def problems(root, table):
    rows = export_table.rows(table)
    functions = declared(root)
    found = []
    listed = {}
    for row in rows:
        if row.name in listed:
            found.append(f"{row.name}: listed twice")
        listed[row.name] = row
        if row.name not in functions:
            found.append(f"{row.name}: in the table, declared in no header ({', '.join(HEADERS)})")
            continue
        header, size = functions[row.name]
        if row.header != header:
            found.append(f"{row.name}: the table says {row.header}, {header} declares it")
        if size is None:
            found.append(f"{row.name}: a parameter of a type this check cannot size")
        elif row.bytes != size:
            found.append(f"{row.name}: {row.bytes} argument bytes in the table, {size} by its "
                         "declaration")
    for name, (header, _) in sorted(functions.items()):
        if name not in listed:
            found.append(f"{name}: declared in {header}, missing from {table}")
    nodes = []
    for row in rows:
        if row.node not in nodes:
            nodes.append(row.node)
    expected = [f"LJTDAC_SIM_{n}" for n in range(1, len(nodes) + 1)]
    if nodes != expected:
        found.append(f"version nodes {nodes}, expected {expected} in that order")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--table", default=export_table.TABLE,
                        help="the table to check (default: sim/exports.txt)")
    args = parser.parse_args()
    found = problems(args.source_dir, args.table)
    for problem in found:
        print(problem)
    print(f"exports: {len(export_table.rows(args.table))} rows, "
          f"{len(declared(args.source_dir))} declarations checked, {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
