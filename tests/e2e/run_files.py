#!/usr/bin/env python3
"""End-to-end tests of the simulated module's files as an attacker, an editor on Windows, a
slow disk and another program meet them: planted links, links to the module, modes and
read-only files, files edited on Windows, saves counted and failed one by one under strace,
and (Windows) a state file that another program holds open."""

import argparse
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_lib import (Program, Skip, SourceLines, Suite, check_equal, clean_output, fault_table, mem_bytes,
                     read_state, report, state_text, written_bytes)
from run_stress import stage_of

suite = Suite()
REPORT_RE = re.compile(r"Error number = (-?\d+)\nError string = (.*)\n")


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode() if isinstance(text, str) else text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fatal_code(out):
    """The code of the report that ended a run, and its text."""
    found = REPORT_RE.findall(out)
    assert found, f"no report in:\n{out}"
    return int(found[-1][0]), found[-1][1]


TEMP_RE = re.compile(r"\.[0-9a-f]{8}\.ljtdac-(save|capture)$")


def temporaries(folder):
    """The files in folder that bear a temporary file's name."""
    return [name for name in os.listdir(folder) if TEMP_RE.search(name)]


def old_module():
    """A module whose outputs differ from what a run sets, so that each request saves."""
    return state_text(dac_a="100", dac_b="200", user_mem=bytes(range(64)).hex())


def holding_run(p, folder, state):
    """Starts a run that holds the module: it waits for its key after the output is out."""
    proc = subprocess.Popen(p.command(folder), cwd=folder, env=p.env(state=state),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    got = b""
    while b"Write User Mem" not in got or not got.endswith(b"\n"):
        chunk = proc.stdout.read1(4096)
        assert chunk, f"the holding run ended early: {got!r}"
        got += chunk
    return proc


def let_go(proc):
    proc.stdin.write(b"\n")
    proc.stdin.close()
    proc.stdout.read()
    return proc.wait(timeout=60)


@suite.case
def planted_links_never_change_their_victim(p, src, opts):
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    victim = os.path.join(folder, "victim")
    write(victim, "precious\n")
    write(state, state_text())
    names = ("module.state.tmp", "module.state.lock")
    stop = threading.Event()
    at_lock = threading.Event()
    planted = dict.fromkeys(names, 0)
    n_seed = time.time_ns()

    def attacker():  # plants a link at each name whenever the name is free
        rng = random.Random(n_seed)
        while not stop.is_set():
            # The lock's name only in every other run, so that the others reach their saves.
            for name in names[:2 if at_lock.is_set() else 1]:
                try:
                    os.symlink(victim, os.path.join(folder, name))
                    planted[name] += 1
                except OSError:
                    pass
            # Now and then slow enough for a run to take the lock's name first.
            time.sleep(rng.choice((0, 0, 0.002, 0.02)))

    thread = threading.Thread(target=attacker, daemon=True)
    thread.start()
    runs = 40 if not p.windows else 15
    outcomes = {}
    n = 0
    try:
        # The attacker wins the lock's name in a few runs of 40, and sometimes in none: more
        # runs then, until it has had a link at each name.
        while n < runs or (not all(planted.values()) and n < 5 * runs):
            # Each run races the attacker for the lock file's name.
            lock = os.path.join(folder, names[1])
            if os.path.lexists(lock):
                os.unlink(lock)
            (at_lock.set if n % 2 else at_lock.clear)()
            write(state, state_text(dac_a=str(n)))
            out, status = p.run(state=state, timeout=60)  # a run that hangs fails here
            code = 0 if status == 0 else fatal_code(out)[0]
            assert code in (0, 1003, 1004), f"run {n}: exit {status}:\n{out}"
            outcomes[code] = outcomes.get(code, 0) + 1
            assert read(victim) == b"precious\n", f"run {n} changed the victim"
            assert not os.path.islink(state), f"run {n} renamed a link over the state file"
            n += 1
    finally:
        stop.set()
        thread.join()
    print(f"  {n} runs; links planted: {planted}; outcomes by code: {outcomes}")
    assert all(planted.values()), "the attacker never got a link in"


@suite.case
def a_link_and_its_target_exclude_each_other(p, src, opts):
    folder = p.folder()
    target = os.path.join(folder, "real.state")
    link = os.path.join(folder, "module.state")
    write(target, old_module())
    os.symlink("real.state", link)
    in_use = report(1005, "Device is in use by another program", src.open)
    for holder, other in ((link, target), (target, link)):
        proc = holding_run(p, p.folder(), holder)
        out, status = p.run(state=other)
        assert let_go(proc) == 0
        check_equal(out, in_use)
        assert status == 1, status
    assert os.path.islink(link), "the link was replaced"
    assert read_state(target)["dac_a"] == "36728", read_state(target)
    assert sorted(os.listdir(folder)) == ["module.state", "real.state", "real.state.lock"]


@suite.case
def modes_are_kept_and_read_only_files_left_alone(p, src, opts):
    state = os.path.join(p.folder(), "module.state")
    if not p.windows:
        write(state, old_module())
        os.chmod(state, 0o600)
        out, status = p.run(state=state)
        assert status == 0, out
        assert os.stat(state).st_mode & 0o777 == 0o600, oct(os.stat(state).st_mode)

    write(state, old_module())
    os.chmod(state, 0o444)
    try:
        out, status = p.run(state=state)
        text = f"Device state could not be saved: state file is read-only: {state}"
        check_equal(out, report(1004, text, src.dac_a))
        assert status == 1, status
        assert read(state) == old_module().encode()
        assert temporaries(os.path.dirname(state)) == []
    finally:
        os.chmod(state, 0o644)


@suite.case
def files_edited_on_windows(p, src, opts):
    crlf = "\ufeff" + old_module().replace("\n", "\r\n") + "   # a note\r\n"
    state = os.path.join(p.folder(), "module.state")
    write(state, crlf)
    out, status = p.run(state=state)
    assert status == 0, out
    saved = read(state).decode()
    assert "\r" not in saved and not saved.startswith("\ufeff"), repr(saved[:40])
    assert read_state(state)["dac_a"] == "36728"

    bad = old_module().encode() + b"dac\rc\x00 1\r\n"
    write(state, bad)
    out, status = p.run(state=state)
    text = f"Device state is unreadable: line 8: unknown key \"dac\\rc\\x00\": {state}"
    check_equal(out, report(1003, text, src.open))
    assert status == 1 and read(state) == bad


@suite.case
def files_of_other_names_are_never_taken(p, src, opts):
    # Each at the name that the programs once took for their temporary file.
    folder = p.folder()
    write(os.path.join(folder, "report.tmp"), "notes\n")
    _, err, status = inspector_run(p, opts, "capture", bench_trace(opts),
                                   os.path.join(folder, "report"))
    assert status == 0, err
    assert read(os.path.join(folder, "report.tmp")) == b"notes\n"
    shutil.copy(bench_trace(opts), os.path.join(folder, "run.tmp"))
    _, err, status = inspector_run(p, opts, "capture", os.path.join(folder, "run.tmp"),
                                   os.path.join(folder, "run"))
    assert status == 0, err
    assert read(os.path.join(folder, "run.tmp")) == read(bench_trace(opts))
    # A module, with a second one beside it that saves nothing, then one that saves.
    bench = os.path.join(folder, "bench")
    out, status = p.run(state=bench + ".tmp")
    assert status == 0, out
    kept = read(bench + ".tmp")
    write(bench, read(bench + ".tmp"))
    for _ in range(2):
        out, status = p.run(state=bench)
        assert status == 0, out
        assert read(bench + ".tmp") == kept
    # A read-only file too, which Windows will not remove (it was once named "a link, or a
    # file that another program holds").
    planted = {"folder": os.makedirs,
               "read-only": lambda path: (write(path, "notes\n"), os.chmod(path, 0o444))}
    if not p.windows:
        planted.update({"link": lambda path: os.symlink("report.tmp", path), "fifo": os.mkfifo})
    for what, make in planted.items():
        state = os.path.join(folder, what)
        make(state + ".tmp")
        for run in (lambda: p.run(state=state)[1],
                    lambda: inspector_run(p, opts, "capture", bench_trace(opts),
                                          state + ".new")[2]):
            assert run() == 0, what
        assert os.path.lexists(state + ".tmp"), f"the {what} went"
    assert temporaries(folder) == [], temporaries(folder)


def strace_run(p, opts, folder, state, *strace_args):
    """Runs once under strace, with its log in log; returns (stdout, status, log text)."""
    log = os.path.join(folder, "strace.log")
    cmd = [opts.strace, "-f", "-y", "-o", log, *strace_args] + p.command(folder)
    env = p.env(state=state)
    env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak check cannot run under ptrace
    result = subprocess.run(cmd, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=60)
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    os.unlink(log)
    return result.stdout.decode(), result.returncode, text


def calls(log, names, where):
    """(name, n) for each call in log of one of names that touches where, n counting every
    call of that name from 1."""
    seen = {}
    found = []
    for line in log.splitlines():
        m = re.match(r"\d+\s+(\w+)\(", line)
        if not m or m.group(1) not in names:
            continue
        seen[m.group(1)] = seen.get(m.group(1), 0) + 1
        if where in line:
            found.append((m.group(1), seen[m.group(1)]))
    return found


@suite.case
def a_repeat_run_saves_once(p, src, opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    folder = os.path.join(p.folder(), "files")
    os.makedirs(folder)
    state = os.path.join(folder, "module.state")
    names = ("rename", "renameat2", "fsync")
    counts = []
    for _ in range(2):
        out, status, log = strace_run(p, opts, p.folder(), state, "-e", "trace=" + ",".join(names))
        assert status == 0, out
        found = calls(log, names, folder)
        counts.append(tuple(sum(1 for n, _ in found if n == name) for name in names))
    # The first run creates the module, with the rename that never replaces, and saves three
    # changes; the next changes only the memory, each save a rename and two flushes (the file
    # and its folder).
    assert counts == [(3, 1, 8), (1, 0, 2)], counts


STDIO_USE_RE = re.compile(r"^\d+\s+(\w+)\(([012])<([^>]*)>", re.M)


@suite.case
def no_module_file_takes_a_closed_standard_descriptor(p, src, opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    # A program started with 0, 1 or 2 closed: every file of the module that the system gives
    # one of those numbers moves above them before it is used (the lock on 2 would otherwise
    # go when the program reopens stderr, and stdout's text would land in a file on 1). A
    # run is traced with each one closed; only the move (fcntl) and the close may name a file.
    bad_stdout = "ljtdac: cannot write standard output: Bad file descriptor"
    for fd in (0, 1, 2):
        folder = os.path.join(p.folder(), "files")
        os.makedirs(folder)
        state = os.path.join(folder, "module.state")
        write(state, old_module())
        old = read_state(state)
        # strace_run puts the program after the shell, as its $0.
        out, status, log = strace_run(p, opts, p.folder(), state, "-e", "trace=%desc",
                                      "/bin/sh", "-c", f'exec "$0" {fd}>&-')
        # The folder itself, read for leftovers through opendir, takes no write: it is left out.
        used = [m.group(0) for m in STDIO_USE_RE.finditer(log)
                if m.group(3).startswith(folder + "/") and m.group(1) not in ("fcntl", "close")]
        assert not used, f"{fd} closed: a module's file used as {fd}: {used[:3]}"
        assert status == (2 if fd == 1 else 0), f"{fd} closed: exit {status} ({bad_stdout}?)"
        if fd != 1:
            check_equal(out, clean_output(mem_bytes(old)[:4], written_bytes(out)), f"{fd} closed")
        assert stage_of(old, read_state(state)) == 3, f"{fd} closed: the run's saves"
        # The lock was given a standard number by the system at least once, or the case
        # proves nothing.
        lock_given = re.search(rf"= {fd}<{re.escape(state)}\.lock>", log)
        assert lock_given, f"{fd} closed: the lock file never got {fd}"


ERRORS = {"EIO": "Input/output error", "ESTALE": "Stale file handle"}


@suite.case
def every_failed_file_operation_leaves_old_or_new(p, src, opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    folder = os.path.join(p.folder(), "files")
    os.makedirs(folder)
    state = os.path.join(folder, "module.state")
    # Each call that reads, writes or moves the files fails with EIO; each that looks at one
    # (the stat family, access) with EIO and with ESTALE, as a network file system may.
    names = {"openat": ("EIO",), "read": ("EIO",), "write": ("EIO",), "fsync": ("EIO",),
             "rename": ("EIO",), "fchown": ("EIO",), "fchmod": ("EIO",)}
    names.update(dict.fromkeys(("stat", "lstat", "fstat", "newfstatat", "statx", "access",
                                "faccessat", "faccessat2"), ("EIO", "ESTALE")))
    traced = ",".join(names)
    write(state, old_module())
    os.chmod(state, 0o640)
    _, status, log = strace_run(p, opts, p.folder(), state, "-e", "trace=" + traced)
    assert status == 0
    points = [(name, n, error) for name, n in calls(log, names, folder) for error in names[name]]
    results = {}
    unseen = 0
    for name, n, error in points:
        what = f"{name} #{n} {error}"
        write(state, old_module())
        os.chmod(state, 0o640)
        old = read_state(state)
        out, status, _ = strace_run(p, opts, p.folder(), state, "-e", f"trace={name}",
                                    "-e", f"inject={name}:error={error}:when={n}")
        unseen += status == 0
        if status == 0:
            # Only a look that nothing depends on (the stale temporary file's) may fail
            # unseen, and then the whole run is saved.
            assert stage_of(old, read_state(state)) == 3, f"{what}: exit 0 without its saves"
        else:
            code, text = fatal_code(out)
            assert status == 1 and code in (1003, 1004), f"{what}: exit {status}, {code} {text}"
            assert ERRORS[error] in text, f"{what}: {text}"
            # A failed look is no evidence of a link or of something other than a file.
            assert "link" not in text and "not a regular" not in text, f"{what}: {text}"
            try:
                stage_of(old, read_state(state))
            except AssertionError as e:
                raise AssertionError(f"{what}: {e}") from None
        assert os.stat(state).st_mode & 0o777 == 0o640, \
            f"{what}: mode {oct(os.stat(state).st_mode)}"
        assert sorted(os.listdir(folder)) == ["module.state", "module.state.lock"], \
            f"{what}: {os.listdir(folder)}"
        out, status = p.run(state=state)
        assert status == 0, f"{what}: the next run: {out}"
        results[name] = results.get(name, 0) + 1
    print(f"  {len(points)} failure points ({unseen} with exit 0): " +
          ", ".join(f"{k} {v}" for k, v in results.items()))
    assert {"openat", "read", "write", "fsync", "rename", "newfstatat"} <= set(results), results


@suite.case
def a_save_that_leaves_its_temporary_file_names_it_in_255_whole_bytes(p, src, opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    # Both calls fail, so the text holds two system errors and a path of multi-byte
    # characters: too long for the driver's 255 bytes. The raw cut fell inside a character and
    # lost the file left behind; now the path gives down to that file's name, then the
    # reason's middle, never a character.
    rename = "cannot rename the temporary file over the state file"
    cases = {
        "ENOTCONN": (f"{rename}: Transport endpoint is not connected; the temporary file is "
                     "left, a...ove the temporary file: Transport endpoint is not connected)"),
        "EROFS": (f"{rename}: Read-only file system; the temporary file is left, as it cannot "
                  "be...ed (cannot remove the temporary file: Read-only file system)"),
    }
    for error, reason in cases.items():
        folder = p.folder()
        sub = "a" + "\u20ac" * 20
        os.makedirs(os.path.join(folder, sub))
        state = os.path.join(sub, "module.state")  # as the user gave it, from the run's folder
        write(os.path.join(folder, state), old_module())
        out, status, _ = strace_run(p, opts, folder, state, "-e", "trace=rename,unlink",
                                    "-e", f"inject=rename:error={error}:when=1",
                                    "-e", f"inject=unlink:error={error}:when=1")
        left = temporaries(os.path.join(folder, sub))
        assert len(left) == 1 and left[0].endswith(".ljtdac-save"), (error, left)
        text = f"Device state could not be saved: {reason}: .../{left[0]}"
        assert len(text.encode()) == 255, (error, len(text.encode()))
        check_equal((out, status), (report(1004, text, src.dac_a), 1), error)
        assert read(os.path.join(folder, state)) == old_module().encode(), error

@suite.case
def a_lock_file_replaced_before_its_lock_is_checked_again(p, src, opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    lock = state + ".lock"
    write(state, old_module())
    # The run opens the lock file, then waits 1.5 s before its flock; meanwhile the lock file
    # is replaced and another run takes the new one. The waiting run's lock is then on a
    # file that no longer has the name, and must not count.
    env = p.env(state=state)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    late = subprocess.Popen([opts.strace, "-f", "-o", os.devnull, "-e", "trace=flock",
                             "-e", "inject=flock:delay_enter=1500000:when=1"] +
                            p.command(folder), cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not os.path.exists(lock):
        assert time.monotonic() < deadline, "the delayed run never made its lock file"
        time.sleep(0.005)
    os.unlink(lock)
    holder = holding_run(p, p.folder(), state)
    out = late.communicate(timeout=60)[0]
    status = late.returncode
    assert let_go(holder) == 0
    check_equal((out.decode(), status),
                (report(1005, "Device is in use by another program", src.open), 1))


@suite.case
def a_state_file_held_by_another_program(p, src, opts):
    if not p.windows or not opts.hold_file:
        raise Skip("Windows only, with the holder program")
    state = os.path.join(p.folder(), "module.state")
    # A holder that shares reading and writing holds up the replace; one that shares nothing
    # (a virus scanner) the read at open as well.
    for share, hold_ms, expect_status in (("shared", 500, 0), ("shared", 4000, 1),
                                          ("exclusive", 500, 0), ("exclusive", 4000, 1)):
        write(state, old_module())
        args = [opts.hold_file, state, str(hold_ms)] + (["exclusive"] if share != "shared" else [])
        holder = subprocess.Popen(p.emulator + args, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE)
        assert holder.stdout.readline().strip() == b"held"
        start = time.monotonic()
        out, status = p.run(state=state)
        seconds = time.monotonic() - start
        holder.wait(timeout=60)
        what = f"{share} holder for {hold_ms} ms"
        assert status == expect_status, f"{what}: exit {status}:\n{out}"
        if expect_status:
            code, text = fatal_code(out)
            if share == "shared":
                assert code == 1004 and "cannot replace the state file" in text, text
            else:
                assert code in (1003, 1004) and "Sharing violation" in text, text
            assert seconds >= 1.9, f"{what}: gave up after {seconds:.1f} s"
            assert read(state) == old_module().encode()
        else:
            assert read_state(state)["dac_a"] == "36728"
        assert temporaries(os.path.dirname(state)) == [], what
        print(f"  {what}: exit {status} after {seconds:.1f} s")


def wine_prefix(p):
    """The Wine prefix and the Wine program that the emulator's script uses."""
    with open(p.emulator[0], encoding="utf-8") as f:
        script = f.read()
    prefix = re.search(r"^WINEPREFIX='([^']*)'", script, re.M)
    wine = re.search(r"^exec '([^']*)'", script, re.M)
    assert prefix and wine, f"no prefix or Wine in {p.emulator[0]}"
    return prefix.group(1), wine.group(1)


@suite.case
def windows_paths_at_a_drive_root_and_past_260_characters(p, src, opts):
    if not p.windows:
        raise Skip("Windows only")
    prefix, _ = wine_prefix(p)
    drive_c = os.path.join(prefix, "drive_c")
    name = f"ljtdac-{os.getpid()}.state"
    here = os.path.join(drive_c, name)
    # The second run starts in a folder of drive C, which "C:" alone would name.
    inside = os.path.join(drive_c, f"ljtdac-{os.getpid()}")
    os.makedirs(inside)
    try:
        out, status = p.run(state="C:\\" + name)
        assert status == 0, f"a run at C:\\: {out}"
        result = subprocess.run(p.command(inside), cwd=inside, env=p.env(state="C:\\" + name),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
        assert result.returncode == 0, f"a run from {inside}: {result.stdout}"
        assert read_state(here)["dac_a"] == "36728"
        assert os.path.exists(here + ".lock") and temporaries(drive_c) == []
        assert sorted(os.listdir(inside)) == ["labjackud.dll", "ljtdac.exe"]
    finally:
        shutil.rmtree(inside)
        for leftover in (here, here + ".lock"):
            if os.path.exists(leftover):
                os.unlink(leftover)

    # Past 260 characters: Wine cannot give a handle's final path there, so the run either
    # works or says so, leaving nothing behind.
    folder = os.path.join(p.folder(), *(["d" * 60] * 4))
    os.makedirs(folder)
    state = os.path.join(folder, "module.state")
    assert len(state) > 260
    out, status = p.run(state=state)
    if status == 0:
        assert read_state(state)["dac_a"] == "36728"
    else:
        code, text = fatal_code(out)
        assert code == 1003 and "GetFinalPathNameByHandle failed" in text, text
        assert os.listdir(folder) == [], os.listdir(folder)
    print(f"  {len(state)} characters: exit {status}")


@suite.case
def a_save_keeps_the_hidden_mark_and_is_flushed(p, src, opts):
    if not p.windows or not opts.hold_file:
        raise Skip("Windows only, with the holder program")
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    write(state, old_module())
    tool = p.emulator + [opts.hold_file]
    subprocess.run(tool + ["--hide", state], check=True)
    out, status = p.run(state=state)
    assert status == 0, out
    assert read_state(state)["dac_a"] == "36728"
    shown = subprocess.run(tool + ["--is-hidden", state], check=True, stdout=subprocess.PIPE)
    check_equal(shown.stdout.decode().strip(), "hidden")

    # Each save is flushed before its replace, counted in Wine's trace of the calls.
    prefix, wine = wine_prefix(p)
    env = dict(p.env(state=os.path.join(folder, "new.state")), WINEPREFIX=prefix,
               WINEDEBUG="+relay", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
    run = p.folder()
    result = subprocess.run([wine] + p.command(run)[len(p.emulator):], cwd=run, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=120)
    assert result.returncode == 0
    trace = result.stderr.decode(errors="replace")
    order = re.findall(r"Call KERNEL32\.(FlushFileBuffers|MoveFileExW)\(", trace)
    # The first run creates the module and saves three changes.
    check_equal(order, ["FlushFileBuffers", "MoveFileExW"] * 4)


def as_user(user):
    """The command prefix that runs a program as user, with that user's groups."""
    import pwd
    entry = pwd.getpwnam(user)
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--init-groups",
            "--"]


def run_as(p, user, state):
    folder = p.folder()
    os.chmod(folder, 0o777)
    result = subprocess.run(as_user(user) + p.command(folder), cwd=folder, env=p.env(state=state),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
    return result.stdout.decode(), result.returncode


def owner(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid, st.st_mode & 0o777


@suite.case
def owner_and_group_are_kept(p, src, opts):
    if p.windows or os.geteuid() != 0 or not (shutil.which("useradd") and shutil.which("setpriv")):
        raise Skip("needs root, useradd, setpriv and a native program")
    import grp
    import pwd
    lab, alice, bob = "ljtdac-lab", "ljtdac-alice", "ljtdac-bob"
    made = []
    try:
        subprocess.run(["groupadd", lab], check=True)
        made.append(("groupdel", lab))
        for user in (alice, bob):
            subprocess.run(["useradd", "-M", "-N", "-G", lab, user], check=True)
            made.insert(0, ("userdel", user))
        a, b = pwd.getpwnam(alice), pwd.getpwnam(bob)
        lab_gid = grp.getgrnam(lab).gr_gid
        # Every folder down to the module is open to the made-up users.
        folder = p.folder()
        at = folder
        while at != "/":
            os.chmod(at, os.stat(at).st_mode | 0o711)
            at = os.path.dirname(at)
        os.chown(folder, 0, lab_gid)
        os.chmod(folder, 0o775)
        state = os.path.join(folder, "module.state")

        # Root's run on alice's module leaves it alice's.
        write(state, old_module())
        os.chown(state, a.pw_uid, a.pw_gid)
        os.chmod(state, 0o640)
        out, status = p.run(state=state)
        assert status == 0, out
        check_equal(owner(state), (a.pw_uid, a.pw_gid, 0o640))

        # A group-shared module stays in its group after its owner's save, though the
        # owner's own group is another.
        write(state, old_module())
        os.chown(state, a.pw_uid, lab_gid)
        os.chmod(state, 0o664)
        out, status = run_as(p, alice, state)
        assert status == 0, out
        check_equal(owner(state), (a.pw_uid, lab_gid, 0o664))
        assert read_state(state)["dac_a"] == "36728"

        # Another member cannot give the new file to alice, and the module is not handed
        # to him: his save is refused, and the file stays as it was.
        write(state, old_module())
        os.chown(state, a.pw_uid, lab_gid)
        out, status = run_as(p, bob, state)
        text = ("Device state could not be saved: cannot keep the state file's owner and group: "
                f"Operation not permitted: {state}")
        check_equal(out, report(1004, text, src.dac_a))
        assert status == 1
        check_equal(owner(state), (a.pw_uid, lab_gid, 0o664))
        assert read(state) == old_module().encode()
        assert sorted(os.listdir(folder)) == ["module.state", "module.state.lock"]
    finally:
        for command, name in made:
            subprocess.run([command, name], stderr=subprocess.DEVNULL)


@suite.case
def paths_are_escaped_in_every_message(p, src, opts):
    folder = p.folder()
    if p.windows:
        # Windows refuses control characters in a name; the path still reaches the message.
        state = folder + "\\a\nError number = 0\x1b[31m\x7f\\module.state"
    else:
        os.makedirs(os.path.join(folder, "a\nError number = 0\x1b[31m\x7f", "module.state"))
        state = os.path.join(folder, "a\nError number = 0\x1b[31m\x7f", "module.state")
    shown = state.replace("\n", "\\n").replace("\x1b", "\\x1b").replace("\x7f", "\\x7f")
    out, status = p.run(state=state)
    assert status == 1 and len(re.findall("^Error number", out, re.M)) == 1, out
    code, text = fatal_code(out)
    assert code == 1003 and text.endswith(": " + shown), text
    if not p.windows:
        check_equal(out, report(1003, f"Device state is unreadable: is a folder, not a file: "
                                      f"{shown}", src.open))
    tool = (p.emulator or []) + [os.path.abspath(opts.inspector)]
    result = subprocess.run(tool + ["show", state], stdin=subprocess.DEVNULL,
                            capture_output=True, env=Program.env())
    err = result.stderr.decode().replace("\r\n", "\n")
    assert result.returncode == 1 and err.count("\n") == 1 and shown in err, err
    assert "\x1b" not in out + err and "\x7f" not in out + err, "a control character got through"
    if not p.windows:
        os.rmdir(state)
        write(state, old_module())
        result = subprocess.run(tool + ["show", state], stdin=subprocess.DEVNULL,
                                capture_output=True, env=Program.env())
        out = result.stdout.decode()
        assert result.returncode == 0 and out.startswith(f"State file        {shown}\n"), out
        assert "\x1b" not in out, out


@suite.case
def a_module_that_cannot_be_written_is_refused_at_open(p, src, opts):
    if p.windows or os.geteuid() != 0 or not shutil.which("setpriv"):
        raise Skip("needs root, setpriv and a native program")
    inspector = os.path.abspath(opts.inspector)
    # A folder that the user cannot write: every save would fail, so the open does.
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    write(state, old_module())
    at = folder
    while at != "/":
        os.chmod(at, os.stat(at).st_mode | 0o711)
        at = os.path.dirname(at)
    os.chmod(folder, 0o755)
    out, status = run_as(p, "nobody", state)
    check_equal((out, status), (report(1003, f"Device state is unreadable: folder not writable: "
                                             f"{folder}", src.open), 1))
    assert os.listdir(folder) == ["module.state"] and read(state) == old_module().encode()

    # A read-only file system, its lock file already there: the open is refused all the
    # same, and the inspector still shows the module.
    mount = os.path.join(p.folder(), "ro")
    os.makedirs(mount)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise Skip("cannot mount a file system here")
    try:
        state = os.path.join(mount, "module.state")
        write(state, old_module())
        write(state + ".lock", "")
        subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
        out, status = p.run(state=state)
        check_equal((out, status), (report(1003, f"Device state is unreadable: read-only file "
                                                 f"system: {mount}", src.open), 1))
        result = subprocess.run([inspector, "show", state], stdin=subprocess.DEVNULL,
                                capture_output=True)
        assert result.returncode == 0 and b"code 100 " in result.stdout, result
    finally:
        subprocess.run(["umount", mount], check=True)


@suite.case
def the_inspector_documents_itself(p, src, opts):
    tool = (p.emulator or []) + [os.path.abspath(opts.inspector)]

    def run(*args):
        result = subprocess.run(tool + list(args), stdin=subprocess.DEVNULL,
                                capture_output=True, env=Program.env())
        return result.stdout.decode().replace("\r\n", "\n"), result.returncode

    check_equal(run("--version"), (f"ljtdac-sim {opts.version}\n", 0))
    out, status = run("--help")
    assert status == 0
    wanted = ["LJTDAC_SIM_STATE", "LJTDAC_SIM_FAULTS", "NAME#K=CODE", "serial N", "cal A B C D",
              "module_pin N", "dac_a N", "user_mem HEX", "FILE.lock"]
    names, any_name, forms = fault_table(src.source_dir)
    wanted += names + [any_name] + forms
    wanted += [f"{code:4d}  {text}\n" for code, text in (
        (0, "No error"), (2, "Invalid channel"), (3, "Invalid IO type"),
        (4, "Value out of range"), (6, "Missing value pointer or array address"),
        (40, "Module did not answer on the configured clock pin"), (1001, "No device found"),
        (1002, "Invalid device handle"), (1003, "Device state is unreadable"),
        (1004, "Device state could not be saved"),
        (1005, "Device is in use by another program"), (1006, "Invalid fault list"))]
    missing = [w for w in wanted if w not in out]
    assert not missing, f"--help lacks {missing}:\n{out}"

    out, status = p.run(faults=" dac-a = 5 , serial # 1 = 2 ")
    assert status == 2 and out.count("Error number") == 2, out


def inspector_run(p, opts, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
    """Runs ljtdac-sim once with stdin closed; returns (stdout, stderr, status), the streams
    as text with newlines."""
    tool = (p.emulator or []) + [os.path.abspath(opts.inspector)]
    result = subprocess.run(tool + list(args), stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, env=Program.env())
    def text(raw):
        return raw.decode().replace("\r\n", "\n") if raw is not None else None

    return text(result.stdout), text(result.stderr), result.returncode


def bench_trace(opts):
    return os.path.abspath(os.path.join(opts.source_dir, "tests", "e2e", "rec", "bench.trace"))


@suite.case
def capture_writes_only_a_new_file(p, src, opts):
    folder = p.folder()
    new = os.path.join(folder, "new.state")
    out, err, status = inspector_run(p, opts, "capture", bench_trace(opts), new)
    assert status == 0 and out == "" and "LJTDAC_SIM_FAULTS=" in err, (status, out, err)
    with open(os.path.join(opts.source_dir, "tests", "e2e", "rec", "bench.state"), "rb") as f:
        check_equal(read(new), f.read(), "captured state")
    assert sorted(os.listdir(folder)) == ["new.state"], os.listdir(folder)
    if not p.windows:  # as any new file: readable by all, unless the umask says otherwise
        umask = os.umask(0)
        os.umask(umask)
        assert os.stat(new).st_mode & 0o777 == 0o644 & ~umask, oct(os.stat(new).st_mode)

    # What is there already, each left as it was: (name, make it, what it is afterwards).
    def made(path, make):
        make(path)
        return path

    def same(path):
        st = os.lstat(path)
        body = read(path) if os.path.isfile(path) and not os.path.islink(path) else None
        return st.st_mode, st.st_ino, st.st_rdev, body, os.path.islink(path) and os.readlink(path)

    cases = [("module", lambda path: write(path, old_module())),
             ("p.txt", lambda path: write(path, "precious\n")),
             ("folder", os.makedirs),
             ("dangling", lambda path: os.symlink("nowhere", path)),
             ("to-a-file", lambda path: os.symlink("p.txt", path))]
    if not p.windows:  # Windows refuses a control character in a name
        cases += [("e\x1b[2Jsc", lambda path: write(path, "x")), ("fifo", os.mkfifo)]
        if os.geteuid() == 0:
            cases.append(("null-device", lambda path: os.mknod(path, 0o20666, os.makedev(1, 3))))
    else:
        cases.append(("hidden", lambda path: (write(path, "x"), subprocess.run(
            p.emulator + [opts.hold_file, "--hide", path], check=True))))
    for name, make in cases:
        folder = p.folder()
        path = made(os.path.join(folder, name), make)
        if name == "to-a-file":
            write(os.path.join(folder, "p.txt"), "precious\n")
        before = same(path)
        listing = sorted(os.listdir(folder))
        out, err, status = inspector_run(p, opts, "capture", bench_trace(opts), path)
        shown = path.replace("\x1b", "\\x1b")
        assert (out, status) == ("", 1), (name, out, status)
        # Refused before anything else is said, the trace's notes included.
        check_equal(err, "ljtdac-sim: the state file is not written: capture "
                    f"never replaces what already exists: {shown}\n", f"{name}: stderr")
        assert "\x1b" not in err, f"{name}: an ESC reached the terminal"
        assert same(path) == before, f"{name} was changed"
        check_equal(sorted(os.listdir(folder)), listing, f"{name}: the folder")
    if p.windows:
        # A device name is there wherever it is used; NUL must not become a file either.
        for device in ("NUL", "COM1", "CON"):
            folder = p.folder()
            out, err, status = inspector_run(p, opts, "capture", bench_trace(opts),
                                             os.path.join(folder, device))
            assert status == 1 and err.endswith("capture never replaces what already exists: "
                                                f"{folder}/{device}\n"), (device, status, err)
            assert os.listdir(folder) == [], (device, os.listdir(folder))


@suite.case
def a_failed_capture_leaves_nothing_and_a_file_system_without_the_rename_gets_a_link(p, src,
                                                                                      opts):
    if not opts.strace or p.windows:
        raise Skip("needs strace and a native program")
    with open(os.path.join(opts.source_dir, "tests", "e2e", "rec", "bench.state"), "rb") as f:
        wanted = f.read()
    # (the call failed, its error, what capture says, or None when it must still succeed)
    cases = [("renameat2", "EINVAL", None), ("renameat2", "ENOSYS", None),
             ("renameat2", "EIO", "cannot rename the temporary file: Input/output error"),
             ("fsync", "EIO", "cannot flush the temporary file to disk: Input/output error"),
             ("fsync#2", "EIO", "the folder could not be flushed to disk after the save: "
                                "Input/output error"),
             ("link", "EEXIST", None), ("unlink", "EIO", "Input/output error"),
             ("unlink", "EROFS", "Read-only file system")]
    for call, error, reason in cases:
        folder = p.folder()
        state = os.path.join(folder, "new.state")
        name, _, when = call.partition("#")
        when = when or "1"
        inject = [f"inject={name}:error={error}:when={when}"]
        if name in ("link", "unlink"):  # reached only without the rename
            inject = ["inject=renameat2:error=EINVAL", f"inject={name}:error={error}"]
        cmd = [opts.strace, "-f", "-o", os.devnull, "-e", f"trace={name},renameat2"]
        for rule in inject:
            cmd += ["-e", rule]
        result = subprocess.run(cmd + [os.path.abspath(opts.inspector), "capture",
                                       bench_trace(opts), state], stdin=subprocess.DEVNULL,
                                capture_output=True, env=dict(Program.env(),
                                                              ASAN_OPTIONS="detect_leaks=0"))
        err = result.stderr.decode().splitlines()
        what = f"{call} {error}"
        if when == "2":  # the folder's flush: the file is there, but may not outlast a crash
            check_equal((err[-1], result.returncode),
                        ("ljtdac-sim: the state file is written, but may not outlast a crash: "
                         f"{reason}: {folder}", 1), what)
            check_equal(read(state), wanted, f"{what}: the state file")
        elif name == "link":
            check_equal((err[-1], result.returncode),
                        ("ljtdac-sim: the state file is not written: another program created "
                         f"it meanwhile, and capture never replaces what exists: {state}", 1),
                        what)
            assert os.listdir(folder) == [], f"{what}: {os.listdir(folder)}"
        elif name == "unlink":
            # The file is in place, but so is its temporary file: no success, and it is named.
            left = temporaries(folder)
            assert len(left) == 1, f"{what}: {os.listdir(folder)}"
            check_equal((err[-1], result.returncode),
                        ("ljtdac-sim: the state file is written, but its temporary file is "
                         f"left: cannot remove the temporary file: {reason}: "
                         f"{os.path.join(folder, left[0])}", 1), what)
            check_equal(read(state), wanted, f"{what}: the state file")
        elif reason is None:
            assert result.returncode == 0, f"{what}: {err}"
            check_equal(read(state), wanted, f"{what}: the state file")
            assert os.listdir(folder) == ["new.state"], f"{what}: {os.listdir(folder)}"
        else:
            assert result.returncode == 1, what
            assert re.fullmatch(re.escape("ljtdac-sim: the state file could not be written: "
                                          f"{reason}: {state}") + r"\.[0-9a-f]{8}"
                                r"\.ljtdac-capture", err[-1]), f"{what}: {err[-1]}"
            assert os.listdir(folder) == [], f"{what}: {os.listdir(folder)}"


LOST = "cannot write standard output: No space left on device"


@suite.case
def lost_inspector_output_is_never_a_success(p, src, opts):
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    write(state, old_module())
    trace = bench_trace(opts)
    commands = [["--help"], ["--version"], ["show", state], ["capture", trace],
                ["replay", trace]]
    with open("/dev/full", "wb") as full:
        for args in commands:
            _, err, status = inspector_run(p, opts, *args, stdout=full)
            lines = [line for line in err.splitlines() if "standard output" in line]
            assert status == 1 and lines == [f"ljtdac-sim: {LOST}"], (args, status, err)
            # With stderr lost too, the status still tells.
            _, _, status = inspector_run(p, opts, *args, stdout=full, stderr=full)
            assert status == 1, (args, "stderr lost too", status)
        # capture's fault list goes to stderr: a file written without it is no success.
        new = os.path.join(folder, "new.state")
        _, _, status = inspector_run(p, opts, "capture", trace, new, stderr=full)
        assert status == 1 and os.path.exists(new), status
    # Written in full, both streams: as before.
    with open(os.devnull, "wb") as sink:
        for args in commands:
            _, err, status = inspector_run(p, opts, *args, stdout=sink)
            assert status == 0 and "standard output" not in err, (args, status, err)


@suite.case
def the_open_removes_only_its_own_users_leftovers(p, src, opts):
    # Two files at a killed save's exact names: root's goes, daemon's stays. Under Wine a
    # file of another Unix user is owned by another SID, so the Windows check of the owner
    # in the file's security descriptor is what keeps it.
    if os.geteuid() != 0:
        raise Skip("needs root, to give a file to daemon")
    import pwd
    folder = p.folder()
    state = os.path.join(folder, "module.state")
    write(state, old_module())
    mine, theirs = state + ".0123abcd.ljtdac-save", state + ".4567cdef.ljtdac-save"
    for name in (mine, theirs):
        write(name, "half a sa")
    os.chown(theirs, pwd.getpwnam("daemon").pw_uid, -1)
    out, status = p.run(state=state)
    assert status == 0, out
    assert not os.path.exists(mine) and read(theirs) == b"half a sa", os.listdir(folder)


@suite.case
def another_users_files_in_a_sticky_folder_are_left_alone(p, src, opts):
    if p.windows or os.geteuid() != 0 or not shutil.which("setpriv"):
        raise Skip("needs root, setpriv and a native program")
    import pwd
    nobody, daemon = pwd.getpwnam("nobody"), pwd.getpwnam("daemon")
    # A folder such as /tmp: anyone may add a file, only its owner remove it.
    folder = p.folder()
    at = folder
    while at != "/":
        os.chmod(at, os.stat(at).st_mode | 0o711)
        at = os.path.dirname(at)
    os.chmod(folder, 0o1777)
    state = os.path.join(folder, "module.state")
    write(state, old_module())
    os.chown(state, nobody.pw_uid, nobody.pw_gid)
    new = os.path.join(folder, "new.state")
    # daemon's files at the old temporary name, and at names that the programs make: a link,
    # and a file that the open would take for a killed save's, were it nobody's own.
    planted = [state + ".tmp", new + ".tmp", state + ".0123abcd.ljtdac-save",
               new + ".0123abcd.ljtdac-capture"]
    for name in planted[:2]:
        os.symlink("/etc/passwd", name)
    for name in planted[2:]:
        write(name, "daemon's\n")
    for name in planted:
        os.lchown(name, daemon.pw_uid, daemon.pw_gid)
    out, status = run_as(p, "nobody", state)
    assert status == 0, out
    assert read_state(state)["dac_a"] == "36728"
    # The inspector and the trace go with the module, where nobody may reach them: a clone in
    # root's home is out of their reach.
    inspector = os.path.join(folder, os.path.basename(opts.inspector))
    trace = os.path.join(folder, "bench.trace")
    shutil.copy(opts.inspector, inspector)
    shutil.copy(bench_trace(opts), trace)
    result = subprocess.run(as_user("nobody") + [inspector, "capture", trace, new],
                            stdin=subprocess.DEVNULL, capture_output=True, cwd=folder)
    assert result.returncode == 0, result.stderr
    assert read(new) == read(os.path.join(opts.source_dir, "tests", "e2e", "rec", "bench.state"))
    for name in planted:
        assert os.lstat(name).st_uid == daemon.pw_uid, name
    assert sorted(temporaries(folder)) == sorted(os.path.basename(n) for n in planted[2:])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", required=True)
    parser.add_argument("--version", required=True, help="the version the programs report")
    parser.add_argument("--emulator", help="runs Windows programs (the Wine wrapper)")
    parser.add_argument("--driver-dll", help="the simulated labjackud.dll, for Windows")
    parser.add_argument("--hold-file", help="the Windows program that holds a file open")
    parser.add_argument("--strace", help="strace, to count and fail the file operations")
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
