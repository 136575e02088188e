#!/usr/bin/env python3
"""The benchmark's measurements, for each package's ljtdac: the tar.gz's (a static PIE) and the
.deb's (dynamically linked). Each in-memory run against the floor, a minimal dynamically
linked C program that writes a run's bytes and reads standard input once, timed in turn and
judged by the median of the pair ratios, and its instructions counted by callgrind from
process start; the same against a program that prints one line, for reference; the stripped
programs' sizes; and the durable saves of a repeat run with a state file, counted rather than
timed."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import figures  # noqa: E402

# (package, time target, instructions target), each a ratio to the floor's. The static PIE
# has no loader to run, no library to map and no symbol to bind.
TARGETS = {"tar.gz": (1.00, 0.80), ".deb": (1.03, 1.20)}
SIZE_TARGET_KB = 350  # the .deb's program; the tar.gz's holds the C library too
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
    parser.add_argument("--program", required=True, help="the .deb's ljtdac")
    parser.add_argument("--static-program", help="the tar.gz's ljtdac, a static PIE")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--hello", help="a program that prints one line, for reference")
    parser.add_argument("--pairs", type=int, default=40)
    parser.add_argument("--batch", type=int, default=10)
    parser.add_argument("--figures", help="write the results into this docs/figures.md too")
    args = parser.parse_args()
    said = []

    def say(line):
        print(line)
        said.append(line)
    programs = []
    if args.static_program:
        programs.append(("tar.gz", os.path.abspath(args.static_program)))
    programs.append((".deb", os.path.abspath(args.program)))
    references = [("floor", os.path.abspath(args.floor), True)]
    if args.hello:
        references.append(("one-line program", os.path.abspath(args.hello), False))

    env = clean_env()
    ok = True
    sizes = {}
    with tempfile.TemporaryDirectory() as work:
        counts = {name: instructions(reference, env, work) for name, reference, _ in references}
        for package, program in programs:
            time_target, count_target = TARGETS[package]
            ours = instructions(program, env, work)
            sizes[package] = stripped_kb(program, work)
            for name, reference, judged in references:
                median, low, high = time_ratio(program, reference, env, args.pairs, args.batch)
                theirs = counts[name]
                if judged:
                    ok = ok and median <= time_target and ours / theirs <= count_target
                    time_verdict = f", target <= {time_target:.2f}x: {verdict(median <= time_target)}"
                    count_verdict = (f", target <= {count_target:.2f}x: "
                                     f"{verdict(ours / theirs <= count_target)}")
                else:
                    time_verdict = count_verdict = " (reference only)"
                say(f"{package}: time, in-memory run / {name}: median of {args.pairs} pair "
                      f"ratios {median:.2f}x (range {low:.2f}-{high:.2f}){time_verdict}")
                say(f"{package}: instructions from process start (callgrind), run / {name}: "
                      f"{ours} against {theirs}, {ours / theirs:.2f}x{count_verdict}")
    size_ok = sizes[".deb"] <= SIZE_TARGET_KB
    say(f".deb: stripped program: {sizes['.deb']:.0f} KB, target <= {SIZE_TARGET_KB} KB: "
          f"{verdict(size_ok)}")
    if "tar.gz" in sizes:
        say(f"tar.gz: stripped program: {sizes['tar.gz']:.0f} KB (the C library inside)")

    program = programs[-1][1]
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
    say(f"repeat run with a state file: {renames} durable saves (renames), {fsyncs} fsyncs, "
          f"target {SAVES_TARGET} save: {verdict(saves_ok)}")
    if args.figures:
        figures.write("benchmark", f"{args.pairs} interleaved pairs of {args.batch} runs each.\n\n"
                      + "\n".join(f"- {line}" for line in said),
                      "bench/run.sh", path=args.figures)
    return 0 if ok and size_ok and saves_ok else 1


if __name__ == "__main__":
    sys.exit(main())
