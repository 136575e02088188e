#!/usr/bin/env python3
"""Checks the simulator's shared library as a user's C program meets it: it exports the four
driver functions and the simulator's own, as the export table (sim/exports.txt) lists them,
each in its version node, and nothing else, under its SONAME, needing no C++ runtime; each public
header compiles alone as C99 and as C++, warning-free; examples/bench.c, built with the C
compiler alone against the headers and the library, runs and prints what it should; and so do
examples/bench.py and the pytest cases of examples/test_bench.py, through ctypes."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import exports as export_table

# Each exported name with its version node, as nm shows it: OpenLabJack@@LJTDAC_SIM_1.
EXPORTS = {f"{row.name}@@{row.node}" for row in export_table.exported()}
NODES = {row.node for row in export_table.exported()}
SONAME = "libljtdac-sim.so.1"
# The C library and its loader; the static C++ runtime's unwinder asks the loader for objects.
NEEDED_ALLOWED = {"libc.so.6", "ld-linux-x86-64.so.2"}
HEADERS = ["ljtdac/labjackud.h", "ljtdac/sim.h"]
OLDEST_GLIBC = (2, 31)
BENCH_OUTPUT = """DACA 1.25 V, DACB -2.5 V
calibration 3269.4000 32804.6000 3282.1000 32741.3000
serial number 53000123
user memory: 64 bytes read back as written
old handle after the reset: 1002
injected fault: serial number request returned 40 (Module did not answer on the configured clock pin)
bench done
"""


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True, help="the built libljtdac-sim.so")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--python", default="/usr/bin/python3", help="Debian's python3")
    args = parser.parse_args()
    failures = []

    symbols = run(["nm", "-D", "--defined-only", args.library]).stdout
    names = {line.split()[-1] for line in symbols.splitlines() if line.strip()}
    names -= NODES  # the version nodes themselves
    if names != EXPORTS:
        failures.append(f"exports {sorted(names)}, expected {sorted(EXPORTS)}")
    # The second node inherits the first, so that a program built against version 1 loads.
    nodes = run(["readelf", "-V", args.library]).stdout
    if not re.search(r"Name: LJTDAC_SIM_2\s*\n\s*0x[0-9a-f]+: Parent 1: LJTDAC_SIM_1", nodes):
        failures.append(f"LJTDAC_SIM_2 does not follow LJTDAC_SIM_1:\n{nodes}")
    dynamic = run(["readelf", "-d", args.library]).stdout
    soname = re.findall(r"\(SONAME\).*\[(.*)\]", dynamic)
    needed = set(re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic))
    if soname != [SONAME]:
        failures.append(f"SONAME {soname}, expected {SONAME}")
    if not needed or not needed <= NEEDED_ALLOWED:
        failures.append(f"NEEDED {sorted(needed)}, expected only {sorted(NEEDED_ALLOWED)}")
    print(f"exports {', '.join(sorted(names))}; SONAME {soname}; NEEDED {', '.join(sorted(needed))}")
    # It loads with Debian 11's C library (glibc 2.31), as the tar.gz's programs run there.
    versions = set(re.findall(r"\(?GLIBC_([0-9.]+)\)?", run(["objdump", "-T", args.library]).stdout))
    newest = max(versions, key=lambda v: tuple(int(n) for n in v.split(".")), default="none")
    if newest == "none" or tuple(int(n) for n in newest.split(".")) > OLDEST_GLIBC:
        failures.append(f"asks for glibc {newest}; Debian 11 has 2.31")
    print(f"newest glibc version it asks for: {newest}")

    include = os.path.join(args.source_dir, "include")
    with tempfile.TemporaryDirectory() as tmp:
        for header in HEADERS:
            for compiler, flags, suffix in ((args.cc, ["-std=c99"], ".c"),
                                            (args.cxx, ["-std=c++11"], ".cpp")):
                source = os.path.join(tmp, "alone" + suffix)
                with open(source, "w", encoding="utf-8") as f:
                    f.write(f"#include <{header}>\nint main(void) {{ return 0; }}\n")
                built = run([compiler, *flags, "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                             "-I", include, "-fsyntax-only", source])
                if built.returncode != 0:
                    failures.append(f"{header} alone with {compiler} {flags[0]}:\n{built.stderr}")
        bench = os.path.join(tmp, "bench")
        built = run([args.cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I",
                     include, os.path.join(args.source_dir, "examples", "bench.c"),
                     "-L", os.path.dirname(args.library), "-lljtdac-sim", "-o", bench])
        if built.returncode != 0:
            failures.append(f"examples/bench.c does not build:\n{built.stderr}")
        else:
            env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
            env["LD_LIBRARY_PATH"] = os.path.dirname(args.library)
            # The variables count until the program's first reset, and no longer: a fault for
            # the second DACA request would otherwise meet the old handle's request.
            serial_lost = BENCH_OUTPUT.split("serial number")[0] + \
                "serial number: error 7: Unknown error code 7\n"
            # A DACA request that claims success and does nothing passes every answer of the
            # driver's; bench.c's look inside the module catches it.
            daca_not_set = BENCH_OUTPUT.split("old handle")[0] + \
                "look inside: DAC codes 32805 and 24536, expected 36891 and 24536\n"
            for faults, status, output in (("", 0, BENCH_OUTPUT), ("dac-a#2=4", 0, BENCH_OUTPUT),
                                           ("serial=7", 1, serial_lost),
                                           ("dac-a#1=0", 1, daca_not_set)):
                ran = run([bench], env=dict(env, LJTDAC_SIM_FAULTS=faults),
                          stdin=subprocess.DEVNULL)
                if ran.returncode != status or ran.stdout != output:
                    failures.append(f"bench with LJTDAC_SIM_FAULTS={faults}: exit "
                                    f"{ran.returncode}, stdout:\n{ran.stdout}stderr:\n{ran.stderr}")
                else:
                    print(f"examples/bench.c (C compiler alone) with LJTDAC_SIM_FAULTS={faults!r}: "
                          f"exit {status}, output as expected")
    # The Python examples through ctypes, with Debian's python3 (which has python3-pytest).
    examples = os.path.join(args.source_dir, "examples")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
    env["LJTDAC_SIM_LIBRARY"] = os.path.realpath(args.library)
    ran = run([args.python, os.path.join(examples, "bench.py")], env=env, stdin=subprocess.DEVNULL)
    if ran.returncode != 0 or ran.stdout != BENCH_OUTPUT:
        failures.append(f"bench.py: exit {ran.returncode}, stdout:\n{ran.stdout}{ran.stderr}")
    else:
        print("examples/bench.py: exit 0, output as bench.c's")
    ran = run([args.python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_bench.py"],
              env=env, cwd=examples, stdin=subprocess.DEVNULL)
    if ran.returncode != 0:
        failures.append(f"test_bench.py: exit {ran.returncode}:\n{ran.stdout}{ran.stderr}")
    else:
        print(f"examples/test_bench.py: {ran.stdout.strip().splitlines()[-1]}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
