#!/usr/bin/env python3
"""The Windows program under Wine against a minimal Windows program of the same width: both
stripped as the zips hold them, started in turn from one Wine loader, with one Wine server
kept running, stdin and stdout on /dev/null; the verdict is on the median of the pair
ratios."""

import argparse
import os
import shutil
import subprocess
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import figures  # noqa: E402


def timed(loader, exe, env, batch):
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    for _ in range(batch):
        pid = os.posix_spawn(loader, [loader, exe], env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{exe} exited with {os.waitstatus_to_exitcode(status)}")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", required=True, help="the Wine loader of the program's width")
    parser.add_argument("--prefix", required=True, help="a Wine prefix whose server is running")
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver-dll", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--strip", required=True, help="the strip tool of the program's width")
    parser.add_argument("--target", type=float, required=True)
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--batch", type=int, default=5)
    parser.add_argument("--figures", help="write the result into this docs/figures.md too")
    parser.add_argument("--section", help="the section of --figures to write")
    args = parser.parse_args()

    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
    env.update(WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as work:
        # The program with the simulated driver beside it, as a user runs it.
        # Wine maps every section, debug information included: time what a user runs.
        program = os.path.join(work, "ljtdac.exe")
        minimal = os.path.join(work, "hello.exe")
        for source, copy in ((args.program, program), (args.minimal, minimal),
                             (args.driver_dll, os.path.join(work, "labjackud.dll"))):
            subprocess.run([args.strip, "-o", copy, source], check=True)
        for _ in range(2):  # warm the page cache and Wine's own files for both
            timed(args.wine, program, env, args.batch)
            timed(args.wine, minimal, env, args.batch)
        ratios = []
        for _ in range(args.pairs):
            a = timed(args.wine, program, env, args.batch)
            b = timed(args.wine, minimal, env, args.batch)
            ratios.append(a / b)
    ratio = statistics.median(ratios)
    ok = ratio <= args.target
    line = (f"{os.path.basename(args.wine)}: in-memory run / minimal program: median of "
            f"{args.pairs} pair ratios {ratio:.3f}x (range {min(ratios):.2f}-{max(ratios):.2f}, "
            f"{b / args.batch * 1000:.0f} ms a minimal run), target <= {args.target}x: "
            f"{'meets' if ok else 'misses'}")
    print(line)
    if args.figures:
        figures.write(args.section, f"{args.pairs} interleaved pairs of {args.batch} runs.\n\n"
                      f"- {line}", "bench/wine.sh", path=args.figures)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
