#!/usr/bin/env python3
"""A recorded run on a disk that fills: a small program calls through the recorder until the
trace's disk is full. The trace must keep every whole call and end on a whole line, the recorder
must say once why it stopped (the disk is full, never "Success"), and the program's calls must
all go on succeeding. The disk is an ext2 image of 1 KiB blocks, loop-mounted: that needs root
and a loop device. Where either is missing, the test says so and exits 77, which ctest shows as
skipped: it never passes without having run."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
CALLS = 2000
FREE_KIB = 24  # what the trace finds free: its blocks fill after about 200 calls
MOUNTED = []


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300, **kwargs)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def mount_small_disk(tmp, name="disk", free_kib=FREE_KIB):
    """A fresh ext2 file system of 1 KiB blocks mounted at tmp/name, with free_kib free; or the
    reason it cannot be had."""
    if os.geteuid() != 0:
        return None, "not root"
    image = os.path.join(tmp, name + ".img")
    with open(image, "wb") as f:
        f.truncate(512 * 1024)
    made = run(["mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", "-N", "16", image])
    if made.returncode != 0:
        return None, "mkfs.ext2 failed: " + made.stderr.decode().strip()
    disk = os.path.join(tmp, name)
    os.makedirs(disk)
    mounted = run(["mount", "-o", "loop", image, disk])
    if mounted.returncode != 0:
        return None, "no loop mount: " + mounted.stderr.decode().strip()
    MOUNTED.append(disk)
    # A filler takes every block, then gives back free_kib of them.
    filler = os.path.join(disk, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\0" * 1024) > 0:
            pass
    except OSError:
        pass
    os.ftruncate(fd, os.fstat(fd).st_size // 1024 * 1024 - free_kib * 1024)
    os.close(fd)
    return disk, None


def full_at_the_header(args, tmp, folder, env):
    """No byte free for the header: the trace stays empty, which is whole, and the recorder
    says so rather than that a line is left cut short."""
    disk, why = mount_small_disk(tmp, "full", 0)
    if disk is None:
        return [f"no second disk: {why}"]
    trace = os.path.join(disk, "run.trace")
    env = dict(env, LJTDAC_REC_TRACE=windows_path(trace))
    result = run([args.emulator, os.path.join(folder, "call_timer.exe"), "20"], cwd=folder,
                 env=env)
    err = result.stderr.decode()
    failures = []
    if result.returncode != 0:
        failures.append(f"full at the header: call_timer exited {result.returncode}: {err!r}")
    if os.path.getsize(trace) != 0:
        failures.append(f"full at the header: {os.path.getsize(trace)} bytes of trace")
    said = re.fullmatch(rf"ljtdac-rec: the trace is not written: cannot write "
                        rf"{re.escape(windows_path(trace))}: (.*) \(Windows error (\d+)\); "
                        r"nothing more is written to it\r?\n", err)
    if said is None or said.group(2) != "112":
        failures.append(f"full at the header: stderr: {err!r}")
    print(f"  full at the header: stderr: {err.strip()}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True, help="wine-run.sh")
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--driver-dll", required=True, help="the simulated labjackud.dll")
    parser.add_argument("--call-timer", required=True)
    parser.add_argument("--inspector", required=True)
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="ljtdac-full-disk-")
    try:
        disk, why = mount_small_disk(tmp)
        if disk is None:
            print(f"SKIP: the full-disk test did not run: {why}", flush=True)
            return SKIPPED
        folder = os.path.join(tmp, "run")
        os.makedirs(folder)
        shutil.copy(args.recorder, os.path.join(folder, "labjackud.dll"))
        shutil.copy(args.call_timer, os.path.join(folder, "call_timer.exe"))
        trace = os.path.join(disk, "run.trace")
        env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
        env.update(LJTDAC_REC_DRIVER=windows_path(os.path.abspath(args.driver_dll)),
                   LJTDAC_REC_TRACE=windows_path(trace))
        result = run([args.emulator, os.path.join(folder, "call_timer.exe"), str(CALLS)],
                     cwd=folder, env=env)
        err = result.stderr.decode()
        failures = []
        # Every call returned 0: the run went on as it would without the recorder.
        if result.returncode != 0:
            failures.append(f"call_timer exited {result.returncode}: {err!r}")
        with open(trace, "rb") as f:
            data = f.read()
        lines = data.split(b"\n")
        calls = len(lines) - 2  # the header, and nothing after the last line end
        if not data.endswith(b"\n") or lines[-1] != b"":
            failures.append(f"the trace ends in a cut line: {data[-80:]!r}")
        if not 100 <= calls < CALLS:
            failures.append(f"{calls} calls in the trace: the disk did not fill mid-run")
        said = re.fullmatch(rf"ljtdac-rec: the trace ends after call {calls}: cannot write call "
                            rf"{calls + 1} to {re.escape(windows_path(trace))}: (.*) \(Windows "
                            r"error (\d+)\); nothing more is written to it\r?\n", err)
        if said is None or said.group(2) != "112":
            failures.append(f"stderr: {err!r}")
        replay = run([args.emulator, args.inspector, "replay", trace], env=env)
        last = replay.stdout.decode().splitlines()[-1:] or [""]
        if replay.returncode != 0 or last[0].strip() != f"replay: all {calls} calls match":
            failures.append(f"replay: {replay.returncode} {last} {replay.stderr.decode()!r}")
        print(f"  {calls} of {CALLS} calls recorded, {len(data)} bytes of trace; stderr: {err.strip()}")
        failures += full_at_the_header(args, tmp, folder, env)
        for failure in failures:
            print("FAIL", failure)
        print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
        return 1 if failures else 0
    finally:
        for disk in MOUNTED:
            run(["umount", disk])
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
