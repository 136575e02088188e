#!/usr/bin/env python3
"""Runs the package's pytest suites through its plugin, as a user's CI runs them, with the
python given (a venv's, with the wheel installed) and an environment that holds no variable of
the user's: the suite serially; the suite with pytest-xdist's -n 4, each worker's modules in its
own folder; and a failing test, whose report must show the module and the last requests. With
--library, the package is the source tree's (python/) and the fixture loads that library.
Prints each run with its count of tests and its time, and ends with "N passed, M failed"."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
COUNTS = re.compile(r"\b(\d+) (passed|failed|errors?|skipped)\b")


class Run:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.env = {"PATH": "/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8",
                    "LJTDAC_TEST_FAKE_DRIVER": os.path.abspath(args.fake_driver),
                    "LJTDAC_TEST_VERSION": args.version}
        self.plugin = []
        if args.library:
            self.env["PYTHONPATH"] = os.path.join(SOURCE_DIR, "python")
            self.env["LJTDAC_TEST_VERSION"] = "0+source"
            self.plugin = ["-p", "ljtdac_sim.plugin", f"--ljtdac-sim-library={args.library}"]

    def pytest(self, label, folder, *extra):
        """pytest on a copy of folder; returns its output and the counts of its last line."""
        copy = os.path.join(self.work, label)
        shutil.copytree(os.path.join(HERE, folder), copy)
        command = [self.args.python, "-m", "pytest", "-p", "no:cacheprovider", "-rA",
                   *self.plugin, *extra]
        start = time.monotonic()
        result = subprocess.run(command, cwd=copy, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=600)
        seconds = time.monotonic() - start
        lines = result.stdout.strip().splitlines()
        counts = {}
        for number, kind in COUNTS.findall(lines[-1] if lines else ""):
            counts[kind.rstrip("s") if kind.startswith("error") else kind] = int(number)
        print(f"--- {label}: {' '.join(command[1:])}: exit {result.returncode}, "
              f"{lines[-1].strip('= ') if lines else 'no output'} ({seconds:.1f} s)")
        return result, counts, copy


def tail(result, lines=40):
    """The end of a run's output: its failures' summary."""
    return "\n".join((result.stdout + result.stderr).splitlines()[-lines:])


def serial(run):
    result, counts, _ = run.pytest("serial", "suite", f"--basetemp={run.work}/serial-tmp")
    assert result.returncode == 0 and counts.get("passed", 0) > 0 and \
        set(counts) == {"passed"}, tail(result)
    return f"{counts['passed']} tests passed serially"


def xdist(run):
    basetemp = os.path.join(run.work, "xdist-tmp")
    result, counts, _ = run.pytest("xdist", "suite", "-n", "4", f"--basetemp={basetemp}")
    assert result.returncode == 0 and set(counts) == {"passed"}, tail(result)
    # Every module that the tests made lies in its worker's folder; more than one worker ran.
    modules = {}
    for top, _, names in os.walk(basetemp):
        for name in names:
            if name.endswith(".state"):
                worker = os.path.relpath(top, basetemp).split(os.sep)[0]
                assert re.fullmatch(r"popen-gw[0-3]", worker), f"{top}/{name}: outside a worker"
                modules[worker] = modules.get(worker, 0) + 1
    assert len(modules) > 1, f"the modules of one worker alone: {modules}"
    shown = ", ".join(f"{w} {n}" for w, n in sorted(modules.items()))
    return f"{counts['passed']} tests passed with -n 4; the modules in their workers' folders: {shown}"


def report(run):
    result, counts, _ = run.pytest("report", "report")
    out = result.stdout
    assert result.returncode == 1 and counts == {"failed": 1, "passed": 1}, out + result.stderr
    section = out.split("ljtdac_sim: the module and the last requests", 1)
    assert len(section) == 2, f"no module in the report:\n{out}"
    shown = section[1]
    for expected in [r"DACA code 40978 \(2\.5 V asked\)", r"user memory 72 65 70 6f 72 74 00",
                     r"the last 5 of 5 requests since the reset:",
                     r"#0 OpenLabJack\(6, 1\) -> 0, handle \d+",
                     r"#2 ePut\(\d+, IO_TDAC, SET_DACA, 2\.5\) -> 0",
                     r"#4 eGet\(\d+, IO_TDAC, SERIAL_NUMBER\) = 53000123 -> 0"]:
        assert re.search(expected, shown), f"{expected!r} is not in the report:\n{out}"
    return "the failing test's report shows the module and its 5 requests; its module released"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--python", required=True, help="the python to run pytest with")
    parser.add_argument("--fake-driver", required=True,
                        help="a driver with the four functions alone (tests/python/fake_driver.c)")
    parser.add_argument("--version", default="", help="the version that the wheel carries")
    parser.add_argument("--library", help="test the source tree's package, with this library")
    parser.add_argument("--label", default="", help="what to call the runs")
    args = parser.parse_args()
    if not args.library and not args.version:
        parser.error("a wheel's run needs --version")

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="ljtdac-pytest-") as work:
        run = Run(args, work)
        for check in (serial, xdist, report):
            name = f"{args.label}{check.__name__}"
            try:
                print(f"PASS {name}: {check(run)}")
                passed += 1
            except (AssertionError, OSError, subprocess.SubprocessError) as e:
                print(f"FAIL {name}: {e}")
                failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
