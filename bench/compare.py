#!/usr/bin/env python3
"""The benchmark's measurements: the in-memory run against the floor, a minimal dynamically
linked C program that writes a run's bytes and reads standard input once, timed in turn and
judged by the median of the pair ratios, and its instructions counted by callgrind from
process start; the same against a program that prints one line, for reference; the stripped
program's size; and the durable saves of a repeat run with a state file, counted rather than
timed."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

TIME_TARGET = 1.03
INSTRUCTIONS_TARGET = 1.20
SIZE_TARGET_KB = 350
SAVES_TARGET = 1


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
    env.update(extra)
    return env


def timed(program, env, batch):
    """Seconds for batch runs of program, each started directly (no shell, no env program)
    with stdin and stdout on /dev/null: the read of stdin meets its end at once."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    for _ in range(batch):
        pid = os.posix_spawn(program, [program], env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{program} exited with {os.waitstatus_to_exitcode(status)}")
    return time.perf_counter() - start


def instructions(program, env, work):
    """Instructions of one in-memory run, loader included, as callgrind counts them: a busy
    machine does not change the count."""
    out = os.path.join(work, "callgrind.out")
    result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                             program], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            check=True)
    return int(re.search(r"Collected : (\d+)", result.stderr).group(1))


def stripped_kb(program, work):
    out = os.path.join(work, "stripped")
    subprocess.run(["strip", "-o", out, program], check=True)
    return os.path.getsize(out) / 1000


def verdict(ok):
    return "meets" if ok else "misses"


def time_ratio(program, reference, env, pairs, batch):
    """The median, lowest and highest ratio of pairs A B, A B ...: drift on a shared machine
    lands on both sides of a pair."""
    for _ in range(3):  # warm the page cache for both
        timed(program, env, batch)
        timed(reference, env, batch)
    ratios = []
    for _ in range(pairs):
        a = timed(program, env, batch)
        b = timed(reference, env, batch)
        ratios.append(a / b)
    return statistics.median(ratios), min(ratios), max(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--hello", help="a program that prints one line, for reference")
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--batch", type=int, default=10)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    references = [("floor", os.path.abspath(args.floor), True)]
    if args.hello:
        references.append(("one-line program", os.path.abspath(args.hello), False))

    env = clean_env()
    ok = True
    with tempfile.TemporaryDirectory() as work:
        ours = instructions(program, env, work)
        size = stripped_kb(program, work)
        for name, reference, judged in references:
            median, low, high = time_ratio(program, reference, env, args.pairs, args.batch)
            theirs = instructions(reference, env, work)
            if judged:
                ok = ok and median <= TIME_TARGET and ours / theirs <= INSTRUCTIONS_TARGET
                time_verdict = f", target <= {TIME_TARGET}x: {verdict(median <= TIME_TARGET)}"
                count_verdict = (f", target <= {INSTRUCTIONS_TARGET}x: "
                                 f"{verdict(ours / theirs <= INSTRUCTIONS_TARGET)}")
            else:
                time_verdict = count_verdict = " (reference only)"
            print(f"time, in-memory run / {name}: median of {args.pairs} pair ratios "
                  f"{median:.2f}x (range {low:.2f}-{high:.2f}){time_verdict}")
            print(f"instructions from process start (callgrind), run / {name}: {ours} against "
                  f"{theirs}, {ours / theirs:.2f}x{count_verdict}")
    size_ok = size <= SIZE_TARGET_KB
    print(f"stripped program: {size:.0f} KB, target <= {SIZE_TARGET_KB} KB: {verdict(size_ok)}")

    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "module.state")
        env = clean_env(LJTDAC_SIM_STATE=state)
        subprocess.run([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        trace = os.path.join(work, "trace")
        subprocess.run(["strace", "-f", "-o", trace, "-e",
                        "trace=rename,renameat,renameat2,fsync,fdatasync", program],
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(trace, encoding="utf-8") as f:
            calls = f.read()
    renames = len(re.findall(r"\brename(at2?)?\(.*= 0$", calls, re.M))
    fsyncs = len(re.findall(r"\bf(data)?sync\(.*= 0$", calls, re.M))
    saves_ok = renames == SAVES_TARGET
    print(f"repeat run with a state file: {renames} durable saves (renames), {fsyncs} fsyncs, "
          f"target {SAVES_TARGET} save: {verdict(saves_ok)}")
    return 0 if ok and size_ok and saves_ok else 1


if __name__ == "__main__":
    sys.exit(main())
