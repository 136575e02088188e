#!/usr/bin/env python3
"""The ctypes structs of the package ljtdac_sim against sim.h, field by field: every offset,
every size and each struct's size, as the compiler lays them out (layout_probe.c, compiled
alone and read out of its object), natively and for Windows at both widths. No Windows Python
runs here: for the Windows widths the check lays the ctypes fields out by the rule that
ctypes follows there (each field at a multiple of its own alignment, a pointer 4 or 8 bytes),
and first checks that rule against this Python's own ctypes. Ends with "N passed, M failed"."""

import argparse
import ctypes
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from ljtdac_sim._sim import LjtdacSimModule, LjtdacSimRequest, LjtdacSimSettings  # noqa: E402

STRUCTS = [LjtdacSimSettings, LjtdacSimModule, LjtdacSimRequest]  # the probe's order
POINTERS = (ctypes.c_char_p, ctypes.c_void_p)


def real_layout(struct_type):
    """As this Python's ctypes lays the struct out."""
    return (ctypes.sizeof(struct_type),
            [(name, getattr(struct_type, name).offset, getattr(struct_type, name).size)
             for name, _ in struct_type._fields_])


def modelled_layout(struct_type, pointer_size):
    """As ctypes lays it out where a pointer is pointer_size bytes wide, without _pack_."""
    fields, offset, widest = [], 0, 1
    for name, field_type in struct_type._fields_:
        element, count = field_type, 1
        if issubclass(field_type, ctypes.Array):
            element, count = field_type._type_, field_type._length_
        size = pointer_size if element in POINTERS else ctypes.sizeof(element)
        offset = (offset + size - 1) // size * size
        fields.append((name, offset, size * count))
        offset += size * count
        widest = max(widest, size)
    return (offset + widest - 1) // widest * widest, fields


def probed_layout(cc, objcopy, work):
    """As the compiler lays sim.h's structs out: sizes and offsets out of the probe's object."""
    obj = os.path.join(work, os.path.basename(cc) + ".o")
    data = os.path.join(work, os.path.basename(cc) + ".bin")
    subprocess.run([cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-c",
                    "-I", os.path.join(SOURCE_DIR, "include"),
                    os.path.join(HERE, "layout_probe.c"), "-o", obj], check=True)
    subprocess.run([objcopy, f"--dump-section=.ljprobe={data}", obj], check=True)
    with open(data, "rb") as f:
        raw = f.read()
    values = list(struct.unpack_from(f"<{len(raw) // 4}I", raw))
    layouts = []
    for struct_type in STRUCTS:
        size, values = values[0], values[1:]
        fields = []
        for name, _ in struct_type._fields_:
            fields.append((name, values[0], values[1]))
            values = values[2:]
        layouts.append((size, fields))
    return layouts


def differences(label, expected, actual):
    (size, fields), (c_size, c_fields) = expected, actual
    problems = [f"{label}: size {size}, sim.h's {c_size}"] if size != c_size else []
    for (name, offset, width), (_, c_offset, c_width) in zip(fields, c_fields):
        if (offset, width) != (c_offset, c_width):
            problems.append(f"{label}.{name}: offset {offset} size {width}, sim.h's "
                            f"offset {c_offset} size {c_width}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cc", default="cc", help="the native C compiler")
    parser.add_argument("--objcopy", default="objcopy", help="the native objcopy")
    parser.add_argument("--mingw", nargs="*", default=["i686-w64-mingw32-", "x86_64-w64-mingw32-"],
                        help="the mingw-w64 tool prefixes of the Windows widths")
    args = parser.parse_args()

    checks = [("ctypes here, as its rule lays it out", None, None, ctypes.sizeof(ctypes.c_void_p),
               True),
              (f"native ({args.cc})", args.cc, args.objcopy, ctypes.sizeof(ctypes.c_void_p),
               False)]
    for prefix in args.mingw:
        checks.append((f"Windows {32 if prefix.startswith('i686') else 64}-bit ({prefix}gcc)",
                       prefix + "gcc", prefix + "objcopy", 4 if prefix.startswith("i686") else 8,
                       False))
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for label, cc, objcopy, pointer_size, rule in checks:
            problems = []
            try:
                probed = None if rule else probed_layout(cc, objcopy, work)
            except (OSError, subprocess.CalledProcessError) as e:
                problems.append(f"the probe: {e}")
            else:
                for i, struct_type in enumerate(STRUCTS):
                    ours = modelled_layout(struct_type, pointer_size)
                    if rule:
                        theirs = real_layout(struct_type)
                    else:
                        theirs = probed[i]
                        if pointer_size == ctypes.sizeof(ctypes.c_void_p):
                            ours = real_layout(struct_type)
                    problems += differences(struct_type.__name__, ours, theirs)
            sizes = ", ".join(f"{s.__name__} {modelled_layout(s, pointer_size)[0]}" for s in STRUCTS)
            if problems:
                failed += 1
                print(f"FAIL {label}:\n  " + "\n  ".join(problems))
            else:
                passed += 1
                print(f"PASS {label}: every field at sim.h's offset and size ({sizes})")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
