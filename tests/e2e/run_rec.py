#!/usr/bin/env python3
"""Tests of recording a module and replaying it. Natively: capture and replay of a committed
trace, and of doctored copies of it. With --recorder (a Windows build under Wine): the
recording driver in front of the simulated one, which stands in for the real driver in the
system folder of a Wine prefix of this test's own, then capture and replay of what it wrote.
With --measure N: the recorder's added time, from N interleaved pairs of runs."""

import argparse
import math
import os
import re
import resource
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_lib import (Skip, SourceLines, Suite, check_equal, console_text, mem_line,
                     message_form, report, unloadable_files, written_bytes)

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "rec", "bench.trace")
FIXTURE_STATE = os.path.join(HERE, "rec", "bench.state")
FIXTURE_FAULTS = "dac-b#1=5,mem-read#2=1004"
# A clean run of the bench module, as a driver that numbers its device 7 records it (made from
# the committed trace by hand): DACB's code, 40396.95, has a fraction.
OTHER_HANDLE = os.path.join(HERE, "rec", "other-handle.trace")
OTHER_HANDLE_STATE = os.path.join(HERE, "rec", "other-handle.state")

# A module unlike the factory one, with its own texts, that the Windows runs record.
BENCH_MODULE = """ljtdac-sim-state 2
serial 41000777
cal 3301.25 32790.5 3297.75 32812.125
module_pin 0
dac_a 100
dac_b 200
user_mem 0badcafe{rest}
text 5 "Value out of range (recorded)"
text 1004 "Device state could not be saved (recorded)"
""".format(rest="5a" * 60)

suite = Suite()


def run(command, env=None, cwd=None, stdin=subprocess.DEVNULL, timeout=120):
    return subprocess.run(command, env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


def trace_calls(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0].startswith("ljtdac-trace 2 recorder "), lines[:1]
    return lines[1:]


def signed(body):
    return f"{body} crc={zlib.crc32(body.encode()):08x}\n"


def with_crc(line):
    """A call's line, its crc made anew after a change: a doctored line that still parses."""
    body = line[:line.rindex(" crc=")]
    return f"{body} crc={zlib.crc32(body.encode()):08x}"


def same_but_random(got, plain):
    """got equals plain byte for byte once plain's four random bytes are got's."""
    check_equal(got, plain.replace(mem_line("Write", written_bytes(plain)),
                                   mem_line("Write", written_bytes(got)))
                .replace(mem_line("Read", written_bytes(plain)),
                         mem_line("Read", written_bytes(got))))


class Tools:
    """The inspector (natively, or under Wine), and for Windows the program and drivers in a
    Wine prefix of this test's own."""

    def __init__(self, args):
        self.args = args
        self.src = SourceLines(args.source_dir)
        self.tmp = tempfile.mkdtemp(prefix="ljtdac-rec-")
        self.count = 0
        self.windows = bool(args.recorder)
        if self.windows:
            self.prefix = os.path.abspath(args.prefix)
            self.wine_env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                                 WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")

    def folder(self):
        self.count += 1
        path = os.path.join(self.tmp, f"case{self.count}")
        os.makedirs(path)
        return path

    def env(self, **values):
        base = self.wine_env if self.windows else os.environ
        env = {k: v for k, v in base.items() if not k.startswith("LJTDAC_")}
        env.update({k: v for k, v in values.items() if v is not None})
        return env

    def sim(self, *args, env=None):
        command = ([self.args.wine] if self.windows else []) + [self.args.inspector, *args]
        result = run(command, env=env or self.env())
        return (console_text(result.stdout, self.windows), console_text(result.stderr, self.windows),
                result.returncode)

    # --- Windows only ---

    def start_prefix(self):
        """A fresh prefix with the simulator as the system's labjackud.dll of this width."""
        run([self.args.wineserver, "-k"], env=self.wine_env)
        run([self.args.wineserver, "-w"], env=self.wine_env)
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix)
        # One server for the whole test rather than one per program, which would start Wine's
        # services anew each time. Neither it nor the services may hold our pipes open.
        quiet = dict(env=self.wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run([self.args.wineserver, "-p"], timeout=60, check=True, **quiet)
        subprocess.run([self.args.wine, "wineboot", "--init"], timeout=300, check=True, **quiet)
        windows = os.path.join(self.prefix, "drive_c", "windows")
        wow = os.path.join(windows, "syswow64")
        # A 32-bit program in a 64-bit prefix sees syswow64 as its system32.
        system = wow if self.args.bits == 32 and os.path.isdir(wow) else os.path.join(
            windows, "system32")
        shutil.copy(self.args.driver_dll, os.path.join(system, "labjackud.dll"))

    def stop_prefix(self):
        run([self.args.wineserver, "-k"], env=self.wine_env)
        run([self.args.wineserver, "-w"], env=self.wine_env)
        # Made afresh by every run, and 700 MB: nothing in it is worth keeping.
        shutil.rmtree(self.prefix, ignore_errors=True)

    def place(self, recorder):
        """A folder with ljtdac.exe, and the recorder beside it or nothing (the program then
        finds the simulator in the system folder)."""
        folder = self.folder()
        shutil.copy(self.args.program, os.path.join(folder, "ljtdac.exe"))
        if recorder:
            shutil.copy(self.args.recorder, os.path.join(folder, "labjackud.dll"))
        return folder

    def program(self, folder, stdin=subprocess.DEVNULL, **values):
        result = run([self.args.wine, os.path.join(folder, "ljtdac.exe")], env=self.env(**values),
                     cwd=folder, stdin=stdin)
        return console_text(result.stdout, True), result.stderr.decode(), result.returncode

    def bench_state(self):
        path = os.path.join(self.folder(), "bench.state")
        with open(path, "w", encoding="utf-8") as f:
            f.write(BENCH_MODULE)
        return path


def windows_only(tools):
    if not tools.windows:
        raise Skip("needs the recording driver under Wine")


def native_only(tools):
    if tools.windows:
        raise Skip("the committed trace is checked natively")


def traces_in(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".trace"))


# --- Windows: the recorder in front of the simulator ---


def record(tools, faults):
    """A run without the recorder and one through it, on copies of the bench module; both
    stdouts must agree. Returns the recorded run's (stdout, status, trace path), and the time
    that run took in seconds."""
    plain_folder = tools.place(recorder=False)
    plain_out, _, plain_status = tools.program(plain_folder, LJTDAC_SIM_STATE=tools.bench_state(),
                                               LJTDAC_SIM_FAULTS=faults)
    assert not traces_in(plain_folder), "the simulator alone wrote a trace"
    folder = tools.place(recorder=True)
    state = tools.bench_state()
    start = time.monotonic()
    out, err, status = tools.program(folder, LJTDAC_SIM_STATE=state, LJTDAC_SIM_FAULTS=faults)
    elapsed = time.monotonic() - start
    same_but_random(out, plain_out)
    assert status == plain_status, f"status {status} through the recorder, {plain_status} without"
    assert err == "", f"stderr: {err!r}"
    names = traces_in(folder)
    assert len(names) == 1 and re.fullmatch(r"ljtdac-\d{8}-\d{6}\.trace", names[0]), names
    # The header says which recorder wrote the trace, and at which width the program ran.
    with open(os.path.join(folder, names[0]), encoding="utf-8") as f:
        header = f.readline()
    check_equal(header, f"ljtdac-trace {tools.src.trace_version} recorder {tools.src.version} "
                f"bits {tools.args.bits}\n",
                "trace header")
    return out, status, os.path.join(folder, names[0]), elapsed


def check_capture_reproduces(tools, trace, recorded_out, faults_expected):
    state = os.path.join(tools.folder(), "captured.state")
    _, err, status = tools.sim("capture", trace, state)
    assert status == 0, f"capture: {status} {err}"
    faults = re.findall(r"^LJTDAC_SIM_FAULTS=(.*)$", err, re.M)
    assert faults == [faults_expected], f"capture printed {err!r}"
    # The captured module, fed to the simulator, gives the recorded run's output again.
    folder = tools.place(recorder=False)
    out, _, _ = tools.program(folder, LJTDAC_SIM_STATE=state, LJTDAC_SIM_FAULTS=faults[0])
    same_but_random(out, recorded_out)
    replay_out, _, replay_status = tools.sim("replay", trace)
    assert replay_status == 0, f"replay: {replay_status}\n{replay_out}"
    assert replay_out.endswith(" calls match\n"), replay_out


@suite.case
def clean_run_recorded_captured_and_replayed(tools):
    windows_only(tools)
    out, status, trace, elapsed = record(tools, None)
    assert status == 0, out
    calls = trace_calls(trace)
    functions = [line.split()[1] for line in calls]
    assert functions == ["OpenLabJack", "ePut", "ePut", "ePut", "eGet", "eGet", "eGet", "ePut",
                         "eGet"], functions
    assert "Read User Mem [0-3] = 11, -83, -54, -2\n" in out, out
    # before= is the program's array as it went in, after= as it came back: the calibration
    # and the first read fill zeroed arrays; the write carries what was written, and the
    # read-back goes in as each byte's complement and comes back as what was written.
    module_mem = bytes.fromhex("0badcafe" + "5a" * 60)
    written = written_bytes(out) + module_mem[4:]
    cal = struct.pack("<4d", 3301.25, 32790.5, 3297.75, 32812.125)
    arrays = [(m.group(1), m.group(2)) for m in
              (re.search(r" before=(\w+) -> code=0 after=(\w+) ", line) for line in calls) if m]
    check_equal(arrays, [(bytes(32).hex(), cal.hex()), (bytes(64).hex(), module_mem.hex()),
                         (written.hex(), written.hex()),
                         (bytes(b ^ 0xff for b in written).hex(), written.hex())],
                "arrays")
    # us= is each call's time in microseconds: together less than the whole run took, and more
    # than a hundredth of it, since the open's and the saves' file work under Wine takes over a
    # tenth (13-19 % measured); in milliseconds they would come to a thousandth of that.
    micros = sum(int(re.search(r" us=(\d+) ", line).group(1)) for line in calls)
    assert elapsed * 1e4 <= micros <= elapsed * 1e6, f"{micros} us in calls, {elapsed:.3f} s in all"
    check_capture_reproduces(tools, trace, out, "")


@suite.case
def faulted_run_recorded_captured_and_replayed(tools):
    windows_only(tools)
    out, status, trace, _ = record(tools, FIXTURE_FAULTS)
    assert status == 1, out
    src = tools.src
    # Each failing request is followed by the program's ErrorToString; 1004 on the read-back
    # ends the run.
    functions = [line.split()[1] for line in trace_calls(trace)]
    assert functions == ["OpenLabJack", "ePut", "ePut", "ePut", "ErrorToString", "eGet", "eGet",
                         "eGet", "ePut", "eGet", "ErrorToString"], functions
    assert report(5, "Value out of range (recorded)", src.dac_b) in out, out
    assert report(1004, "Device state could not be saved (recorded)", src.mem_read_back) in out
    check_capture_reproduces(tools, trace, out, FIXTURE_FAULTS)
    if tools.args.write_fixture:
        shutil.copy(trace, FIXTURE)


@suite.case
def each_run_gets_a_new_trace(tools):
    windows_only(tools)
    folder = tools.place(recorder=True)
    # Names the run may pick in the next seconds are taken already: it must not write over them.
    now = time.time()
    taken = {time.strftime("ljtdac-%Y%m%d-%H%M%S.trace", time.localtime(now + s))
             for s in range(-1, 30)}
    for name in taken:
        with open(os.path.join(folder, name), "w") as f:
            f.write("earlier\n")
    tools.program(folder)
    tools.program(folder)
    new = sorted(set(traces_in(folder)) - taken)
    assert len(new) == 2 and all(re.fullmatch(r"ljtdac-\d{8}-\d{6}-[23]\.trace", n)
                                 for n in new), new
    for name in new:
        assert len(trace_calls(os.path.join(folder, name))) == 9, name
    for name in taken:
        with open(os.path.join(folder, name)) as f:
            assert f.read() == "earlier\n", name


@suite.case
def trace_that_cannot_be_written_costs_nothing(tools):
    windows_only(tools)
    plain_out, _, plain_status = tools.program(tools.place(recorder=False))
    folder = tools.place(recorder=True)
    taken = os.path.join(folder, "taken.trace")
    with open(taken, "w") as f:
        f.write("an earlier trace\n")
    # A path that would act on the terminal is shown escaped.
    for where, reason in [("Z:\\no\\such\\folder\\run.trace", "cannot create"),
                          ("Z:" + taken.replace("/", "\\"), "cannot create"),
                          ("Z:\\no\\such\\\x1b[2J\x07\u202eecart.trace", "cannot create")]:
        out, err, status = tools.program(folder, LJTDAC_REC_TRACE=where)
        same_but_random(out, plain_out)
        assert status == plain_status, status
        lines = err.splitlines()
        assert len(lines) == 1 and lines[0].startswith(
            f"ljtdac-rec: the trace is not written: {reason} {message_form(where)}: "), err
    with open(taken) as f:
        assert f.read() == "an earlier trace\n", "an existing file was written over"


@suite.case
def trace_write_cut_short_leaves_the_trace_at_its_last_whole_line(tools):
    # A limit on the size of the run's files lands one write of a line in part and fails the
    # rest, as a disk that fills in the middle of a line does: the trace goes back to the end
    # of its last whole call and says so once, and the run goes on as without the recorder.
    # The module lives in memory, so that the trace is the only file the run writes.
    windows_only(tools)
    plain_out, _, plain_status = tools.program(tools.place(recorder=False))
    folder = tools.place(recorder=True)
    whole = os.path.join(folder, "whole.trace")
    tools.program(folder, LJTDAC_REC_TRACE=whole)
    with open(whole, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    limit = sum(map(len, lines[:4])) + len(lines[4]) // 2  # the header, 3 calls, half of one

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    trace = os.path.join(folder, "cut.trace")
    result = subprocess.run([tools.args.wine, os.path.join(folder, "ljtdac.exe")],
                            env=tools.env(LJTDAC_REC_TRACE=trace), cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limited, timeout=120)
    same_but_random(console_text(result.stdout, True), plain_out)
    assert result.returncode == plain_status, result.returncode
    with open(trace, "rb") as f:
        data = f.read()
    assert data.endswith(b"\n") and data.count(b"\n") == 4, \
        f"the trace does not end at its third call: {len(data)} bytes, ending {data[-60:]!r}"
    err = result.stderr.decode()
    said = re.fullmatch(r"ljtdac-rec: the trace ends after call 3: cannot write call 4 to " +
                        re.escape(message_form(trace)) +
                        r": .+ \(Windows error \d+\); nothing more is written to it\r?\n", err)
    assert said, f"stderr: {err!r}"
    print(f"  {len(data)} of {limit} bytes kept; stderr: {err.strip()}")
    check_equal(tools.sim("replay", trace)[1:], ("", 0), "replay's stderr and status")
    assert tools.sim("replay", trace)[0].endswith("replay: all 3 calls match\n")


@suite.case
def real_driver_that_will_not_load_is_named_for_what_it_is(tools):
    windows_only(tools)
    folder = tools.place(recorder=True)
    bits = tools.args.bits
    for data, said in unloadable_files(tools.args.driver_dll, tools.args.other_width_dll, bits):
        driver = os.path.join(tools.folder(), "unloadable.dll")
        with open(driver, "wb") as f:
            f.write(data)
        shown = "Z:" + driver.replace("/", "\\")
        text = (f"the real labjackud.dll could not be loaded from {shown}: Bad EXE format for "
                f"unloadable.dll (Windows error 193): {said}")
        trace = os.path.join(folder, "run.trace")
        out, err, status = tools.program(folder, LJTDAC_REC_DRIVER=shown, LJTDAC_REC_TRACE=trace)
        check_equal((out, err, status), (report(1100, text, tools.src.open), "", 1), said)
        os.remove(trace)


@suite.case
def real_driver_missing_or_the_recorder_itself(tools):
    windows_only(tools)
    folder = tools.place(recorder=True)
    missing = "Z:\\no\\such\\labjackud.dll"
    itself = "Z:" + os.path.join(folder, "labjackud.dll").replace("/", "\\")
    # A relative path is taken from the current folder, the run's folder here.
    relative = "Z:" + os.path.join(folder, "no-such.dll").replace("/", "\\")
    controls = "Z:\\no\\such\\\x1b]0;PWNED\x07\u2067.dll"  # shown escaped in the 1100 text
    for driver, text in [
            (missing, f"the real labjackud.dll could not be loaded from {missing}: "
                      "Module not found (Windows error 126)"),
            ("no-such.dll", f"the real labjackud.dll could not be loaded from {relative}: "
                            "Module not found (Windows error 126)"),
            (itself, f"the real labjackud.dll is this recorder itself: {itself} "
                     "(set LJTDAC_REC_DRIVER to the real driver)"),
            (controls, "the real labjackud.dll could not be loaded from "
                       f"{message_form(controls)}: Module not found (Windows error 126)")]:
        trace = os.path.join(folder, "run.trace")
        out, err, status = tools.program(folder, LJTDAC_REC_DRIVER=driver, LJTDAC_REC_TRACE=trace)
        check_equal(out, report(1100, text, tools.src.open))
        assert status == 1 and err == "", (status, err)
        assert "\x1b" not in out, out
        calls = trace_calls(trace)
        assert [c.split()[1] for c in calls] == ["OpenLabJack", "ErrorToString"], calls
        assert "-> code=1100 " in calls[0], calls[0]
        os.remove(trace)


def misbehaving_folder(tools, recorder):
    """ljtdac.exe with the misbehaving driver beside it, or with the recorder beside it and the
    misbehaving driver behind it."""
    folder = tools.place(recorder=recorder)
    if recorder:
        return folder, {"LJTDAC_REC_DRIVER": tools.args.misbehaving_driver_dll}
    shutil.copy(tools.args.misbehaving_driver_dll, os.path.join(folder, "labjackud.dll"))
    return folder, {}


@suite.case
def recorder_makes_only_the_programs_calls_and_an_overlong_text_ends_nothing(tools):
    windows_only(tools)
    src = tools.src
    # Its texts are numbered: a call of ErrorToString that the program did not make would show
    # as "text number 2". Its text for 6 is 299 bytes, which the program shows cut to 255.
    folder, env = misbehaving_folder(tools, recorder=False)
    plain_out, plain_err, plain_status = tools.program(folder, **env)
    assert plain_status == 2 and plain_err == "", (plain_status, plain_err)
    assert plain_out.startswith(report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n" +
                                report(6, "L" * 255, src.dac_b)), plain_out
    folder, env = misbehaving_folder(tools, recorder=True)
    out, err, status = tools.program(folder, **env)
    same_but_random(out, plain_out)
    assert status == plain_status and err == "", (status, err)
    names = traces_in(folder)
    assert len(names) == 1, names
    trace = os.path.join(folder, names[0])
    calls = trace_calls(trace)
    assert [c.split()[1] for c in calls] == [
        "OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut", "ErrorToString", "eGet", "eGet",
        "eGet", "ePut", "eGet"], calls
    # A failing call's line has no text: the program's own ErrorToString that follows holds it,
    # with what the driver wrote past the program's 256 bytes (300 with the terminator).
    assert " -> code=5 us=" in calls[2] and " -> code=6 us=" in calls[4], calls
    assert f' -> text="text number 1" us=' in calls[3], calls[3]
    assert f' -> text="{"L" * 255}" overrun=44 us=' in calls[5], calls[5]
    check_capture_reproduces(tools, trace, out, "dac-a#1=5,dac-b#1=6")


@suite.case
def what_a_driver_writes_past_an_array_is_recorded_not_passed_on(tools):
    windows_only(tools)
    # The probe reads through the labjackud.dll beside it and counts the bytes past each array
    # that changed: 16 and 8 straight from the driver, none through the recorder.
    for recorder, expected in ((False, "16 8\n"), (True, "0 0\n")):
        folder, env = misbehaving_folder(tools, recorder)
        shutil.copy(tools.args.array_probe, os.path.join(folder, "array_probe.exe"))
        trace = os.path.join(folder, "probe.trace")
        result = run([tools.args.wine, os.path.join(folder, "array_probe.exe")],
                     env=tools.env(LJTDAC_REC_TRACE=trace, **env), cwd=folder)
        check_equal((console_text(result.stdout, True), result.returncode), (expected, 0), "probe")
        if recorder:
            calls = trace_calls(trace)
            assert " overrun=16 us=" in calls[1] and " overrun=8 us=" in calls[2], calls


@suite.case
def text_past_all_the_room_ends_the_run_saying_whose(tools):
    windows_only(tools)
    src = tools.src
    # 70,000 bytes for code 6: past the 64 KiB and more of room after the program's 256 bytes,
    # and after the recorder's. The run ends at that call, with what it printed before and the
    # calls recorded before, and no report of it.
    page, room = 4096, 256 + 64 * 1024
    usable = (room + page - 1) // page * page
    printed = report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n"
    for recorder, who in ((False, "ljtdac: the driver's ErrorToString"),
                          (True, "ljtdac-rec: the real driver's ErrorToString")):
        folder, env = misbehaving_folder(tools, recorder)
        out, err, status = tools.program(folder, MISBEHAVING_TEXT_BYTES="70000", **env)
        check_equal((out, err, status),
                    (printed, f"{who} wrote past the {usable} bytes of room it was given for a "
                              "256-byte text: the run ends here\n", 3), who)
        if recorder:
            calls = trace_calls(os.path.join(folder, traces_in(folder)[0]))
            assert [c.split()[1] for c in calls] == [
                "OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut"], calls
    # The recorder gives the arrays such room too: 70,000 bytes past the calibration ends the run
    # at that read, after the report of DACB's 6 (the program's own arrays are not guarded).
    folder, env = misbehaving_folder(tools, recorder=True)
    out, err, status = tools.program(folder, MISBEHAVING_ARRAY_BYTES="70000", **env)
    check_equal((out, err, status),
                (printed + report(6, "L" * 255, src.dac_b) + "DACB set to 2.3 volts\n\n",
                 f"ljtdac-rec: the real driver's eGet wrote past the {usable} bytes of room it was "
                 "given for a 32-byte array: the run ends here\n", 3), "array")
    calls = trace_calls(os.path.join(folder, traces_in(folder)[0]))
    assert [c.split()[1] for c in calls] == [
        "OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut", "ErrorToString"], calls


@suite.case
def a_write_outside_its_room_from_any_thread_either_side_or_late_ends_the_run_plainly(tools):
    windows_only(tools)
    src = tools.src
    page, room = 4096, 256 + 64 * 1024
    usable = (room + page - 1) // page * page
    at_daca = report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n"
    at_cal = at_daca + report(6, "L" * 255, src.dac_b) + "DACB set to 2.3 volts\n\n"
    text_past = f"wrote past the {usable} bytes of room it was given for a 256-byte text"
    text_before = "wrote before the start of the 256-byte text it was given"
    array_past = f"wrote past the {usable} bytes of room it was given for a 32-byte array"
    array_before = "wrote before the start of the 32-byte array it was given"
    late = "wrote into its text after the call returned"
    # What the driver does; whether the program's own binding guards it too (arrays it does
    # not); stdout up to that call; the function named and what the line says; the calls the
    # trace holds (the one that misbehaved is never written).
    text_calls = ["OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut"]
    cal_calls = text_calls + ["ErrorToString"]
    cases = [
        ({"MISBEHAVING_TEXT_BYTES": "70000", "MISBEHAVING_THREAD": "1"}, True, at_daca,
         "ErrorToString", text_past, text_calls),
        ({"MISBEHAVING_TEXT_BEFORE": "1"}, True, at_daca, "ErrorToString", text_before,
         text_calls),
        ({"MISBEHAVING_TEXT_BEFORE": "65536"}, True, at_daca, "ErrorToString", text_before,
         text_calls),
        ({"MISBEHAVING_TEXT_BEFORE": "4096", "MISBEHAVING_THREAD": "1"}, True, at_daca,
         "ErrorToString", text_before, text_calls),
        # The late write lands during the next call, DACB's ePut, which waits for it.
        ({"MISBEHAVING_LATE": "1"}, True, at_daca, "ErrorToString", late, text_calls[:4]),
        ({"MISBEHAVING_ARRAY_BYTES": "70000", "MISBEHAVING_THREAD": "1"}, False, at_cal, "eGet",
         array_past, cal_calls),
        ({"MISBEHAVING_ARRAY_BEFORE": "1"}, False, at_cal, "eGet", array_before, cal_calls),
        ({"MISBEHAVING_ARRAY_BEFORE": "4096", "MISBEHAVING_THREAD": "1"}, False, at_cal, "eGet",
         array_before, cal_calls),
    ]
    for misbehaviour, plain_too, printed, function, said, calls in cases:
        for recorder in (False, True) if plain_too else (True,):
            who = ("ljtdac-rec: the real driver's " if recorder else "ljtdac: the driver's ")
            folder, env = misbehaving_folder(tools, recorder)
            out, err, status = tools.program(folder, **misbehaviour, **env)
            check_equal((out, err, status),
                        (printed, f"{who}{function} {said}: the run ends here\n", 3),
                        f"{misbehaviour} recorded={recorder}")
            if recorder:
                trace = os.path.join(folder, traces_in(folder)[0])
                got = trace_calls(trace)
                assert [c.split()[1] for c in got] == calls, (misbehaviour, got)
                with open(trace, encoding="utf-8") as f:
                    assert "late" not in f.read(), misbehaviour


@suite.case
def many_driver_threads_writing_outside_their_rooms_at_once_write_one_line(tools):
    windows_only(tools)
    src = tools.src
    page, room = 4096, 256 + 64 * 1024
    usable = (room + page - 1) // page * page
    at_daca = report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n"
    cases = [({"MISBEHAVING_TEXT_BYTES": "70000"},
              f"wrote past the {usable} bytes of room it was given for a 256-byte text",
              ["OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut"]),
             ({"MISBEHAVING_TEXT_BEFORE": "4096"},
              "wrote before the start of the 256-byte text it was given",
              ["OpenLabJack", "ePut", "ePut", "ErrorToString", "ePut"]),
             ({"MISBEHAVING_LATE": "1"}, "wrote into its text after the call returned",
              ["OpenLabJack", "ePut", "ePut", "ErrorToString"])]
    for threads in ("8", "64"):
        for misbehaviour, said, calls in cases:
            for recorder in (False, True):
                who = "ljtdac-rec: the real driver's" if recorder else "ljtdac: the driver's"
                folder, env = misbehaving_folder(tools, recorder)
                out, err, status = tools.program(folder, MISBEHAVING_THREADS=threads,
                                                 **misbehaviour, **env)
                check_equal((out, err, status),
                            (at_daca, f"{who} ErrorToString {said}: the run ends here\n", 3),
                            f"{misbehaviour} threads={threads} recorded={recorder}")
                if recorder:
                    got = trace_calls(os.path.join(folder, traces_in(folder)[0]))
                    assert [c.split()[1] for c in got] == calls, (misbehaviour, got)


@suite.case
def a_late_write_into_an_array_of_long_ago_ends_the_run(tools):
    windows_only(tools)
    # The probe reads the user memory 600 times through the recorder; the driver writes into the
    # first read's array at the Kth read. However late, the write never reaches an answer or
    # the trace: the run ends at that read.
    for late in ("2", "257", "513"):
        folder, env = misbehaving_folder(tools, recorder=True)
        shutil.copy(tools.args.late_probe, os.path.join(folder, "late_probe.exe"))
        trace = os.path.join(folder, "late.trace")
        result = run([tools.args.wine, os.path.join(folder, "late_probe.exe"), "600"],
                     env=tools.env(LJTDAC_REC_TRACE=trace, MISBEHAVING_LATE_AT=late, **env),
                     cwd=folder)
        check_equal((console_text(result.stdout, True), result.stderr.decode(), result.returncode),
                    ("", "ljtdac-rec: the real driver's eGet wrote into its array after the call "
                         "returned: the run ends here\n", 3), f"late at read {late}")
        calls = trace_calls(trace)
        assert len(calls) == int(late), (late, len(calls))
        with open(trace, encoding="utf-8") as f:
            assert "6c617465" not in f.read(), "the late bytes reached the trace"


@suite.case
def a_driver_fault_outside_any_room_ends_the_run_in_one_plain_line(tools):
    windows_only(tools)
    src = tools.src
    at_daca = report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n"
    faults = [("null", "access violation writing to 0x0"),
              ("divide", "integer division by zero"),
              ("stack", "stack overflow")]
    for crash, fault in faults:
        for thread in (False, True):
            for recorder in (False, True):
                who = "ljtdac-rec: the real driver's" if recorder else "ljtdac: the driver's"
                how = "was under way when another thread faulted" if thread else "faulted"
                folder, env = misbehaving_folder(tools, recorder)
                out, err, status = tools.program(folder, MISBEHAVING_CRASH=crash,
                                                 MISBEHAVING_THREAD="1" if thread else None,
                                                 **env)
                check_equal((out, err, status),
                            (at_daca, f"{who} ePut {how} ({fault}): the run ends here\n", 4),
                            f"{crash} thread={thread} recorded={recorder}")
                if recorder:
                    got = trace_calls(os.path.join(folder, traces_in(folder)[0]))
                    assert [c.split()[1] for c in got] == [
                        "OpenLabJack", "ePut", "ePut", "ErrorToString"], got
    # A write one page past the no-access page after the room is still the room's.
    page, room = 4096, 256 + 64 * 1024
    usable = (room + page - 1) // page * page
    for recorder in (False, True):
        who = "ljtdac-rec: the real driver's" if recorder else "ljtdac: the driver's"
        folder, env = misbehaving_folder(tools, recorder)
        out, err, status = tools.program(folder, MISBEHAVING_TEXT_AT=str(usable + page), **env)
        check_equal((out, err, status),
                    (at_daca, f"{who} ErrorToString wrote past the {usable} bytes of room it was "
                              "given for a 256-byte text: the run ends here\n", 3),
                    f"a page past recorded={recorder}")


@suite.case
def a_folder_named_as_the_driver_beside_the_program_is_passed_for_system32s(tools):
    windows_only(tools)
    plain_out, _, plain_status = tools.program(tools.place(recorder=False))
    folder = tools.place(recorder=False)
    os.makedirs(os.path.join(folder, "labjackud.dll"))
    out, err, status = tools.program(folder)
    same_but_random(out, plain_out)
    assert (err, status) == ("", plain_status), (err, status)


@suite.case
def a_driver_missing_a_dll_of_its_own_is_told_which(tools):
    windows_only(tools)
    folder = tools.place(recorder=False)
    shutil.copy(tools.args.dep_driver_dll, os.path.join(folder, "labjackud.dll"))
    out, err, status = tools.program(folder)
    text = ("labjackud.dll could not be loaded: Module not found (Windows error 126): it needs "
            "ljdep.dll, which is in neither ljtdac.exe's folder nor System32")
    check_equal((out, err, status), (report(1100, text, tools.src.open), "", 1))


@suite.case
def a_driver_that_takes_all_the_address_space_still_writes_into_a_guarded_room(tools):
    windows_only(tools)
    if tools.args.bits != 32:
        raise Skip("a 64-bit process's address space is too large to take up")
    src = tools.src
    # 66,000 bytes fit the room: the report shows 255 of them, as without the reservation.
    # 70,000 do not, and end the run as ever.
    for recorder in (False, True):
        who = "ljtdac-rec: the real driver's" if recorder else "ljtdac: the driver's"
        folder, env = misbehaving_folder(tools, recorder)
        plain_out, _, _ = tools.program(folder, MISBEHAVING_TEXT_BYTES="66000", **env)
        folder, env = misbehaving_folder(tools, recorder)
        out, err, status = tools.program(folder, MISBEHAVING_RESERVE="1",
                                         MISBEHAVING_TEXT_BYTES="66000", **env)
        assert (err, status) == ("", 2), (recorder, err, status)
        assert out.startswith(report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n" +
                              report(6, "L" * 255, src.dac_b)), out
        same_but_random(out, plain_out)
        folder, env = misbehaving_folder(tools, recorder)
        out, err, status = tools.program(folder, MISBEHAVING_RESERVE="1",
                                         MISBEHAVING_TEXT_BYTES="70000", **env)
        page, room = 4096, 256 + 64 * 1024
        usable = (room + page - 1) // page * page
        check_equal((out, err, status),
                    (report(5, "text number 1", src.dac_a) + "DACA set to 1.2 volts\n\n",
                     f"{who} ErrorToString wrote past the {usable} bytes of room it was given "
                     "for a 256-byte text: the run ends here\n", 3), f"recorded={recorder}")


@suite.case
def capture_refuses_a_recorded_serial_of_minus_zero_by_name(tools):
    windows_only(tools)
    folder, env = misbehaving_folder(tools, recorder=True)
    out, err, status = tools.program(folder, MISBEHAVING_SERIAL="-0", **env)
    assert "\nLJTDAC Serial Number = -0\n" in out and (err, status) == ("", 2), (out, err, status)
    trace = os.path.join(folder, traces_in(folder)[0])
    number = next(c.split()[0] for c in trace_calls(trace) if "CH_TDAC_SERIAL_NUMBER" in c)
    refused = (f"ljtdac-sim: call {number}: serial number -0 is a negative zero, not a whole "
               "number from 0 to 4294967295\n")
    for command in ("capture", "replay"):
        check_equal(tools.sim(command, trace), ("", refused, 1), command)


@suite.case
def real_drivers_own_dll_comes_from_beside_it_never_from_the_current_folder_or_path(tools):
    windows_only(tools)
    src = tools.src
    # A driver that needs ljdep.dll. A planted ljdep.dll waits in the current folder and in a
    # folder on PATH: it is never loaded, through the recorder or without it.
    for recorder in (True, False):
        for beside in (True, False):
            folder = tools.place(recorder=recorder)
            real = os.path.join(folder, "real") if recorder else folder
            os.makedirs(real, exist_ok=True)
            shutil.copy(tools.args.dep_driver_dll, os.path.join(real, "labjackud.dll"))
            if beside:
                shutil.copy(tools.args.ljdep_dll, os.path.join(real, "ljdep.dll"))
            current, on_path = os.path.join(folder, "current"), os.path.join(folder, "on-path")
            for planted in (current, on_path):
                os.makedirs(planted)
                shutil.copy(tools.args.planted_ljdep_dll, os.path.join(planted, "ljdep.dll"))
            path_entry = "Z:" + on_path.replace("/", "\\")
            shown = "Z:" + os.path.join(real, "labjackud.dll").replace("/", "\\")
            env = tools.env(PATH=on_path + os.pathsep + os.environ["PATH"], WINEPATH=path_entry,
                            LJTDAC_REC_DRIVER=shown if recorder else None,
                            LJTDAC_REC_TRACE=os.path.join(folder, "run.trace"))
            result = run([tools.args.wine, os.path.join(folder, "ljtdac.exe")], env=env,
                         cwd=current)
            out = console_text(result.stdout, True)
            what = f"recorder={recorder} beside={beside}"
            assert "planted" not in out, (what, out)
            if beside:
                assert out.startswith(report(1, "ljdep.dll beside the driver", src.open)), \
                    (what, out)
            elif recorder:
                check_equal(out, report(1100, f"the real labjackud.dll could not be loaded from "
                                              f"{shown}: Module not found (Windows error 126)",
                                        src.open), what)
            else:
                assert out.startswith("Error number = 1100\n") and \
                    "(Windows error 126)" in out, (what, out)


@suite.case
def trace_named_as_a_device_is_refused_aloud(tools):
    windows_only(tools)
    plain_out, _, plain_status = tools.program(tools.place(recorder=False))
    folder = tools.place(recorder=True)
    for name in ["NUL", "nul.trace", "\\\\.\\NUL", "CON", "COM1", "Lpt9.txt", "aux",
                 "Z:\\no\\such\\prn.trace"]:
        out, err, status = tools.program(folder, LJTDAC_REC_TRACE=name)
        same_but_random(out, plain_out)
        check_equal((err, status), ("ljtdac-rec: the trace is not written: "
                                    f"{name} names a device, not a file\n", plain_status), name)
    assert sorted(os.listdir(folder)) == ["labjackud.dll", "ljtdac.exe"], os.listdir(folder)


@suite.case
def run_killed_while_waiting_leaves_every_line(tools):
    windows_only(tools)
    folder = tools.place(recorder=True)
    trace = os.path.join(folder, "run.trace")
    proc = subprocess.Popen([tools.args.wine, os.path.join(folder, "ljtdac.exe")], cwd=folder,
                            env=tools.env(LJTDAC_REC_TRACE=trace), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    while seen.count(b"Read User Mem") < 2:
        chunk = proc.stdout.read1(4096)
        assert chunk, f"the run ended early: {seen!r}"
        seen += chunk
    proc.kill()  # it waits for a key now, past its last driver call
    proc.wait(60)
    assert len(trace_calls(trace)) == 9
    out, err, status = tools.sim("capture", trace)
    assert status == 0 and out.startswith("ljtdac-sim-state 1\n"), (status, err)


# --- Both: the simulator's own trace ---


@suite.case
def simulators_own_trace_is_captured_and_replayed_as_a_bench_recording(tools):
    """LJTDAC_SIM_TRACE: a run against the simulator leaves a trace in the recorder's format,
    which capture and replay read as they read one from the bench; the run's stdout and status
    are those of a run without it."""
    def run_program(**values):
        if tools.windows:
            return tools.program(tools.place(recorder=False), **values)
        result = run([tools.args.program], env=tools.env(**values))
        return result.stdout.decode(), result.stderr.decode(), result.returncode

    plain_out, _, plain_status = run_program(LJTDAC_SIM_STATE=tools.bench_state(),
                                             LJTDAC_SIM_FAULTS=FIXTURE_FAULTS)
    trace = os.path.join(tools.folder(), "ci.trace")
    out, err, status = run_program(LJTDAC_SIM_STATE=tools.bench_state(),
                                   LJTDAC_SIM_FAULTS=FIXTURE_FAULTS, LJTDAC_SIM_TRACE=trace)
    same_but_random(out, plain_out)
    assert (status, err) == (plain_status, ""), (status, err)
    bits = tools.args.bits if tools.windows else 8 * struct.calcsize("P")
    with open(trace, encoding="utf-8") as f:
        check_equal(f.readline(), f"ljtdac-trace {tools.src.trace_version} recorder "
                    f"{tools.src.version} bits {bits}\n", "trace header")
    functions = [line.split()[1] for line in trace_calls(trace)]
    assert functions == ["OpenLabJack", "ePut", "ePut", "ePut", "ErrorToString", "eGet", "eGet",
                         "eGet", "ePut", "eGet", "ErrorToString"], functions
    # Captured, the trace gives back the faults it was run with; replayed, every call matches.
    _, err, status = tools.sim("capture", trace, os.path.join(tools.folder(), "ci.state"))
    assert status == 0 and f"LJTDAC_SIM_FAULTS={FIXTURE_FAULTS}\n" in err, (status, err)
    replay_out, _, status = tools.sim("replay", trace)
    assert status == 0 and replay_out.endswith("replay: all 11 calls match\n"), replay_out
    # The file is the run's own: a second run naming it leaves it as it was and ends at the
    # open with 1012, naming the file.
    with open(trace, "rb") as f:
        first = f.read()
    out, _, status = run_program(LJTDAC_SIM_TRACE=trace)
    assert status == 1 and "Error number = 1012\n" in out and "already exists" in out, (status, out)
    assert "ci.trace" in out, out
    with open(trace, "rb") as f:
        assert f.read() == first, "the second run changed the first run's trace"


# --- Natively: the committed trace, and doctored copies of it ---


def fixture_lines():
    with open(FIXTURE, encoding="utf-8") as f:
        return f.read().splitlines(keepends=True)


def doctored(tools, lines, name="doctored.trace"):
    path = os.path.join(tools.folder(), name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(lines))
    return path


def line_of(lines, token):
    found = [i for i, line in enumerate(lines) if token in line]
    assert found, token
    return found[0]


@suite.case
def committed_trace_captured_and_replayed(tools):
    native_only(tools)
    out, err, status = tools.sim("capture", FIXTURE)
    with open(FIXTURE_STATE, encoding="utf-8") as f:
        check_equal(out, f.read(), "captured state")
    check_equal(err, "ljtdac-sim: DACB was never set: the factory code stands in\n"
                f"LJTDAC_SIM_FAULTS={FIXTURE_FAULTS}\n", "stderr")
    assert status == 0
    replay_out, _, status = tools.sim("replay", FIXTURE)
    assert status == 0 and replay_out.endswith("replay: all 11 calls match\n"), replay_out


@suite.case
def trace_saved_with_windows_line_ends_reads_as_the_same_trace(tools):
    native_only(tools)
    crlf = doctored(tools, [line.replace("\n", "\r\n") for line in fixture_lines()])
    for command in ("capture", "replay"):
        check_equal(tools.sim(command, crlf), tools.sim(command, FIXTURE), command)
    out, _, status = tools.sim("replay", crlf)
    assert status == 0 and out.endswith("replay: all 11 calls match\n"), (status, out)


@suite.case
def captured_module_reproduces_the_recorded_run(tools):
    native_only(tools)
    # The recorded texts stand in for the simulator's own ("Value out of range").
    src = tools.src
    state = os.path.join(tools.folder(), "bench.state")
    shutil.copy(FIXTURE_STATE, state)
    result = run([tools.args.program], env=tools.env(LJTDAC_SIM_STATE=state,
                                                      LJTDAC_SIM_FAULTS=FIXTURE_FAULTS))
    out = result.stdout.decode()
    lines = fixture_lines()
    write = lines[line_of(lines, "CH_TDAC_WRITE_USER_MEM")]
    before = bytes.fromhex(re.search(r"before=(\w+)", write).group(1))
    expected = ("DACA set to 1.2 volts\n\n" +
                report(5, "Value out of range (recorded)", src.dac_b) +
                "DACB set to 2.3 volts\n\n"
                "DACA Slope = 3301.2 bits/volt\nDACA Offset = 32790.5 bits\n"
                "DACB Slope = 3297.8 bits/volt\nDACB Offset = 32812.1 bits\n\n"
                "LJTDAC Serial Number = 41000777\n\n" +
                mem_line("Read", bytes.fromhex("0badcafe")) + mem_line("Write", before[:4]))
    got_head = out[:out.index("Write User Mem")]
    check_equal(got_head, expected[:expected.index("Write User Mem")])
    assert out.endswith(report(1004, "Device state could not be saved (recorded)",
                               src.mem_read_back)), out
    assert result.returncode == 1


@suite.case
def doctored_traces_are_refused_naming_the_call(tools):
    lines = fixture_lines()
    cal = line_of(lines, "CH_TDAC_READ_CAL")
    dac_b = line_of(lines, "CH_TDAC_SET_DACB")
    changed_cal = lines.copy()
    changed_cal[cal] = re.sub(r"after=(\w\w)", lambda m: "after=" + ("00" if m.group(1) != "00"
                                                                    else "01"), lines[cal])
    changed_code = lines.copy()
    changed_code[dac_b] = lines[dac_b].replace("code=5 ", "code=4 ")
    deleted = lines[:dac_b] + lines[dac_b + 1:]
    other_version = ["ljtdac-trace 3 recorder 9.0.0 bits 64\n"] + lines[1:]
    # Trace bytes that would act on a terminal: a message shows them escaped, and a text that
    # the simulator would hand to a program is refused.
    escape_version = ["ljtdac-trace \x1b[2J\x07 recorder 9.0.0 bits 64\n"] + lines[1:]
    text_call = line_of(lines, "ErrorToString code=5 ")
    escape_text = lines.copy()
    escape_text[text_call] = with_crc(re.sub(r'text="[^"]*"', r'text="\\x1b]0;PWNED\\x07"',
                                             lines[text_call].rstrip("\n"))) + "\n"
    bidi_text = lines.copy()
    bidi_text[dac_b] = with_crc(lines[dac_b].rstrip("\n").replace(
        'text="Value', 'text="\u202eValue')) + "\n"
    long_text = lines.copy()  # no driver's buffer holds it, and no state file
    long_text[dac_b] = with_crc(re.sub(r'text="[^"]*"', 'text="' + "a" * 256 + '"',
                                       lines[dac_b].rstrip("\n"))) + "\n"
    # A long word loses its middle, whole escapes kept: the head gets a third of the room, the
    # end (which tells most) the rest.
    long_version = [f"ljtdac-trace {'v' * 11}\x1b{'w' * 30}0123456789 recorder 9.0.0 bits 64\n"] + \
        lines[1:]
    escape_function = lines.copy()
    escape_function[1] = with_crc(lines[1].rstrip("\n").replace(
        "OpenLabJack", "e\x1b[2JPut")) + "\n"
    cases = [(changed_cal, cal + 1, f"call {cal} does not match its crc: the line was edited or damaged"),
             (changed_code, dac_b + 1, f"call {dac_b} does not match its crc: the line was edited or damaged"),
             (deleted, dac_b + 1, f"call {dac_b + 1} where call {dac_b} was due"),
             (other_version, 1, "trace version 3: this program reads versions 1 to 2"),
             (escape_version, 1, "trace version \\x1b[2J\\x07: this program reads versions 1 to 2"),
             (escape_text, text_call + 1, f"call {text_call} ErrorToString: the text holds a "
                                          "control character (at byte 1)"),
             (bidi_text, dac_b + 1, f"call {dac_b} ePut: the text holds a control character "
                                    "(at byte 1)"),
             (long_text, dac_b + 1, f"call {dac_b} ePut: the text is longer than 255 bytes"),
             (long_version, 1, "trace version " + "v" * 11 + "..." + "w" * 16 + "0123456789: "
                               "this program reads versions 1 to 2"),
             (escape_function, 2, 'unknown function "e\\x1b[2JPut"')]
    for doctored_lines, line, problem in cases:
        path = doctored(tools, doctored_lines)
        state = os.path.join(os.path.dirname(path), "out.state")
        for command in (["capture", path, state], ["replay", path]):
            out, err, status = tools.sim(*command)
            assert status == 1 and out == "", (command, status, out)
            check_equal(err, f"ljtdac-sim: {path}: line {line}: {problem}\n", "stderr")
        assert os.listdir(os.path.dirname(path)) == ["doctored.trace"], "capture wrote something"

    # A trace's path is shown escaped too; Windows may refuse such a name rather than miss it.
    missing = os.path.join(tools.folder(), "a\x1b[2J\u202eb\u200f\u2028\u061c.trace")
    for command in (["capture", missing], ["replay", missing]):
        out, err, status = tools.sim(*command)
        assert status == 1 and out == "", (command, status, out)
        assert err.startswith("ljtdac-sim: ") and err.endswith(message_form(missing) + "\n"), err
        assert not set("\x1b\u202e\u200f\u2028\u061c") & set(err), err


@suite.case
def capture_writes_only_what_the_simulator_reads(tools):
    # 250 texts of 255 bytes each: the module's file would pass 64 KiB.
    many = hand_made(tools, OPEN, *[f'ErrorToString code={code} buffer=ptr -> text="{"a" * 255}" '
                                    "us=0" for code in range(2, 252)])
    folder = os.path.dirname(many)
    state = os.path.join(folder, "many.state")
    wrong = ("ljtdac-sim: the module is not written, as the simulator would refuse it: the "
             "module's file would be 66888 bytes, larger than the 64 KiB that the simulator "
             "reads (250 driver texts)")
    check_equal(tools.sim("capture", many, state), ("", wrong + f": {state}\n", 1))
    check_equal(tools.sim("capture", many), ("", wrong + "\n", 1))
    # A name with no room beside it for the lock file's and the temporary files' names.
    for length, status in ((231, 0), (232, 1), (251, 1)):
        state = os.path.join(folder, "s" * length)
        out, err, got = tools.sim("capture", FIXTURE, state)
        if tools.windows and length == 231 and got == 1:
            # Wine cannot tell where a path past about 260 characters leads, so capture cannot
            # take the module's lock there, as the simulator cannot open it: it says so.
            assert "(GetFinalPathNameByHandle failed)" in err.splitlines()[-1], err
            continue
        assert got == status, (length, got, err)
        if status:
            check_equal(err, "ljtdac-sim: the module is not written, as the simulator would "
                        "refuse it: the file's name is too long (231 characters at most): its "
                        f"lock and temporary files need longer names beside it: {state}\n")
    written = ["s" * 231] if os.path.exists(os.path.join(folder, "s" * 231)) else []
    assert sorted(os.listdir(folder)) == ["doctored.trace"] + written, os.listdir(folder)
    assert written or tools.windows, "the name of 231 characters was refused"


@suite.case
def a_trace_is_read_through_a_link(tools):
    folder = tools.folder()
    link = os.path.join(folder, "bench.trace")
    os.symlink(FIXTURE, link)
    out, err, status = tools.sim("capture", link, os.path.join(folder, "bench.state"))
    assert status == 0, err
    with open(FIXTURE_STATE, "rb") as want, open(os.path.join(folder, "bench.state"), "rb") as got:
        check_equal(got.read(), want.read(), "captured state")
    out, err, status = tools.sim("replay", link)
    assert status == 0 and out.endswith("replay: all 11 calls match\n"), (out, err)


@suite.case
def captures_at_once_to_one_state_have_one_winner(tools):
    # Each pair of captures of two traces of different modules races to make one file.
    command = ([tools.args.wine] if tools.windows else []) + [tools.args.inspector, "capture"]
    states = {FIXTURE: FIXTURE_STATE, OTHER_HANDLE: OTHER_HANDLE_STATE}
    modules = {}
    for trace, state in states.items():
        with open(state, "rb") as f:
            modules[trace] = f.read()
    assert len(set(modules.values())) == 2
    pairs = 6 if tools.windows else 40
    won = dict.fromkeys(states, 0)
    for n in range(pairs):
        folder = tools.folder()
        state = os.path.join(folder, "st")
        order = list(states) if n % 2 else list(reversed(states))
        procs = [(trace, subprocess.Popen(command + [trace, state], env=tools.env(),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)) for trace in order]
        ended = [(trace, proc.returncode, console_text(err, tools.windows))
                 for trace, proc in procs for _, err in [proc.communicate(timeout=120)]]
        winners = [trace for trace, status, _ in ended if status == 0]
        assert len(winners) == 1, f"pair {n}: {ended}"
        with open(state, "rb") as f:
            check_equal(f.read(), modules[winners[0]], f"pair {n}: the winner's module")
        for trace, status, err in ended:
            # The loser says that STATE exists now, whether it saw it first or lost the rename,
            # or that the winner held the module while it wrote it.
            last = err.rstrip("\n").split("\n")[-1]
            assert status == 0 or (status == 1 and last.endswith(
                ("never replaces what exists: " + state,
                 "never replaces what already exists: " + state,
                 "the module is in use by another program: " + state))), (n, err)
        # The module's lock file may stay beside it: one capture made it and lost the lock
        # to the other, as runs may (the simulator's own lock file always stays).
        assert set(os.listdir(folder)) - {"st.lock"} == {"st"}, f"pair {n}: {os.listdir(folder)}"
        won[winners[0]] += 1
    print(f"  {pairs} pairs: {', '.join(f'{os.path.basename(t)} won {w}' for t, w in won.items())}")


@suite.case
def trace_cut_short_is_used_up_to_its_last_whole_call(tools):
    # A crash or a power loss may leave the last line cut: every whole call before it is used,
    # and capture and replay say that the trace ends early. A cut after a doctored line does
    # not hide the doctoring.
    lines = fixture_lines()
    faults = {len(lines) - 1: FIXTURE_FAULTS, len(lines) - 2: "dac-b#1=5"}
    for whole in faults:
        path = doctored(tools, lines[:whole] + [lines[whole][:40]])
        early = (f"ljtdac-sim: {path}: line {whole + 1}: cut short (no line end): the trace ends "
                 f"early; its {whole - 1} whole calls are used\n")
        out, err, status = tools.sim("capture", path)
        assert status == 0 and out.startswith("ljtdac-sim-state "), (status, out, err)
        check_equal(err, early + "ljtdac-sim: DACB was never set: the factory code stands in\n"
                    f"LJTDAC_SIM_FAULTS={faults[whole]}\n", "capture's stderr")
        out, err, status = tools.sim("replay", path)
        check_equal((out.splitlines()[-1], err, status),
                    (f"replay: all {whole - 1} calls match; the trace ends early (line {whole + 1}: "
                     f"cut short (no line end)): the run's calls after call {whole - 1} are not in "
                     "it", early, 0))
    cal = line_of(lines, "CH_TDAC_READ_CAL")
    changed = lines[:cal] + [lines[cal].replace("after=", "after=0")] + lines[cal + 1:-1] + \
        [lines[-1][:40]]
    for command in ("capture", "replay"):
        out, err, status = tools.sim(command, doctored(tools, changed))
        assert status == 1 and out == "" and f": line {cal + 1}: call {cal} does not match" in err, \
            (command, status, err)


@suite.case
def replay_names_each_call_the_simulator_answers_otherwise(tools):
    native_only(tools)
    lines = fixture_lines()
    # Lines re-signed, as a real module that answers otherwise than the simulated one would
    # have them: the read-back returns other bytes than were written, and the serial number
    # read twice differs.
    back = max(i for i, line in enumerate(lines) if "CH_TDAC_READ_USER_MEM" in line)
    after = bytearray.fromhex(re.search(r"before=(\w+)", lines[back]).group(1))
    after[10] ^= 0xff
    changed = lines.copy()
    changed[back] = with_crc(re.sub(r"after=\w+ text=\"[^\"]*\"", "after=" + after.hex(),
                                    lines[back].rstrip("\n").replace("code=1004", "code=0"))) + "\n"
    changed.append(with_crc(f"{len(lines)} ErrorToString code=5 buffer=ptr -> "
                            "text=\"Invalid IO type\" us=0 crc=0") + "\n")
    out, err, status = tools.sim("replay", doctored(tools, changed))
    assert status == 1, (status, out, err)
    assert re.search(rf"^call {back} eGet CH_TDAC_READ_USER_MEM: DIFFERS: "
                     r"array bytes 10 differ from the recorded ones$", out, re.M), out
    assert re.search(rf"^call {len(lines)} ErrorToString 5: DIFFERS: text \"Value out of range "
                     r"\(recorded\)\", recorded \"Invalid IO type\"$", out, re.M), out
    assert out.endswith(f"replay: 2 of {len(lines)} calls differ, the first is call {back}\n"), out


@suite.case
def replay_of_a_cut_trace_whose_calls_differ_says_both(tools):
    # The read-back is re-signed with a byte the simulator does not give, and the trace is cut
    # in its last line: the verdict names the differing call and says that the trace ends
    # early, as a verdict of matching calls does.
    lines = fixture_lines()
    back = max(i for i, line in enumerate(lines) if "CH_TDAC_READ_USER_MEM" in line)
    after = bytearray.fromhex(re.search(r"before=(\w+)", lines[back]).group(1))
    after[10] ^= 0xff
    changed = lines[:back] + [with_crc(re.sub(
        r"after=\w+ text=\"[^\"]*\"", "after=" + after.hex(),
        lines[back].rstrip("\n").replace("code=1004", "code=0"))) + "\n"]
    cut = len(changed)
    assert cut < len(lines), "the read-back is the last call: nothing to cut"
    path = doctored(tools, changed + [lines[cut][:40]])
    out, err, status = tools.sim("replay", path)
    check_equal((out.splitlines()[-1], err, status),
                (f"replay: 1 of {back} calls differ, the first is call {back}; the trace ends "
                 f"early (line {cut + 1}: cut short (no line end)): the run's calls after call "
                 f"{back} are not in it",
                 f"ljtdac-sim: {path}: line {cut + 1}: cut short (no line end): the trace ends "
                 f"early; its {back} whole calls are used\n", 1), "replay's verdict")


@suite.case
def recorded_handle_stands_for_the_simulators_and_codes_round_to_the_nearest(tools):
    native_only(tools)
    out, err, status = tools.sim("capture", OTHER_HANDLE)
    with open(OTHER_HANDLE_STATE, encoding="utf-8") as f:
        check_equal((out, err, status), (f.read(), "LJTDAC_SIM_FAULTS=\n", 0))
    out, err, status = tools.sim("replay", OTHER_HANDLE)
    names = ["OpenLabJack", "ePut CH_TDAC_CLOCK_PIN", "ePut CH_TDAC_SET_DACA",
             "ePut CH_TDAC_SET_DACB", "eGet CH_TDAC_READ_CAL", "eGet CH_TDAC_SERIAL_NUMBER",
             "eGet CH_TDAC_READ_USER_MEM", "ePut CH_TDAC_WRITE_USER_MEM",
             "eGet CH_TDAC_READ_USER_MEM"]
    expected = "".join(f"call {n} {name}: matches\n" for n, name in enumerate(names, 1))
    expected = expected.replace("OpenLabJack: matches", "OpenLabJack: matches (expected "
                                "difference: handle 1 stands for the recorded 7)")
    check_equal((out, err, status), (expected + "replay: all 9 calls match\n", "", 0))


TRACE_HEAD = "ljtdac-trace 1 recorder 1.0.0 bits 64\n"
OPEN = "OpenLabJack device=6 connection=1 address=\"1\" first=1 handle=ptr -> code=0 handle=1 us=0"
PIN = "ePut handle=1 io=IO_CONFIG_WRITE channel=CH_TDAC_CLOCK_PIN value={} extra=0 -> code=0 us=0"


def hand_made(tools, *bodies):
    """A trace of the calls given, numbered from 1 and signed."""
    return doctored(tools, [TRACE_HEAD] + [signed(f"{n} {body}")
                                           for n, body in enumerate(bodies, 1)])


@suite.case
def capture_takes_a_clock_pin_from_0_to_21(tools):
    native_only(tools)
    for pin, shown in [("0", "0"), ("21", "21"), ("-1", "-1.000000"), ("22", "22.000000"),
                       ("2.5", "2.500000")]:
        out, err, status = tools.sim("capture", hand_made(tools, OPEN, PIN.format(pin)))
        if shown == pin:
            assert status == 0 and f"\nmodule_pin {pin}\n" in out, (pin, status, out, err)
        else:
            check_equal((out, err, status), ("", f"ljtdac-sim: call 2: clock pin {shown} is not a "
                                                 "pin from 0 to 21\n", 1))


SERIAL = ("eGet handle=1 io=IO_TDAC channel=CH_TDAC_SERIAL_NUMBER value={} extra=0 -> code={} "
          "value={} us=0")
CAL = ("eGet handle=1 io=IO_TDAC channel=CH_TDAC_READ_CAL value=null extra=array before="
       + "00" * 32 + " -> code=0 after={} us=0")


@suite.case
def capture_refuses_a_value_no_module_holds_naming_the_call(tools):
    native_only(tools)
    factory = [3269.4, 32804.6, 3282.1, 32741.3]

    def cal(index, value):
        constants = factory.copy()
        constants[index] = value
        return CAL.format(struct.pack("<4d", *constants).hex())

    serial_refused = "call 3: serial number {} is not a whole number from 0 to 4294967295"
    cal_refused = "call 3: a calibration constant is not a finite number"
    cases = [(SERIAL.format(0, 0, "41000777.5"), serial_refused.format("41000777.500000")),
             (SERIAL.format(0, 0, "-1"), serial_refused.format("-1.000000")),
             (SERIAL.format(0, 0, "4294967296"), serial_refused.format("4294967296.000000")),
             (SERIAL.format(0, 0, "nan"), serial_refused.format("nan")),
             (SERIAL.format(0, 0, "-0"), "call 3: serial number -0 is a negative zero, not a "
                                         "whole number from 0 to 4294967295"),
             (cal(0, math.inf), cal_refused), (cal(3, -math.inf), cal_refused),
             (cal(1, math.nan), cal_refused)]
    for call, refused in cases:
        trace = hand_made(tools, OPEN, PIN.format(0), call)
        out, err, status = tools.sim("capture", trace)
        check_equal((out, err, status), ("", f"ljtdac-sim: {refused}\n", 1), call)
        out, err, status = tools.sim("replay", trace)
        check_equal((out, err, status), ("", f"ljtdac-sim: {refused}\n", 1), call)
    # The edges that a module may hold are taken.
    for value in ("0", "4294967295"):
        out, err, status = tools.sim("capture", hand_made(tools, OPEN, PIN.format(0),
                                                          SERIAL.format(0, 0, value)))
        assert status == 0 and f"\nserial {value}\n" in out, (value, status, err)


@suite.case
def failed_read_whose_value_is_nan_in_and_out_replays_as_a_match(tools):
    native_only(tools)
    # A failed read leaves the value as it was: a caller's NaN comes back NaN.
    trace = hand_made(tools, OPEN, PIN.format(0), SERIAL.format("nan", 5, "nan").replace(
        " us=0", ' text="Value out of range" us=0'))
    out, err, status = tools.sim("replay", trace)
    check_equal((out, err, status), ("call 1 OpenLabJack: matches\n"
                                     "call 2 ePut CH_TDAC_CLOCK_PIN: matches\n"
                                     "call 3 eGet CH_TDAC_SERIAL_NUMBER: matches\n"
                                     "replay: all 3 calls match\n", "", 0))


@suite.case
def capture_to_a_lost_stdout_gives_no_fault_list(tools):
    native_only(tools)
    # The fault list belongs to the state: printed after a state that never arrived, it would
    # be taken for the faults of a module that was written.
    with open("/dev/full", "wb") as full:
        result = subprocess.run([tools.args.inspector, "capture", FIXTURE], stdout=full,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                env=tools.env())
    err = result.stderr.decode()
    assert result.returncode == 1, (result.returncode, err)
    assert "ljtdac-sim: cannot write standard output: No space left on device\n" in err, err
    assert "LJTDAC_SIM_FAULTS" not in err, err


@suite.case
def replay_says_what_differs_in_each_kind_of_answer(tools):
    native_only(tools)
    serial = ("eGet handle=1 io=IO_TDAC channel=CH_TDAC_SERIAL_NUMBER value=0 extra=0 -> code=0 "
              "value={} us=0")
    cal = ("eGet handle=1 io=IO_TDAC channel=CH_TDAC_READ_CAL value=null extra=array before="
           + "00" * 32 + " -> code=0 after={} us=0")
    factory_cal = struct.pack("<4d", 3269.4, 32804.6, 3282.1, 32741.3)
    other_cal = factory_cal[:9] + b"\x55" + factory_cal[10:]
    text = "ErrorToString code=5 buffer=ptr -> text=\"{}\" us=0"
    # The first answer of each pair makes the module; the second is what the simulator
    # cannot give.
    cases = [
        ("a code",
         ["ePut handle=2 io=IO_TDAC channel=CH_TDAC_SET_DACA value=1.2 extra=0 -> code=0 us=0"],
         "ePut CH_TDAC_SET_DACA: DIFFERS: code 1002, recorded 0"),
        ("a value", [serial.format(41000777), serial.format(41000778)],
         "eGet CH_TDAC_SERIAL_NUMBER: DIFFERS: value 41000777.000000, recorded 41000778.000000"),
        ("array bytes", [cal.format(factory_cal.hex()), cal.format(other_cal.hex())],
         "eGet CH_TDAC_READ_CAL: DIFFERS: array bytes 9 differ from the recorded ones"),
        ("a text", [text.format("Out of range"), text.format("Out of Range")],
         "ErrorToString 5: DIFFERS: text \"Out of range\", recorded \"Out of Range\""),
    ]
    for name, calls, verdict in cases:
        out, err, status = tools.sim("replay", hand_made(tools, OPEN, PIN.format(0), *calls))
        n = 2 + len(calls)
        expected = ("call 1 OpenLabJack: matches\ncall 2 ePut CH_TDAC_CLOCK_PIN: matches\n" +
                    "".join(f"call {i} {verdict.split(':')[0]}: matches\n"
                            for i in range(3, n)) +
                    f"call {n} {verdict}\nreplay: 1 of {n} calls differ, the first is call {n}\n")
        check_equal((out, err, status), (expected, "", 1), name)


@suite.case
def version_1_trace_takes_each_text_from_the_programs_own_call(tools):
    native_only(tools)
    # A trace of the recorder of old, which asked a driver with numbered texts for the failing
    # call's text before the program did: the program saw the second.
    dac_a = "ePut handle=1 io=IO_TDAC channel=CH_TDAC_SET_DACA value=1.2 extra=0 -> code=5 {}us=0"
    text = "ErrorToString code=5 buffer=ptr -> text=\"text number 2\" us=0"
    trace = hand_made(tools, OPEN, PIN.format(0), dac_a.format('text="text number 1" '), text)
    out, err, status = tools.sim("capture", trace)
    assert status == 0 and '\ntext 5 "text number 2"\n' in out, (status, out, err)
    out, err, status = tools.sim("replay", trace)
    check_equal((out.splitlines()[-1], status), ("replay: all 4 calls match", 0))
    # The recorder now leaves the failing call's line without a text.
    version_2 = doctored(tools, [TRACE_HEAD.replace(" 1 ", " 2 ")] + [
        signed(f"{n} {body}") for n, body in
        enumerate([OPEN, PIN.format(0), dac_a.format(""), text], 1)])
    out2, err2, status = tools.sim("replay", version_2)
    check_equal((out2.splitlines()[-1], status), ("replay: all 4 calls match", 0))


@suite.case
def messages_escape_utf8_that_is_overlong_a_surrogate_or_too_high(tools):
    native_only(tools)  # the bytes of a Unix name, which Windows names cannot hold
    folder = tools.folder()
    name = b"a\xe0\x80\x9b[31mb\xed\xa0\x80\xf4\x90\x80\x80\xf0\x82\x80\xae.trace"
    missing = os.path.join(folder, os.fsdecode(name))
    for command in ("capture", "replay"):
        result = run([tools.args.inspector, command, missing], env=tools.env())
        assert result.returncode == 1, result
        assert result.stderr.endswith(
            b"/a\\xe0\\x80\\x9b[31mb\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xf0\\x82\\x80\\xae"
            b".trace\n"), result.stderr


@suite.case
def capture_writes_state_version_1_without_texts(tools):
    native_only(tools)
    # A clean run's trace has no failures, so its module needs no texts, and older programs
    # read what capture writes.
    lines = [line for line in fixture_lines()[:4]]
    out, err, status = tools.sim("capture", doctored(tools, lines))
    assert status == 0 and out.startswith("ljtdac-sim-state 1\n") and "text" not in out, out
    assert "the serial number was never read: the factory one stands in" in err, err


def measure(tools, pairs, calls=2000):
    """Interleaved pairs of runs, without the recorder and with it: whole runs of ljtdac, and
    runs of the call timer, which makes many calls in one process. Prints the median of the
    pairs' ratios and the added time."""
    plain = tools.place(recorder=False)
    recorded = tools.place(recorder=True)
    trace = os.path.join(recorded, "t.trace")
    for folder in (plain, recorded):
        shutil.copy(tools.args.call_timer, os.path.join(folder, "call_timer.exe"))

    def timed_run(folder, env):
        start = time.perf_counter()
        tools.program(folder, **env)
        return time.perf_counter() - start

    def timed_calls(folder, env):
        result = run([tools.args.wine, os.path.join(folder, "call_timer.exe"), str(calls)],
                     env=tools.env(**env), cwd=folder)
        assert result.returncode == 0, result
        return float(result.stdout.decode()) / 1e6

    for name, timer, count in (("whole run", timed_run, 9), ("call timer", timed_calls, calls)):
        ratios, added = [], []
        for i in range(pairs + 1):
            times = []
            for folder, env in ((plain, {}), (recorded, {"LJTDAC_REC_TRACE": trace})):
                if os.path.exists(trace):
                    os.remove(trace)
                times.append(timer(folder, env))
            if i > 0:  # the first pair warms Wine's caches
                ratios.append(times[1] / times[0])
                added.append(times[1] - times[0])
        per_call = statistics.median(added) / count * 1e6
        print(f"{name}: {pairs} pairs, median ratio {statistics.median(ratios):.3f}, median "
              f"added {statistics.median(added) * 1e3:.3f} ms for {count} calls = "
              f"{per_call:.1f} us per call")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--inspector", required=True, help="ljtdac-sim")
    parser.add_argument("--program", required=True, help="ljtdac")
    parser.add_argument("--recorder", help="the recording labjackud.dll (Windows)")
    parser.add_argument("--driver-dll", help="the simulated labjackud.dll (Windows)")
    parser.add_argument("--misbehaving-driver-dll",
                        help="a labjackud.dll with numbered and overlong texts (Windows)")
    parser.add_argument("--other-width-dll", help="a labjackud.dll of the other width (Windows)")
    parser.add_argument("--array-probe", help="array_probe.exe (Windows)")
    parser.add_argument("--late-probe", help="late_probe.exe (Windows)")
    parser.add_argument("--dep-driver-dll", help="a labjackud.dll that needs ljdep.dll (Windows)")
    parser.add_argument("--ljdep-dll", help="the ljdep.dll that stands beside it (Windows)")
    parser.add_argument("--planted-ljdep-dll", help="a planted ljdep.dll (Windows)")
    parser.add_argument("--wine")
    parser.add_argument("--wineserver")
    parser.add_argument("--prefix", help="a Wine prefix for this test alone; made afresh")
    parser.add_argument("--bits", type=int, choices=(32, 64))
    parser.add_argument("--measure", type=int, metavar="PAIRS")
    parser.add_argument("--call-timer", help="call_timer.exe, for --measure")
    parser.add_argument("--write-fixture", action="store_true",
                        help="keep the faulted run's trace as the committed one")
    parser.add_argument("--only")
    parser.add_argument("--prefix-only", choices=("make", "remove"),
                        help="only make the prefix and start its server, or only stop it and "
                             "remove the prefix: the fixture of the cases run one by one")
    suite.arguments(parser)
    args = parser.parse_args()
    tools = Tools(args)
    # A case run alone (CTest runs each so, several at once) shares the prefix that the
    # fixture made; a whole run makes its own and removes it after.
    own_prefix = tools.windows and args.case is None and args.prefix_only is None
    try:
        if args.prefix_only == "make":
            tools.start_prefix()
            return 0
        if args.prefix_only == "remove":
            tools.stop_prefix()
            return 0
        if own_prefix:
            tools.start_prefix()
        if args.measure:
            measure(tools, args.measure)
            return 0
        return suite.run(tools, only=args.only, case=args.case)
    finally:
        if own_prefix:
            tools.stop_prefix()
        shutil.rmtree(tools.tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
