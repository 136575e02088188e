#!/usr/bin/env python3
"""The shared library across a user's process, one case per run (--case): a relative state
path and chdir, fork while another thread is inside a request and after the open, dlclose
without a reset, the heap that dlopen/dlclose cycles leave, all through tests/library/
life_cases.c built with the C compiler; and Python's multiprocessing with its fork start method
through ctypes, while another thread sets the DACs. Each prints its tries, held and failed."""

import argparse
import os
import subprocess
import sys
import tempfile

# The case, and the tries it makes.
C_CASES = {"chdir": 20, "fork_busy": 50, "fork_open": 20, "unload": 10, "cycles": 1000}

# Ten workers forked while the parent's thread is inside its requests: each resets, opens a
# device of its own in memory and sets DACB. A worker that hangs holds up the pool, which the
# timeout turns into a failure.
MULTIPROCESSING = r"""
import ctypes, multiprocessing, sys, threading
lib = ctypes.CDLL(sys.argv[1])
lib.ePut.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double,
                     ctypes.c_ssize_t]

def open_configured():
    handle = ctypes.c_int32(0)
    code = lib.OpenLabJack(6, 1, b"1", 1, ctypes.byref(handle))
    return code or lib.ePut(handle, 1000, 5119, 0.0, 0), handle.value

def worker(n):
    if lib.LjtdacSimReset(None, None) != 0:
        return 1
    code, handle = open_configured()
    return code or lib.ePut(handle, 506, 5126, 2.0, 0)

assert lib.LjtdacSimReset(sys.argv[2].encode(), None) == 0
code, handle = open_configured()
assert code == 0, code
stop = False
def saver():
    n = 0
    while not stop:
        lib.ePut(handle, 506, 5125, 1.0 if n % 2 else -1.0, 0)
        n += 1
thread = threading.Thread(target=saver)
thread.start()
tries = int(sys.argv[3])
held = failed = 0
context = multiprocessing.get_context("fork")
for n in range(tries):
    with context.Pool(1) as pool:
        try:
            result = pool.apply_async(worker, (n,)).get(timeout=10)
        except multiprocessing.TimeoutError:
            result = "hung"
        pool.terminate()
    if result == 0:
        held += 1
    else:
        failed += 1
stop = True
thread.join()
print(f"multiprocessing, fork start method: {tries} tries, {held} held, {failed} failed")
sys.exit(0 if failed == 0 else 1)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True, help="the built libljtdac-sim.so")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--case", required=True, choices=[*C_CASES, "multiprocessing"])
    args = parser.parse_args()
    library = os.path.realpath(args.library)
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "modules")
        os.makedirs(folder)
        if args.case == "multiprocessing":
            command = [args.python, "-c", MULTIPROCESSING, library,
                       os.path.join(folder, "module.state"), "10"]
        else:
            program = os.path.join(tmp, "life_cases")
            built = subprocess.run(
                [args.cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I",
                 os.path.join(args.source_dir, "include"),
                 os.path.join(args.source_dir, "tests", "library", "life_cases.c"), "-o", program,
                 "-ldl", "-lpthread"], capture_output=True, text=True)
            if built.returncode != 0:
                print(built.stderr)
                return 1
            case = args.case.replace("_", "-")
            command = [program, library, case, folder, str(C_CASES[args.case])]
        ran = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=600)
        print(ran.stdout + ran.stderr, end="")
        return ran.returncode


if __name__ == "__main__":
    sys.exit(main())
