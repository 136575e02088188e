#!/usr/bin/env python3
"""How a module's file comes to be, and what its writers leave: a first run of ljtdac and a
capture racing for one missing module, a file that appears while a run creates it, a temporary
file that cannot be removed, a first run killed before its rename, a capture that meets a run
holding the module, and a temporary name that is taken. Natively the races run many times and
strace slows, fails or kills single calls; under Wine the races run a few times."""

import argparse
import os
import random
import re
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_lib import (Program, Skip, SourceLines, Suite, check_equal, clean_output,
                     message_form, report, state_text, written_bytes)

suite = Suite()
FACTORY_SERIAL = "53000123"
TEMP_RE = re.compile(r"\.[0-9a-f]{8}\.ljtdac-(save|capture)$")


def serial_of(path):
    with open(path, encoding="utf-8") as f:
        return re.search(r"^serial (\d+)$", f.read(), re.M).group(1)


class Tools:
    def __init__(self, p, opts):
        self.p = p
        self.opts = opts
        self.sim = (p.emulator or []) + [os.path.abspath(opts.inspector)]
        self.trace = os.path.abspath(os.path.join(opts.source_dir, "tests", "e2e", "rec",
                                                  "bench.trace"))
        self.captured_serial = serial_of(os.path.join(opts.source_dir, "tests", "e2e", "rec",
                                                      "bench.state"))

    def capture(self, state, prefix=()):
        """Starts a capture of the committed trace to state."""
        return subprocess.Popen(list(prefix) + self.sim + ["capture", self.trace, state],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=self.env())

    def run(self, folder, state, prefix=()):
        """Starts a run of ljtdac on state, from its own folder."""
        return subprocess.Popen(list(prefix) + self.p.command(folder), cwd=folder,
                                env=self.env(state), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE)

    @staticmethod
    def env(state=None):
        env = Program.env(state=state)
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak check cannot run under ptrace
        return env

    def strace(self, *args):
        if not self.opts.strace or self.p.windows:
            raise Skip("needs strace and a native program")
        return [self.opts.strace, "-f", "-qq", "-o", os.devnull, *args]


def finish(proc):
    out, err = proc.communicate(timeout=120)
    return (out or b"").decode().replace("\r\n", "\n"), \
        (err or b"").decode().replace("\r\n", "\n"), proc.returncode


IN_USE_CAPTURE = "ljtdac-sim: the state file is not written: the module is in use by another program: "
EXISTS_CAPTURE = ("ljtdac-sim: the state file is not written: capture never replaces what "
                  "already exists: ")
# A run that created the module and ended between capture's first look and its lock.
MEANWHILE_CAPTURE = ("ljtdac-sim: the state file is not written: another program created it "
                     "meanwhile, and capture never replaces what exists: ")


@suite.case
def a_first_run_and_a_capture_never_replace_each_others_module(p, src, opts):
    tools = Tools(p, opts)
    rng = random.Random(os.environ.get("LJTDAC_RACE_SEED", time.time_ns()))
    in_use = report(1005, "Device is in use by another program", src.open)
    # A run alone, timed, so that the second start lands anywhere in the first's life.
    folder = p.folder()
    start = time.monotonic()
    finish(tools.run(folder, os.path.join(folder, "timed.state")))
    typical = time.monotonic() - start
    figures = dict.fromkeys(("capture wrote, run then ran on it", "capture wrote, run refused",
                             "run wrote, capture refused: in use",
                             "run wrote, capture refused: exists"), 0)
    for n in range(opts.pairs):
        folder = p.folder()
        state = os.path.join(folder, "x.state")
        run_folder = p.folder()
        p.command(run_folder)  # under Wine, copies the program and driver there first
        delay = rng.uniform(0, typical)
        capture_first = rng.random() < 0.5
        if capture_first:
            capture = tools.capture(state)
            time.sleep(delay)
            run = tools.run(run_folder, state)
        else:
            run = tools.run(run_folder, state)
            time.sleep(delay)
            capture = tools.capture(state)
        out, _, run_status = finish(run)
        _, err, capture_status = finish(capture)
        what = f"pair {n} ({'capture' if capture_first else 'run'} first, {delay:.3f} s)"
        stayed = serial_of(state)
        if capture_status == 0:
            # The capture's module stays, whether the run then ran on it or found it in use.
            assert stayed == tools.captured_serial, f"{what}: the capture's module was replaced"
            if run_status == 0:
                figures["capture wrote, run then ran on it"] += 1
            else:
                check_equal((out, run_status), (in_use, 1), what)
                figures["capture wrote, run refused"] += 1
        else:
            assert capture_status == 1, f"{what}: capture exit {capture_status}: {err}"
            assert run_status == 0 and stayed == FACTORY_SERIAL, f"{what}: {run_status} {out}"
            line = err.splitlines()[-1]
            kind = "in use" if line.startswith(IN_USE_CAPTURE) else "exists"
            allowed = [IN_USE_CAPTURE] if kind == "in use" else [EXISTS_CAPTURE, MEANWHILE_CAPTURE]
            assert line in [start + state for start in allowed], f"{what}: {line}"
            figures[f"run wrote, capture refused: {kind}"] += 1
        left = set(os.listdir(folder)) - {"x.state", "x.state.lock"}
        assert not left, f"{what}: left {sorted(left)}"
    print(f"  {opts.pairs} pairs (a run alone {typical * 1000:.0f} ms): " +
          ", ".join(f"{k} {v}" for k, v in figures.items()) +
          f"; the capture's module stayed {sum(list(figures.values())[:2])} times, the run's "
          f"{sum(list(figures.values())[2:])}, and nothing was ever replaced")
    assert figures["capture wrote, run then ran on it"] + figures["capture wrote, run refused"], \
        "capture never won: the race was not run"


@suite.case
def a_capture_while_a_run_creates_the_module_is_refused(p, src, opts):
    # The run's first flush (of the new module's temporary file) takes a second.
    tools = Tools(p, opts)
    slow = tools.strace("--inject=fsync:delay_enter=1000000:when=1")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    run = tools.run(p.folder(), state, slow)
    time.sleep(0.4)
    _, err, status = finish(tools.capture(state))
    check_equal((err.splitlines()[-1], status), (IN_USE_CAPTURE + state, 1))
    out, _, status = finish(run)
    written = written_bytes(out)
    check_equal((out, status), (clean_output(b"\xff" * 4, written), 0))
    assert serial_of(state) == FACTORY_SERIAL
    _, err, status = finish(tools.capture(state))
    check_equal((err, status), (EXISTS_CAPTURE + state + "\n", 1))  # before any note
    assert sorted(os.listdir(folder)) == ["x.state", "x.state.lock"], os.listdir(folder)


@suite.case
def a_file_that_appears_while_a_run_creates_the_module_stays(p, src, opts):
    tools = Tools(p, opts)
    slow = tools.strace("--inject=fsync:delay_enter=1000000:when=1")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    run = tools.run(p.folder(), state, slow)
    time.sleep(0.4)
    with open(state, "w", encoding="utf-8") as f:  # a user's copy takes no lock
        f.write("a user's module\n")
    out, _, status = finish(run)
    check_equal((out, status), (report(1004, "Device state could not be saved: another program "
                                             "created the file meanwhile, and it is left as it "
                                             f"was: {state}", src.open), 1))
    with open(state, encoding="utf-8") as f:
        assert f.read() == "a user's module\n"
    assert os.listdir(folder) == ["x.state"], os.listdir(folder)


@suite.case
def a_temporary_file_that_cannot_be_removed_is_named_escaped(p, src, opts):
    # Its flush and then its removal fail: the message names it, as every path, escaped.
    tools = Tools(p, opts)
    # The temporary file's removal is the first unlink of the run and of capture, which holds
    # the lock that its look took until its create is done.
    failing = {command: tools.strace("-e", "inject=fsync:error=EIO:when=1",
                                     "-e", "inject=unlink:error=EIO:when=1")
               for command in ("run", "capture")}
    reason = ("cannot flush the temporary file to disk: Input/output error; the temporary file "
              "is left, as it cannot be removed (cannot remove the temporary file: "
              "Input/output error)")
    for command in ("run", "capture"):
        top = p.folder()
        folder = os.path.join(top, "\x1b[2J\x07\u202e")
        os.makedirs(folder)
        state = os.path.join(folder, "s")
        if command == "run":
            with open(state, "w", encoding="utf-8") as f:
                f.write(state_text(dac_a="100"))  # so that the first request saves
            proc = subprocess.Popen(failing[command] + p.command(top), cwd=top,
                                    env=tools.env(os.path.relpath(state, top)),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        else:
            proc = tools.capture(state, failing[command])
        out, err, status = finish(proc)
        left = [name for name in os.listdir(folder) if TEMP_RE.search(name)]
        assert len(left) == 1, f"{command}: {os.listdir(folder)}"
        if command == "run":
            temp = os.path.join(os.path.relpath(folder, top), left[0])
            check_equal((out, status), (report(1004, "Device state could not be saved: " +
                                               reason + ": " + message_form(temp), src.dac_a),
                                        1), command)
        else:
            temp = os.path.join(folder, left[0])
            check_equal((err.splitlines()[-1], status),
                        ("ljtdac-sim: the state file could not be written: " + reason + ": " +
                         message_form(temp), 1), command)
        assert not set("\x1b\x07\u202e") & set(out + err), f"{command}: a control got through"


# What capture says of the committed trace before it writes anything.
NOTE_CAPTURE = "ljtdac-sim: DACB was never set: the factory code stands in\n"


@suite.case
def a_capture_takes_the_modules_lock_once_over_its_look_and_its_create(p, src, opts):
    # One hold of the lock from the look to the create: no run can take the module between
    # them. strace shows each lock that capture takes.
    tools = Tools(p, opts)
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    log = os.path.join(p.folder(), "strace.log")
    capture = subprocess.run([opts.strace, "-f", "-qq", "-e", "trace=flock", "-o", log]
                             + tools.sim + ["capture", tools.trace, state],
                             stdin=subprocess.DEVNULL, capture_output=True, env=tools.env())
    check_equal(capture.returncode, 0, "capture's status")
    with open(log, encoding="utf-8") as f:
        locks = [line for line in f if "LOCK_EX" in line]
    check_equal(len(locks), 1, "locks taken: " + "".join(locks))
    check_equal(serial_of(state), tools.captured_serial, "the module written")


@suite.case
def a_killed_first_runs_temporary_file_goes_at_the_next_open(p, src, opts):
    # A first run killed as it flushes the new module's temporary file, before its rename,
    # leaves that file and no module; the next run creates the module, and holding its lock,
    # removes what the killed one left.
    tools = Tools(p, opts)
    killed = tools.strace("--inject=fsync:signal=KILL:when=1")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    _, _, status = finish(tools.run(p.folder(), state, killed))
    left = [name for name in os.listdir(folder) if TEMP_RE.search(name)]
    assert status != 0 and len(left) == 1 and not os.path.exists(state), \
        f"the kill left no temporary file: {status} {os.listdir(folder)}"
    out, _, status = finish(tools.run(p.folder(), state))
    check_equal((out, status), (clean_output(b"\xff" * 4, written_bytes(out)), 0))
    assert serial_of(state) == FACTORY_SERIAL
    assert sorted(os.listdir(folder)) == ["x.state", "x.state.lock"], os.listdir(folder)


@suite.case
def a_capture_that_loses_its_rename_names_the_temporary_file_it_leaves(p, src, opts):
    # A user's file appears while capture flushes its temporary file, so that the rename that
    # never replaces loses; no file can be removed. Capture says that it lost, and then which
    # file of its own it left.
    tools = Tools(p, opts)
    slow = tools.strace("--inject=fsync:delay_enter=1000000:when=1",
                        "--inject=unlink,unlinkat:error=EIO")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    capture = tools.capture(state, slow)
    time.sleep(0.4)
    with open(state, "w", encoding="utf-8") as f:  # a user's copy takes no lock
        f.write("a user's module\n")
    _, err, status = finish(capture)
    left = [name for name in os.listdir(folder) if TEMP_RE.search(name)]
    assert len(left) == 1 and left[0].endswith(".ljtdac-capture"), os.listdir(folder)
    check_equal((err, status),
                (NOTE_CAPTURE + MEANWHILE_CAPTURE + state + "\n" +
                 "ljtdac-sim: already exists; the temporary file is left, as it cannot be "
                 "removed (cannot remove the temporary file: Input/output error): " +
                 os.path.join(folder, left[0]) + "\n", 1), "capture's stderr and status")
    with open(state, encoding="utf-8") as f:
        assert f.read() == "a user's module\n"
    assert set(os.listdir(folder)) - {"x.state.lock"} == {"x.state", left[0]}, os.listdir(folder)


@suite.case
def a_capture_while_a_run_waits_for_its_key_says_only_that_the_module_is_in_use(p, src, opts):
    # A run that waits for a key at its end still holds the module that it made. Capture's
    # whole stderr is the one line: not that STATE exists, and nothing of the trace.
    tools = Tools(p, opts)
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    run_folder = p.folder()
    run = subprocess.Popen(p.command(run_folder), cwd=run_folder, env=tools.env(state),
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    shown = b""
    while shown.count(b"Read User Mem") < 2:  # its last line: it waits now
        line = run.stdout.readline()
        assert line, f"the run ended before its last line: {shown!r}"
        shown += line
    _, err, status = finish(tools.capture(state))
    run.stdin.write(b"\n")
    run.stdin.close()
    out = p.native_text(shown + run.stdout.read())
    status_run = run.wait(60)
    check_equal((err, status), (IN_USE_CAPTURE + state + "\n", 1), "capture's stderr and status")
    check_equal((out, status_run), (clean_output(b"\xff" * 4, written_bytes(out)), 0),
                "the run's stdout and status")
    assert serial_of(state) == FACTORY_SERIAL
    assert sorted(os.listdir(folder)) == ["x.state", "x.state.lock"], os.listdir(folder)


@suite.case
def a_capture_while_a_run_creates_the_module_says_only_that_it_is_in_use(p, src, opts):
    # As above while STATE is still missing: nothing of the trace is said either.
    tools = Tools(p, opts)
    slow = tools.strace("--inject=fsync:delay_enter=1000000:when=1")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    run = tools.run(p.folder(), state, slow)
    time.sleep(0.4)
    _, err, status = finish(tools.capture(state))
    check_equal((err, status), (IN_USE_CAPTURE + state + "\n", 1), "capture's stderr and status")
    out, _, status = finish(run)
    check_equal((out, status), (clean_output(b"\xff" * 4, written_bytes(out)), 0),
                "the run's stdout and status")
    assert sorted(os.listdir(folder)) == ["x.state", "x.state.lock"], os.listdir(folder)


@suite.case
def a_capture_held_after_its_look_never_creates_while_a_run_holds_the_module(p, src, opts):
    # Capture is held a second and a half after it looked at the missing STATE (at the first
    # removal it makes); meanwhile a run takes the module and creates it, slowly. Capture must
    # then find the module in use. Had it looked and created under one hold of the lock, it
    # would have written first, and the run would run on its module or find it in use: that is
    # sound too. What never happens is both creating, the run then losing its rename.
    tools = Tools(p, opts)
    held = tools.strace("--inject=unlink,unlinkat:delay_exit=1500000:when=1")
    slow = tools.strace("--inject=fsync:delay_enter=3000000:when=1")
    folder = p.folder()
    state = os.path.join(folder, "x.state")
    capture = tools.capture(state, held)
    time.sleep(0.4)
    run = tools.run(p.folder(), state, slow)
    out, _, run_status = finish(run)
    _, err, capture_status = finish(capture)
    if capture_status == 0:
        check_equal(serial_of(state), tools.captured_serial, "the module, capture written first")
        if run_status != 0:  # capture still held the module when the run looked
            check_equal((out, run_status),
                        (report(1005, "Device is in use by another program", src.open), 1),
                        "capture wrote, and the run failed")
        print("  capture wrote before the run took the module")
    else:
        check_equal((err, capture_status), (NOTE_CAPTURE + IN_USE_CAPTURE + state + "\n", 1),
                    "capture's stderr and status")
        check_equal((out, run_status), (clean_output(b"\xff" * 4, written_bytes(out)), 0),
                    "the run's stdout and status")
        assert serial_of(state) == FACTORY_SERIAL
        print("  capture found the module in use")
    assert sorted(os.listdir(folder)) == ["x.state", "x.state.lock"], os.listdir(folder)


@suite.case
def a_save_whose_first_temporary_name_is_taken_takes_another(p, src, opts):
    # The first exclusive create of a save's temporary file meets EEXIST, as when another
    # program has that name: the save lands under the next name.
    tools = Tools(p, opts)
    tools.strace()

    def attempt(inject):
        folder = p.folder()
        state = os.path.join(folder, "x.state")
        with open(state, "w", encoding="utf-8") as f:
            f.write(state_text(dac_a="100"))
        log = os.path.join(p.folder(), "strace.log")
        command = [opts.strace, "-f", "-o", log, "-e", "trace=openat"] + inject
        out, _, status = finish(tools.run(p.folder(), state, command))
        with open(log, encoding="utf-8", errors="replace") as f:
            opens = [line for line in f if re.search(r"\bopenat\(", line)]
        creates = [n for n, line in enumerate(opens, 1)
                   if "O_EXCL" in line and ".ljtdac-save" in line]
        return out, status, opens, creates

    _, status, _, creates = attempt([])
    assert status == 0 and creates, "no save made"
    out, status, opens, again = attempt(["-e", f"inject=openat:error=EEXIST:when={creates[0]}"])
    assert status == 0, out
    assert "EEXIST" in opens[again[0] - 1] and "(INJECTED)" in opens[again[0] - 1], opens
    first, second = (re.search(r'"([^"]*\.ljtdac-save)"', opens[n - 1]).group(1)
                     for n in again[:2])
    assert first != second and "= -1" not in opens[again[1] - 1], (first, second)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", required=True)
    parser.add_argument("--emulator", help="runs Windows programs (the Wine wrapper)")
    parser.add_argument("--driver-dll", help="the simulated labjackud.dll, for Windows")
    parser.add_argument("--strace", help="strace, to slow and fail single calls")
    parser.add_argument("--pairs", type=int, default=300, help="races of a run and a capture")
    parser.add_argument("--only", help="run only the cases whose names match this")
    suite.arguments(parser)
    opts = parser.parse_args()
    emulator = shlex.split(opts.emulator) if opts.emulator else None
    program = Program(opts.program, emulator, opts.driver_dll)
    try:
        return suite.run(program, SourceLines(opts.source_dir), opts, only=opts.only, case=opts.case)
    finally:
        program.cleanup()


if __name__ == "__main__":
    sys.exit(main())
