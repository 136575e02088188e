#!/usr/bin/env python3
"""Tries to break the simulated module's state file: runs of ljtdac killed at random moments,
and several runs at once on one module; natively, or the Windows program under Wine."""

import argparse
import os
import random
import re
import shlex
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_lib import (Program, SourceLines, Suite, check_equal, mem_bytes, read_state, report,
                     state_text, written_bytes)

suite = Suite()
NEW_DAC_A, NEW_DAC_B = "36728", "40290"


def parses(tool, path):
    """The simulator's own parser accepts the file."""
    result = subprocess.run(tool + ["show", path], stdin=subprocess.DEVNULL,
                            capture_output=True, env=Program.env())
    return result.returncode == 0, (f"exit {result.returncode}: {result.stderr.decode()}"
                                    f"{result.stdout.decode()}")


def random_state(rng):
    """A module whose outputs and memory differ from anything a run writes."""
    return state_text(dac_a=str(rng.randrange(0, 30000)), dac_b=str(rng.randrange(0, 30000)),
                      user_mem=bytes(rng.randrange(256) for _ in range(64)).hex())


def stage_of(old, new):
    """How far the run got before it died: 0 nothing saved, 1 DACA, 2 DACB, 3 user memory.
    Raises when the file is not one of the states that a run passes through."""
    for key in ("serial", "cal", "module_pin"):
        assert new[key] == old[key], f"{key} changed: {old[key]} -> {new[key]}"
    old_mem, new_mem = mem_bytes(old), mem_bytes(new)
    assert new_mem[4:] == old_mem[4:], "bytes 4-63 changed"
    a_new = new["dac_a"] == NEW_DAC_A
    b_new = new["dac_b"] == NEW_DAC_B
    assert a_new or new["dac_a"] == old["dac_a"], f"dac_a is {new['dac_a']}"
    assert b_new or new["dac_b"] == old["dac_b"], f"dac_b is {new['dac_b']}"
    mem_new = new_mem[:4] != old_mem[:4]
    # The saves come in the run's order, so a later one cannot land without the earlier ones.
    assert a_new or not b_new, "DACB saved before DACA"
    assert b_new or not mem_new, "user memory saved before DACB"
    return 3 if mem_new else 2 if b_new else 1 if a_new else 0


def kill_tree(proc):
    """Kills the run and anything it started, at once. Under Wine the process started is the
    Windows process itself; its server then lets go of the process's handles and locks."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # it had already ended
    proc.wait(timeout=60)


@suite.case
def killed_runs_leave_the_old_state_or_the_new(p, tool, src, args):
    rng = random.Random(os.environ.get("LJTDAC_STRESS_SEED", time.time_ns()))
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    allowed = {"module.state", "module.state.lock"}
    # A save killed before its rename leaves its temporary file; one at most, as a run saves
    # one change at a time, and the next open removes it.
    temp_re = re.compile(r"module\.state\.[0-9a-f]{8}\.ljtdac-save")

    def temps():
        return [name for name in os.listdir(folder) if temp_re.fullmatch(name)]


    durations = []
    for _ in range(5):
        start = time.monotonic()
        p.run(state=state)
        durations.append(time.monotonic() - start)
    typical = statistics.median(durations)

    run_folder = p.folder()
    command = p.command(run_folder)  # under Wine, copies the program and driver there once
    stages = [0, 0, 0, 0]
    temps_left = 0
    # A run started right after a kill may reach its saves later than the timed runs ended (seen
    # under Wine: 150 kills within 1.5 runs' time, all before the first save), so while no kill
    # has landed after the last save, the window widens.
    window = 1.5 * typical
    for n in range(args.kills):
        if n and n % 10 == 0 and not stages[3] and window < 20 * typical:
            window *= 1.5
        with open(state, "w", encoding="utf-8") as f:
            f.write(random_state(rng))
        old = read_state(state)
        proc = subprocess.Popen(command, cwd=run_folder, env=p.env(state=state),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                start_new_session=True)
        time.sleep(rng.uniform(0, window))
        kill_tree(proc)

        ok, err = parses(tool, state)
        assert ok, f"kill {n}: the file does not parse: {err}"
        try:
            stages[stage_of(old, read_state(state))] += 1
        except AssertionError as e:
            raise AssertionError(f"kill {n}: {e}") from None
        leftovers = set(os.listdir(folder)) - allowed - set(temps())
        assert not leftovers and len(temps()) <= 1, f"kill {n}: files pile up: {sorted(leftovers)}"
        if temps():
            temps_left += 1
            # The next open removes it, even when that run goes no further than the open.
            before = read_state(state)
            out, status = p.run(state=state, faults="clock-pin=1002")
            assert status == 1, f"kill {n}: the open after it: exit {status}:\n{out}"
            assert not temps(), f"kill {n}: temporary file survived"
            assert read_state(state) == before, f"kill {n}: the open changed the module"

    out, status = p.run(state=state)
    assert status == 0, out
    assert not temps(), "stale temporary file survived an open"
    print(f"  {args.kills} kills (typical run {typical * 1000:.1f} ms, kills within "
          f"{window * 1000:.1f} ms): died before any save "
          f"{stages[0]}, after DACA {stages[1]}, after DACB {stages[2]}, after the memory "
          f"{stages[3]}; temporary file left {temps_left} times")
    assert stages[0] and stages[3], "the kills did not spread over the run"


@suite.case
def runs_at_once_take_turns_or_stop_at_the_open(p, tool, src, args):
    rounds, width = args.rounds, args.width
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    in_use = report(1005, "Device is in use by another program", src.open)
    completed = refused = 0
    for r in range(rounds):
        rest = bytes(range(64, 128))
        with open(state, "w", encoding="utf-8") as f:
            f.write(state_text(user_mem=(b"\0\0\0\0" + rest[4:]).hex()))
        # Each run has its own folder (under Wine, its own copy of the program and driver),
        # so that they start together.
        commands = [(p.command(f), f) for f in (p.folder() for _ in range(width))]
        procs = [subprocess.Popen(command, cwd=f, env=p.env(state=state),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                 for command, f in commands]
        written = []
        for proc in procs:
            out = p.native_text(proc.communicate(timeout=120)[0])
            if proc.returncode == 1:
                check_equal(out, in_use)
                refused += 1
            else:
                assert proc.returncode == 0, f"round {r}: exit {proc.returncode}:\n{out}"
                written.append(written_bytes(out))
                completed += 1
        assert written, f"round {r}: no run completed"
        ok, err = parses(tool, state)
        assert ok, f"round {r}: the file does not parse: {err}"
        mem = mem_bytes(read_state(state))
        assert mem[:4] in written, f"round {r}: bytes 0-3 {mem[:4].hex()} were never written"
        assert mem[4:] == rest[4:], f"round {r}: bytes 4-63 changed"
    print(f"  {rounds} rounds of {width}: {completed} completed, {refused} found it in use")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", required=True)
    parser.add_argument("--emulator", help="runs Windows programs (the Wine wrapper)")
    parser.add_argument("--driver-dll", help="the simulated labjackud.dll, for Windows")
    parser.add_argument("--kills", type=int, default=250)
    parser.add_argument("--rounds", type=int, default=6, help="rounds of runs at once")
    parser.add_argument("--width", type=int, default=8, help="runs at once in each round")
    parser.add_argument("--only")
    suite.arguments(parser)
    args = parser.parse_args()
    emulator = shlex.split(args.emulator) if args.emulator else []
    program = Program(args.program, emulator, args.driver_dll)
    tool = emulator + [os.path.abspath(args.inspector)]
    try:
        return suite.run(program, tool, SourceLines(args.source_dir), args, only=args.only, case=args.case)
    finally:
        program.cleanup()


if __name__ == "__main__":
    sys.exit(main())
