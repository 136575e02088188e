#!/usr/bin/env python3
"""End-to-end tests: run the built ljtdac against the simulated driver and compare its whole
stdout, its exit status and what it leaves in the module's state file."""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_lib import (DACA, DACB, FACTORY_CAL, UNCHANGED, ZERO_CAL, Program, Skip, SourceLines,
                     Suite, cal_lines, check_equal, clean_output, mem_bytes, mem_line, read_state,
                     pe_bits, report, serial_line, state_text, unloadable_files, usage_text,
                     written_bytes)

suite = Suite()
FF4 = b"\xff" * 4
SERIAL = serial_line(53000123)


def head(**replace):
    """The lines before the user-memory stage, with some steps' lines replaced."""
    parts = dict(dac_a=DACA, dac_b=DACB, cal=FACTORY_CAL, serial=SERIAL)
    parts.update(replace)
    return parts["dac_a"] + parts["dac_b"] + parts["cal"] + parts["serial"]


def mem_lines(read, written):
    return mem_line("Read", read) + mem_line("Write", written) + mem_line("Read", written)


def expect(out, status, expected, expected_status):
    check_equal(out, expected)
    assert status == expected_status, f"exit status {status}, expected {expected_status}"


@suite.case
def clean_run_keeps_its_effects_in_the_state_file(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state)
    first = written_bytes(out)
    expect(out, status, clean_output(FF4, first), 0)
    saved = read_state(state)
    assert (saved["dac_a"], saved["dac_b"]) == ("36728", "40290"), saved
    assert mem_bytes(saved) == first + b"\xff" * 60, saved["user_mem"]
    assert sorted(os.listdir(os.path.dirname(state))) == [os.path.basename(state),
                                                          os.path.basename(state) + ".lock"]

    out, status = p.run(state=state)
    second = written_bytes(out)
    expect(out, status, clean_output(first, second), 0)
    assert mem_bytes(read_state(state)) == second + b"\xff" * 60


@suite.case
def clean_run_in_memory_starts_from_a_factory_module(p, src, tool):
    out, status = p.run()
    expect(out, status, clean_output(FF4, written_bytes(out)), 0)


@suite.case
def arguments_are_ignored(p, src, tool):
    out, status = p.run(args=["-x", "extra words", "--helpme", "/h"])
    expect(out, status, clean_output(FF4, written_bytes(out)), 0)


@suite.case
def help_and_version_leave_the_module_alone(p, src, tool):
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    text = state_text(user_mem=bytes(range(64)).hex())
    with open(state, "w", encoding="utf-8") as f:
        f.write(text)
    before = os.stat(state).st_mtime_ns
    missing = os.path.join(folder, "missing.state")
    usage = usage_text(src.source_dir, p.windows)
    # Any driver call would show: the fault list is refused at the open (1006), and on Windows
    # there is no driver to load (1100).
    cases = [(["--help"], usage), (["-h"], usage), (["/?"], usage),
             (["-x", "--help", "--version"], usage), (["--version"], f"ljtdac {src.version}\n")]
    for args in cases:
        for path in (state, missing):
            out, status = p.run(state=path, faults="bogus", args=args[0], with_dll=False)
            expect(out, status, args[1], 0)
    with open(state, encoding="utf-8") as f:
        assert f.read() == text, "the module changed"
    assert os.stat(state).st_mtime_ns == before, "the state file was rewritten"
    assert sorted(os.listdir(folder)) == ["module.state"], os.listdir(folder)


@suite.case
def no_device_ends_the_run_at_the_open(p, src, tool):
    out, status = p.run(faults="open=1001")
    expect(out, status, report(1001, "No device found", src.open), 1)


@suite.case
def non_fatal_failure_on_each_step_lets_the_run_go_on(p, src, tool):
    steps = [
        ("clock-pin=5", dict(dac_a=report(5, "Unknown error code 5", src.clock_pin) + DACA)),
        ("dac-a=4", dict(dac_a=report(4, "Value out of range", src.dac_a) + DACA)),
        ("dac-b=1000", dict(dac_b=report(1000, "Unknown error code 1000", src.dac_b) + DACB)),
        ("cal=2", dict(cal=report(2, "Invalid channel", src.cal) + ZERO_CAL)),
        ("serial=40", dict(serial=report(40, "Module did not answer on the configured clock pin",
                                         src.serial) + serial_line(0))),
    ]
    for faults, replaced in steps:
        out, status = p.run(faults=faults)
        expect(out, status, head(**replaced) + mem_lines(FF4, written_bytes(out)), 2)


@suite.case
def drivers_own_1102_gets_the_drivers_text(p, src, tool):
    # On Windows 1102 is also the binding's code; one that the driver returns is the driver's.
    out, status = p.run(faults="dac-a=1102")
    expect(out, status, report(1102, "Unknown error code 1102", src.dac_a), 1)


@suite.case
def fatal_code_mid_run_keeps_the_effects_before_it(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state, faults="dac-b=1002")
    expect(out, status, DACA + report(1002, "Invalid device handle", src.dac_b), 1)
    saved = read_state(state)
    assert (saved["dac_a"], saved["dac_b"]) == ("36728", "32741"), saved


@suite.case
def negative_and_extreme_codes_keep_their_sign_and_text(p, src, tool):
    out, status = p.run(faults="cal=-1,serial=-2147483648")
    expected = head(cal=report(-1, "Unknown error code -1", src.cal) + ZERO_CAL,
                    serial=report(-2147483648, "Unknown error code -2147483648", src.serial) +
                    serial_line(0))
    expect(out, status, expected + mem_lines(FF4, written_bytes(out)), 2)

    out, status = p.run(faults="dac-a=2147483647")
    expect(out, status, report(2147483647, "Unknown error code 2147483647", src.dac_a), 1)


@suite.case
def requests_after_a_non_fatal_open_failure_use_the_handle_as_it_stands(p, src, tool):
    out, status = p.run(faults="open=7")
    expect(out, status, report(7, "Unknown error code 7", src.open) +
           report(1002, "Invalid device handle", src.clock_pin), 1)


@suite.case
def a_device_gone_from_the_fifth_request_on_ends_the_run_there(p, src, tool):
    # open, clock pin, DACA and DACB are the first four; the calibration is the fifth.
    out, status = p.run(faults="any#5-=1001")
    expect(out, status, DACA + DACB + report(1001, "No device found", src.cal), 1)


@suite.case
def a_delayed_request_waits_then_is_served(p, src, tool):
    import time
    start = time.monotonic()
    out, status = p.run(faults="dac-b=delay:700")
    took = time.monotonic() - start
    expect(out, status, clean_output(FF4, written_bytes(out)), 0)
    assert took >= 0.7, f"the run took {took:.3f} s, less than the delay"


# The same bytes natively and under Wine at both widths: the draws depend on the seed alone.
SEEDED_FAULTS = "seed=3,open=delay:0,any=random:0.5:4,mem-read=4"


@suite.case
def a_seeded_random_run_repeats_exactly(p, src, tool):
    value = "Value out of range"
    expected = (report(4, value, src.clock_pin) + report(4, value, src.dac_a) + DACA + DACB +
                report(4, value, src.cal) + ZERO_CAL + SERIAL + report(4, value, src.mem_read) +
                mem_line("Read", b"\0\0\0\0") + UNCHANGED)
    for _ in range(2):
        out, status = p.run(faults=SEEDED_FAULTS)
        expect(out, status, expected, 2)


@suite.case
def module_wired_to_another_pin_answers_nothing(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    text = state_text(module_pin="3")
    with open(state, "w", encoding="utf-8") as f:
        f.write(text)
    out, status = p.run(state=state)
    no = "Module did not answer on the configured clock pin"
    expected = (report(40, no, src.dac_a) + DACA + report(40, no, src.dac_b) + DACB +
                report(40, no, src.cal) + ZERO_CAL + report(40, no, src.serial) +
                serial_line(0) + report(40, no, src.mem_read) +
                mem_line("Read", b"\0\0\0\0") + UNCHANGED)
    expect(out, status, expected, 2)
    with open(state, encoding="utf-8") as f:
        assert f.read() == text, "the module must be untouched"


@suite.case
def calibration_that_puts_a_code_out_of_range(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    with open(state, "w", encoding="utf-8") as f:
        f.write(state_text(cal="30000 32804.6 3282.1 32741.3"))
    out, status = p.run(state=state)
    expected = head(dac_a=report(4, "Value out of range", src.dac_a) + DACA,
                    cal=cal_lines(30000, 32804.6, 3282.1, 32741.3))
    expected += mem_lines(FF4, written_bytes(out))
    expect(out, status, expected, 2)
    saved = read_state(state)
    assert (saved["dac_a"], saved["dac_b"]) == ("32805", "40290"), saved


@suite.case
def malformed_fault_list_stops_the_open(p, src, tool):
    out, status = p.run(faults="dac-a=5,bogus#2=1")
    text = ("Invalid fault list: entry 2 \"bogus#2=1\": unknown request name \"bogus\" (the names "
            "are open, clock-pin, dac-a, dac-b, cal, serial, mem-read, mem-write)")
    expect(out, status, report(1006, text, src.open), 1)


@suite.case
def state_file_in_a_missing_folder_is_refused_naming_the_folder(p, src, tool):
    top = p.folder()
    for parts in (["missing"], ["missing", "deeper"]):
        folder = os.path.join(top, *parts)
        state = os.path.join(folder, "module.state")
        # As a Windows user names it: a drive and backslashes (Wine's Z: is the Unix root).
        given, shown = ((f"Z:{state}".replace("/", "\\"), f"Z:{folder}".replace("/", "\\"))
                        if p.windows else (state, folder))
        out, status = p.run(state=given)
        text = f"Device state is unreadable: the folder does not exist: {shown}"
        expect(out, status, report(1003, text, src.open), 1)
        assert os.listdir(top) == [], "nothing may be created for a mistyped path"


@suite.case
def invalid_state_file_is_refused_and_left_untouched(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    junk = state_text(dac_b="65536").encode() + b"# \xff\xfe\r\n"
    with open(state, "wb") as f:
        f.write(junk)
    out, status = p.run(state=state)
    text = ("Device state is unreadable: line 6: "
            f"dac_b is not a whole number from 0 to 65535: {state}")
    expect(out, status, report(1003, text, src.open), 1)
    with open(state, "rb") as f:
        assert f.read() == junk


@suite.case
def state_file_texts_with_control_characters_are_refused_at_the_open(p, src, tool):
    # The driver would hand such a text to the program, which prints it as it is: with a
    # fault on DACA, the terminal would get its title set and its screen cleared.
    folder = p.folder()
    version_2 = state_text().replace("ljtdac-sim-state 1", "ljtdac-sim-state 2")
    line = version_2.count("\n") + 1
    cases = [(b'"\\x1b]0;PWNED\\x07\\x1b[2J"', 1),  # escaped, as a trace writes it
             (b'"a\x1b[2J"', 2),  # a raw ESC inside the quotes
             (b'"ab\\xc2\\x9b"', 3),  # C1 CSI as UTF-8
             (b'"abc\\xe2\\x80\\xae"', 4),  # right-to-left override
             ("\"\u2067x\"".encode(), 1)]  # a raw right-to-left isolate
    for n, (quoted, byte) in enumerate(cases):
        state = os.path.join(folder, f"module{n}.state")
        content = version_2.encode() + b"text 5 " + quoted + b"\n"
        with open(state, "wb") as f:
            f.write(content)
        out, status = p.run(state=state, faults="dac-a=5")
        text = (f"Device state is unreadable: line {line}: text 5 holds a control character "
                f"(at byte {byte}): {state}")
        expect(out, status, report(1003, text, src.open), 1)
        with open(state, "rb") as f:
            assert f.read() == content, quoted


# User memory.

@suite.case
def bytes_of_128_and_above_print_as_negative(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    before = bytes([0x80, 0xc8, 0x7f, 0x00]) + bytes(range(60))
    with open(state, "w", encoding="utf-8") as f:
        f.write(state_text(user_mem=before.hex()))
    out, status = p.run(state=state)
    assert out.count("Read User Mem [0-3] = -128, -56, 127, 0\n") == 1, out
    written = written_bytes(out)
    expect(out, status, clean_output(before[:4], written), 0)
    assert mem_bytes(read_state(state)) == written + before[4:]


@suite.case
def failed_first_read_leaves_the_memory_untouched(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    before = bytes(range(100, 164))
    text = state_text(user_mem=before.hex())
    with open(state, "w", encoding="utf-8") as f:
        f.write(text)
    out, status = p.run(state=state, faults="mem-read#1=5")
    expected = (head() + report(5, "Unknown error code 5", src.mem_read)
                + mem_line("Read", b"\0\0\0\0") + UNCHANGED)
    expect(out, status, expected, 2)
    assert mem_bytes(read_state(state)) == before


@suite.case
def failed_write_shows_the_old_bytes_on_read_back(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state, faults="mem-write=5")
    written = written_bytes(out)
    expected = (head() + mem_line("Read", FF4) +
                mem_line("Write", written) + report(5, "Unknown error code 5", src.mem_write) +
                mem_line("Read", FF4))
    expect(out, status, expected, 2)
    assert mem_bytes(read_state(state)) == b"\xff" * 64


@suite.case
def silently_lost_write_fails_the_run(p, src, tool):
    out, status = p.run(faults="mem-write=0")
    written = written_bytes(out)
    if written == FF4:
        raise Skip("the draws happened to match the old bytes; nothing to tell apart")
    expected = (head() + mem_line("Read", FF4) +
                mem_line("Write", written) + mem_line("Read", FF4))
    expect(out, status, expected, 2)


@suite.case
def read_back_that_reads_nothing_fails_the_run(p, src, tool):
    # Both requests claim success and do nothing: the line shows what the buffer held before
    # the read-back, each written byte's complement, and never the written bytes.
    out, status = p.run(faults="mem-write=0,mem-read#2=0")
    written = written_bytes(out)
    expected = (head() + mem_line("Read", FF4) + mem_line("Write", written) +
                mem_line("Read", bytes(b ^ 0xff for b in written)))
    expect(out, status, expected, 2)


@suite.case
def fatal_read_back_after_the_write_has_landed(p, src, tool):
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state, faults="mem-read#2=1001")
    written = written_bytes(out)
    expected = (head() + mem_line("Read", FF4) +
                mem_line("Write", written) + report(1001, "No device found", src.mem_read_back))
    expect(out, status, expected, 1)
    assert mem_bytes(read_state(state)) == written + b"\xff" * 60


@suite.case
def failed_read_back_shows_the_written_bytes(p, src, tool):
    # The fault writes nothing: the buffer still holds what was written, and shows it.
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state, faults="mem-read#2=7")
    written = written_bytes(out)
    expected = (head() + mem_line("Read", FF4) + mem_line("Write", written) +
                report(7, "Unknown error code 7", src.mem_read_back) + mem_line("Read", written))
    expect(out, status, expected, 2)
    assert mem_bytes(read_state(state)) == written + b"\xff" * 60


@suite.case
def failed_read_back_shows_a_byte_the_driver_wrote_as_written_by_it(p, src, tool):
    if not p.partial_read:
        raise Skip("no program with the partly reading driver given")
    out, status = p.partial_read.run(with_dll=False)  # its driver is linked in
    written = written_bytes(out)
    shown = bytes([written[0] ^ 0xf0]) + written[1:]
    expected = (head(cal=ZERO_CAL, serial=serial_line(41000777)) +
                mem_line("Read", bytes(range(4))) + mem_line("Write", written) +
                report(7, "Read cut short", src.mem_read_back) + mem_line("Read", shown))
    expect(out, status, expected, 2)


# Waiting for a key.

@suite.case
def report_is_shown_before_the_fatal_wait(p, src, tool):
    shown, out, status = p.run_waiting(report(1001, "No device found", src.open), faults="open=1001")
    assert shown, f"the report was not shown while the program waited: {out!r}"
    assert status == 1, status


@suite.case
def output_is_shown_before_the_final_wait(p, src, tool):
    before_draws = head() + mem_line("Read", FF4)
    shown, out, status = p.run_waiting(before_draws + "Write User Mem [0-3] = ")
    assert shown, f"the output was not shown while the program waited: {out!r}"
    check_equal(out, clean_output(FF4, written_bytes(out)))
    assert status == 0, status


# Output that never reaches its reader.

@suite.case
def output_that_cannot_be_written_is_no_clean_run(p, src, tool):
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    with open(os.devnull, "wb") as sink:
        assert p.run_unread(sink, state=state) == (0, ""), "a run whose output was written"
    full_reason = "cannot write standard output: No space left on device"
    closed_reason = "cannot write standard output: Bad file descriptor"
    # The status says the run is no clean one, and stderr says why in one line; with stderr
    # lost too, the status alone still does. Help and version text that is lost is no answer
    # either.
    cases = [("full", None, [], 2, full_reason), ("full", "open=1001", [], 1, full_reason),
             ("closed", None, [], 2, closed_reason),
             ("closed", "open=1001", [], 1, closed_reason),
             ("full", None, ["--help"], 2, full_reason),
             ("closed", None, ["--version"], 2, closed_reason),
             ("stderr full too", None, [], 2, None)]
    with open("/dev/full", "wb") as full:
        for where, faults, args, expected, reason in cases:
            status, err = p.run_unread(None if where == "closed" else full, state=state,
                                       faults=faults, args=args,
                                       stderr=full if reason is None else subprocess.PIPE)
            what = f"stdout {where}, faults {faults}, {args}"
            assert status == expected, f"{what}: exit {status}"
            if reason:
                check_equal(err, f"ljtdac: {reason}\n", f"{what}: stderr")
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            assert b"DACA set to" not in f.read(), f"the report went into {name}"


# The module inspector.

def inspect(tool, *args):
    result = subprocess.run(tool + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                            env=Program.env())
    def text(raw):
        return raw.decode().replace("\r\n", "\n")

    return text(result.stdout), text(result.stderr), result.returncode


def shown(path, dac_a, volts_a, dac_b, volts_b, mem):
    rows = "".join(f"  {row:02x} " + "".join(f" {b:02x}" for b in mem[row:row + 16]) + "\n"
                   for row in range(0, 64, 16))
    return (f"State file        {path}\n"
            "Serial number     53000123\n"
            "DACA calibration  slope 3269.4 bits/V, offset 32804.6 bits\n"
            "DACB calibration  slope 3282.1 bits/V, offset 32741.3 bits\n"
            "Clock line        pin 0\n"
            f"DACA output       code {dac_a} = {volts_a} V\n"
            f"DACB output       code {dac_b} = {volts_b} V\n"
            "User memory\n" + rows)


@suite.case
def inspector_shows_a_fresh_and_a_changed_module(p, src, tool):
    if not tool:
        raise Skip("no inspector given")
    state = os.path.join(p.folder(), "module.state")
    with open(state, "w", encoding="utf-8") as f:
        f.write(state_text())
    out, err, status = inspect(tool, "show", state)
    check_equal(out, shown(state, 32805, "0.0001", 32741, "-0.0001", b"\xff" * 64))
    assert (err, status) == ("", 0), (err, status)

    run_out, _ = p.run(state=state)
    mem = written_bytes(run_out) + b"\xff" * 60
    out, err, status = inspect(tool, "show", state)
    check_equal(out, shown(state, 36728, "1.2000", 40290, "2.3000", mem))
    assert status == 0


@suite.case
def inspector_names_the_file_and_its_problem(p, src, tool):
    if not tool:
        raise Skip("no inspector given")
    folder = p.folder()
    bad = os.path.join(folder, "bad.state")
    with open(bad, "w", encoding="utf-8") as f:
        f.write(state_text() + "colour blue\n")
    missing = os.path.join(folder, "missing.state")
    for path, problem in [(bad, f"line 8: unknown key \"colour\": {bad}"),
                          (missing, f"no such file: {missing}")]:
        out, err, status = inspect(tool, "show", path)
        assert (out, status) == ("", 1), (out, status)
        check_equal(err, f"ljtdac-sim: Device state is unreadable: {problem}\n", "stderr")
    out, err, status = inspect(tool, "--help")
    assert status == 0 and "LJTDAC_SIM_STATE" in out and "LJTDAC_SIM_FAULTS" in out, out


@suite.case
def inspector_says_what_it_did_not_understand(p, src, tool):
    if not tool:
        raise Skip("no inspector given")
    help_out, _, _ = inspect(tool, "--help")
    usage = help_out[:help_out.index("\n\n") + 1]
    cases = [([], "no command given"),
             (["bogus"], 'unknown command "bogus"'),
             (["--bogus"], 'unknown option "--bogus"'),
             (["show", "--help"], 'show: unknown option "--help" (a file so named: ./--help)'),
             (["capture", "-x", "t"], 'capture: unknown option "-x" (a file so named: ./-x)'),
             (["show", "a", "b\x1b[2J"], "show: unexpected argument: b\\x1b[2J"),
             (["capture"], "capture: TRACE is missing"),
             (["replay", "a", "b"], "replay: unexpected argument: b"),
             (["--version", "x"], "--version: unexpected argument: x")]
    for args, what in cases:
        out, err, status = inspect(tool, *args)
        check_equal((out, err, status), ("", f"ljtdac-sim: {what}\n{usage}", 2), str(args))
    # A usage error keeps its status when the message cannot be written.
    with open("/dev/full", "wb") as full:
        result = subprocess.run(tool + ["bogus"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=full, env=Program.env())
    assert (result.stdout, result.returncode) == (b"", 2), result


def closed_pipe_run(command):
    """Runs with stdout a pipe whose reader has gone; returns the status and stderr."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=write_end,
                                stderr=subprocess.PIPE, env=Program.env(), timeout=120)
    finally:
        os.close(write_end)
    return result.returncode, result.stderr.decode().replace("\r\n", "\n")


@suite.case
def a_reader_that_goes_away_is_named_as_a_broken_pipe(p, src, tool):
    # Natively SIGPIPE ends the program, as any Unix tool; Windows has no such signal, and the
    # write's failure is named as the pipe it is, not as msvcrt's "Invalid argument".
    programs = [("ljtdac", p.command(p.folder()), 2)]
    if tool:
        programs.append(("ljtdac-sim", tool + ["--help"], 1))
    for name, command, status in programs:
        got = closed_pipe_run(command)
        expected = ((status, f"{name}: cannot write standard output: Broken pipe\n")
                    if p.windows else (-signal.SIGPIPE, ""))
        assert got == expected, f"{name}: {got}, expected {expected}"


@suite.case
def unterminated_error_text_is_cut_at_the_buffer_end(p, src, tool):
    if not p.unterminated:
        raise Skip("no program with the unterminated driver given")
    out, status = p.unterminated.run(with_dll=False)  # its driver is linked in
    expect(out, status, report(1001, "x" * 255, src.open), 1)


# The Windows binding. Windows' own words are Wine's here.
NOT_FOUND = ("labjackud.dll could not be loaded: Module not found (Windows error 126): install "
             "the driver, or copy sim\\labjackud.dll beside ljtdac.exe to try the simulator")


@suite.case
def windows_program_without_a_usable_driver_ends_at_the_open(p, src, tool):
    if not p.windows:
        raise Skip("Windows only")
    cases = [
        (dict(with_dll=False), 1100, NOT_FOUND),
        (dict(dll=p.partial_driver_dll), 1101,
         "labjackud.dll has no function ErrorToString: Procedure not found (Windows error 127)"),
    ]
    if p.other_width_dll:
        bits = pe_bits(p.program)
        cases.append((dict(dll=p.other_width_dll), 1100,
                      "labjackud.dll could not be loaded: Bad EXE format for labjackud.dll "
                      f"(Windows error 193): the DLL is built for the other width "
                      f"({96 - bits}-bit), and this program is {bits}-bit"))
    for placement, code, text in cases:
        out, status = p.run(**placement)
        expect(out, status, report(code, text, src.open), 1)


@suite.case
def windows_program_says_what_a_driver_that_will_not_load_is(p, src, tool):
    if not p.windows:
        raise Skip("Windows only")
    for data, said in unloadable_files(p.driver_dll, p.other_width_dll, pe_bits(p.program)):
        source = os.path.join(p.folder(), "labjackud.dll")
        with open(source, "wb") as f:
            f.write(data)
        folder = p.folder()
        result = subprocess.run(p.command(folder, dll=source), cwd=folder, env=p.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
        text = ("labjackud.dll could not be loaded: Bad EXE format for labjackud.dll (Windows "
                f"error 193): {said}")
        check_equal((p.native_text(result.stdout), result.stderr.decode(), result.returncode),
                    (report(1100, text, src.open), "", 1), said)


@suite.case
def windows_program_never_loads_a_driver_from_the_current_folder(p, src, tool):
    if not p.windows:
        raise Skip("Windows only")
    folder = p.folder()
    program_folder = os.path.join(folder, "bin")
    os.makedirs(program_folder)
    exe = os.path.join(program_folder, "ljtdac.exe")
    shutil.copy(p.program, exe)
    shutil.copy(p.driver_dll, os.path.join(folder, "labjackud.dll"))  # planted
    result = subprocess.run(p.emulator + [exe], cwd=folder, env=p.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
    expect(p.native_text(result.stdout), result.returncode, report(1100, NOT_FOUND, src.open), 1)


@suite.case
def windows_program_runs_clean_on_a_driver_that_reads_a_32_bit_extra(p, src, tool):
    if not p.narrow_driver_dll:
        raise Skip("no driver with a 32-bit extra argument given")
    state = os.path.join(p.folder(), "module.state")
    out, status = p.run(state=state, dll=p.narrow_driver_dll)
    written = written_bytes(out)
    expect(out, status, clean_output(FF4, written), 0)
    saved = read_state(state)
    assert (saved["dac_a"], saved["dac_b"]) == ("36728", "40290"), saved
    assert mem_bytes(saved) == written + b"\xff" * 60, saved["user_mem"]


@suite.case
def windows_program_finds_a_drivers_decorated_names(p, src, tool):
    if not p.decorated_driver_dlls:
        raise Skip("no driver with decorated names given")
    for dll in p.decorated_driver_dlls:
        state = os.path.join(p.folder(), "module.state")
        out, status = p.run(state=state, dll=dll)
        written = written_bytes(out)
        expect(out, status, clean_output(FF4, written), 0)
        assert mem_bytes(read_state(state)) == written + b"\xff" * 60, dll


@suite.case
def windows_output_before_a_crashing_driver_call_is_kept(p, src, tool):
    if not p.crashing_driver_dll:
        raise Skip("no crashing driver given")
    out, status = p.run(dll=p.crashing_driver_dll)
    check_equal(out, DACA + DACB)
    assert status not in (0, 1, 2), f"exit status {status}: the driver did not crash"


@suite.case
def windows_program_buffers_its_output(p, src, tool):
    # msvcrt leaves stdout unbuffered: unless the program buffers it, each character printed is
    # a write of its own (some 900 for the usage).
    strace = shutil.which("strace")
    if not p.windows or not strace:
        raise Skip("Windows under strace only")
    folder = p.folder()
    log = os.path.join(folder, "strace.txt")
    subprocess.run([strace, "-f", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", log] +
                   p.command(folder) + ["--help"], cwd=folder, env=p.env(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=300, check=True)
    with open(log, encoding="utf-8", errors="replace") as f:
        calls = f.read()
    first = re.findall(r'write\((\d+), "Usage: ljtdac \[', calls)
    assert len(first) == 1, "the usage's first line did not go out in one write"
    writes = len(re.findall(rf"write\({first[0]}, ", calls))
    # A buffer of msvcrt's 512 bytes takes the usage's 900 in three.
    assert writes <= 5, f"the usage took {writes} writes"


# Paths beyond ASCII.

@suite.case
def state_file_in_folders_named_in_cyrillic_and_cjk(p, src, tool):
    folder = os.path.join(p.folder(), "данные", "日本")
    os.makedirs(folder)
    state = os.path.join(folder, "m.state")
    # As a Windows user names it: a drive and backslashes (Wine's Z: is the Unix root).
    given = "Z:" + state.replace("/", "\\") if p.windows else state
    out, status = p.run(state=given)
    first = written_bytes(out)
    expect(out, status, clean_output(FF4, first), 0)
    assert mem_bytes(read_state(state)) == first + b"\xff" * 60
    assert sorted(os.listdir(os.path.dirname(state))) == [os.path.basename(state),
                                                          os.path.basename(state) + ".lock"]

    out, status = p.run(state=given)  # the next run finds what the first one left
    second = written_bytes(out)
    expect(out, status, clean_output(first, second), 0)
    if tool:
        out, err, status = inspect(tool, "show", given)
        check_equal(out, shown(given, 36728, "1.2000", 40290, "2.3000", second + b"\xff" * 60))
        assert (err, status) == ("", 0), (err, status)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", help="ljtdac-sim, when it can run here")
    parser.add_argument("--emulator", help="runs Windows programs (the Wine wrapper)")
    parser.add_argument("--driver-dll", help="the simulated labjackud.dll, for Windows")
    parser.add_argument("--partial-driver-dll", help="a labjackud.dll that lacks a function")
    parser.add_argument("--narrow-driver-dll",
                        help="a labjackud.dll whose ePut and eGet take a 32-bit extra argument")
    parser.add_argument("--other-width-dll", help="a labjackud.dll of the other width")
    parser.add_argument("--decorated-driver-dll", action="append", default=[],
                        help="the simulator exporting only decorated __stdcall names, as MSVC "
                             "or as mingw-w64 writes them (one of each style may be given)")
    parser.add_argument("--crashing-driver-dll",
                        help="a labjackud.dll that brings the process down on its fifth call")
    parser.add_argument("--unterminated-program",
                        help="ljtdac linked with a driver whose error texts lack a terminator")
    parser.add_argument("--partial-read-program",
                        help="ljtdac linked with a driver whose failed read-back writes byte 0")
    parser.add_argument("--only", help="run only the cases whose names match this")
    suite.arguments(parser)
    args = parser.parse_args()

    emulator = shlex.split(args.emulator) if args.emulator else None
    program = Program(args.program, emulator, args.driver_dll)
    program.partial_driver_dll = args.partial_driver_dll
    program.narrow_driver_dll = args.narrow_driver_dll
    program.other_width_dll = args.other_width_dll
    program.decorated_driver_dlls = args.decorated_driver_dll
    program.crashing_driver_dll = args.crashing_driver_dll
    program.unterminated = args.unterminated_program and Program(args.unterminated_program,
                                                                 emulator)
    program.partial_read = args.partial_read_program and Program(args.partial_read_program,
                                                                 emulator)
    tool = None
    if args.inspector:
        tool = (emulator or []) + [args.inspector]
    try:
        return suite.run(program, SourceLines(args.source_dir), tool, only=args.only, case=args.case)
    finally:
        program.cleanup()
        for fake in (program.unterminated, program.partial_read):
            if fake:
                fake.cleanup()


if __name__ == "__main__":
    sys.exit(main())
