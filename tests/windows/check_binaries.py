#!/usr/bin/env python3
"""Checks the Windows binaries' headers: the simulated labjackud.dll exports exactly the four
plain driver names, the programs import nothing beyond Windows' own DLLs (so neither the
driver, loaded at run time, nor a compiler runtime), and a 64-bit ljtdac.exe is not
large-address-aware but can be moved below 2 GB."""

import argparse
import re
import subprocess
import sys

DRIVER_NAMES = {"OpenLabJack", "ePut", "eGet", "ErrorToString"}
WINDOWS_OWN = re.compile(r"^(kernel32|msvcrt|user32|advapi32|ws2_32|api-ms-win-.*)\.dll$", re.I)


def headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout


LARGE_ADDRESS_AWARE = 0x0020
RELOCS_STRIPPED = 0x0001


def file_characteristics(text):
    """The file header's flags (the first Characteristics line; DllCharacteristics differs)."""
    found = re.search(r"^Characteristics 0x([0-9a-f]+)$", text, re.M)
    return int(found.group(1), 16) if found else None


def imports(text):
    return re.findall(r"^\s*DLL Name: (\S+)", text, re.M)


def exports(text):
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return set()
    names = set()
    for line in table[1].splitlines()[1:]:
        found = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not found:
            break
        names.add(found.group(1))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--decorated-driver", action="append", default=[],
                        help="a stand-in that must export decorated names alone")
    args = parser.parse_args()

    failures = []
    got = exports(headers(args.objdump, args.driver))
    if got != DRIVER_NAMES:
        failures.append(f"labjackud.dll exports {sorted(got)}, expected {sorted(DRIVER_NAMES)}")
    for decorated_driver in args.decorated_driver:
        # The binding's second try: what a __stdcall DLL without a .def file exports.
        decorated = exports(headers(args.objdump, decorated_driver))
        want = {"OpenLabJack@20", "ePut@24", "eGet@20", "ErrorToString@8"}
        if not want <= {n[1:] if n.startswith("_") else n for n in decorated} or (
                decorated & DRIVER_NAMES):
            failures.append(f"{decorated_driver} exports {sorted(decorated)[:12]}, expected "
                            f"{sorted(want)} and no plain driver name")
    program = headers(args.objdump, args.program)
    if "file format pei-x86-64" in program:
        flags = file_characteristics(program)
        if flags is None:
            failures.append(f"{args.program}: no Characteristics line")
        elif flags & (LARGE_ADDRESS_AWARE | RELOCS_STRIPPED):
            failures.append(f"{args.program}: Characteristics 0x{flags:x}: large-address-aware "
                            "or not relocatable below 2 GB")
        else:
            print(f"{args.program}: Characteristics 0x{flags:x}, not large-address-aware")
    for path in (args.program, args.inspector, args.driver):
        dlls = imports(headers(args.objdump, path))
        if not dlls:
            failures.append(f"{path}: no import table found")
        foreign = [d for d in dlls if not WINDOWS_OWN.match(d)]
        if foreign:
            failures.append(f"{path} imports {foreign}")
        print(f"{path}: imports {', '.join(dlls)}")
    print(f"labjackud.dll exports {', '.join(sorted(got))}")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
