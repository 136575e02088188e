#!/usr/bin/env python3
"""Runs the Linux tar.gz's programs inside another system's root, as its user would: the clean
run with stdin closed, its whole stdout compared byte for byte and its status 0, then the
inspector's show of the state file it wrote. The command that enters the root comes after
"--"; the paths given are the root's own. scripts/fresh-machine.sh runs it on a Debian 11
root. Prints what the programs printed and ends with one line, "N passed, M failed"."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_packages import inspect, run_clean  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="ljtdac, as the root sees it")
    parser.add_argument("--inspector", required=True, help="ljtdac-sim, as the root sees it")
    parser.add_argument("--state", required=True, help="a state file to make, as the root sees it")
    parser.add_argument("enter", nargs="+", help="the command that enters the root")
    args = parser.parse_args()

    try:
        shown = subprocess.run(args.enter + [args.program], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60)
        print(shown.stdout.decode("utf-8", errors="replace"), end="")
        print(shown.stderr.decode("utf-8", errors="replace"), end="", file=sys.stderr)
        print(f"(exit status {shown.returncode})")
        written = run_clean(args.enter + [args.program], args.state, windows=False, cwd="/")
        inspect(args.enter + [args.inspector, "show", args.state], written)
    except (AssertionError, OSError, subprocess.SubprocessError) as e:
        print(f"FAIL the clean run in the root: {e}")
        print("0 passed, 1 failed")
        return 1
    print("PASS the clean run in the root, byte for byte, and the inspector's show of its state")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
