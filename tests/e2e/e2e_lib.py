"""Shared pieces of the end-to-end tests: running the built program as a user does, and the
texts it prints, with source line numbers read from the sources themselves."""

import argparse
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

FACTORY = {
    "serial": "53000123",
    "cal": "3269.4 32804.6 3282.1 32741.3",
    "module_pin": "0",
    "dac_a": "32805",
    "dac_b": "32741",
    "user_mem": "ff" * 64,
}
KEY_ORDER = ["serial", "cal", "module_pin", "dac_a", "dac_b", "user_mem"]


def state_text(**changes):
    """A state file's text: the factory module with some keys changed."""
    values = dict(FACTORY, **changes)
    return "ljtdac-sim-state 1\n" + "".join(f"{k} {values[k]}\n" for k in KEY_ORDER)


def read_state(path):
    """The key/value lines of a state file, as the tests need to look at them."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "ljtdac-sim-state 1", lines[:1]
    return dict(line.split(" ", 1) for line in lines[1:] if line and not line.startswith("#"))


def mem_bytes(state):
    return bytes.fromhex(state["user_mem"])


def signed(b):
    return b - 256 if b >= 128 else b


def mem_line(label, four):
    return f"{label} User Mem [0-3] = " + ", ".join(str(signed(b)) for b in four) + "\n"


def report(code, text, line):
    return (f"Error number = {code}\nError string = {text}\n"
            f"Source line number = {line}\nIteration = 0\n\n")


def message_form(text):
    """Outside text (a path) as the programs' messages show it: control characters (C0, DEL,
    C1, the bidirectional controls and the line and paragraph separators) escaped byte by byte,
    every other character as it is."""
    special = {"\r": "\\r", "\n": "\\n", "\t": "\\t"}
    out = ""
    for c in text:
        o = ord(c)
        if (o < 0x20 or 0x7f <= o < 0xa0 or o in (0x061c, 0x200e, 0x200f)
                or 0x2028 <= o <= 0x202e or 0x2066 <= o <= 0x2069):
            out += special.get(c) or "".join(f"\\x{b:02x}" for b in c.encode())
        else:
            out += c
    return out


DACA = "DACA set to 1.2 volts\n\n"
DACB = "DACB set to 2.3 volts\n\n"
UNCHANGED = "User Mem left unchanged: it could not be read\n"


def cal_lines(a_slope, a_offset, b_slope, b_offset):
    return (f"DACA Slope = {a_slope:.1f} bits/volt\nDACA Offset = {a_offset:.1f} bits\n"
            f"DACB Slope = {b_slope:.1f} bits/volt\nDACB Offset = {b_offset:.1f} bits\n\n")


FACTORY_CAL = cal_lines(3269.4, 32804.6, 3282.1, 32741.3)
ZERO_CAL = cal_lines(0, 0, 0, 0)


def serial_line(serial):
    return f"LJTDAC Serial Number = {serial:.0f}\n\n"


def clean_output(read, written):
    """The whole stdout of a clean run on a factory-calibrated module whose bytes 0-3 were
    read, then written."""
    return (DACA + DACB + FACTORY_CAL + serial_line(53000123) + mem_line("Read", read) +
            mem_line("Write", written) + mem_line("Read", written))


def console_text(raw, windows):
    """A program's stdout as text with newlines. A Windows console program writes CRLF line
    ends, and every one must be there."""
    text = raw.decode("utf-8", errors="replace")
    if windows:
        assert "\n" not in text.replace("\r\n", ""), f"bare LF in Windows output: {text!r}"
        text = text.replace("\r\n", "\n")
    return text


def pe_bits(path):
    """32 or 64: the width of a Windows program, from its PE header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3c:0x40], "little")
    assert head[pe:pe + 4] == b"PE\0\0", f"{path} is no PE image"
    machine = int.from_bytes(head[pe + 4:pe + 6], "little")
    return {0x14c: 32, 0x8664: 64}[machine]


def c_strings(text):
    """The value of adjacent C string literals, as the compiler joins them."""
    escapes = {"n": "\n", "\\": "\\", '"': '"', "t": "\t"}
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    return "".join(re.sub(r"\\(.)", lambda m: escapes[m.group(1)], p) for p in parts)


def usage_text(source_dir, windows):
    """ljtdac's usage text, read from the sources that hold it."""
    with open(os.path.join(source_dir, "app", "usage.cpp"), encoding="utf-8") as f:
        usage = re.search(r"kUsage\[\] =(.*?);\n", f.read(), re.S).group(1)
    platform = "windows" if windows else "posix"
    console = ""
    for folder, name in (("platform", "console.cpp"), ("driver", "location.cpp")):
        with open(os.path.join(source_dir, folder, platform, name), encoding="utf-8") as f:
            console += f.read()

    def returned(function):
        return c_strings(re.search(function + r"\(void\) \{.*?return(.*?);\n", console,
                                   re.S).group(1))

    return (c_strings(usage) + returned("ClosedPipeNote") + "\n" +
            returned("DriverLocationText"))


def fault_table(source_dir):
    """The fault list's table in sim/faults.cpp: (the request names in order, the name that
    counts every request, the forms of entry in order)."""
    with open(os.path.join(source_dir, "sim", "faults.cpp"), encoding="utf-8") as f:
        text = f.read()
    names_table = re.search(r"\bkRequestNames\[\] = \{(.*?)\n\};", text, re.S).group(1)
    names = re.findall(r'\{Request::k\w+, "([^"]+)"\}', names_table)
    with open(os.path.join(source_dir, "sim", "faults.h"), encoding="utf-8") as f:
        any_name = re.search(r'\bkAnyRequestName\[\] = "([^"]+)";', f.read()).group(1)
    forms_table = re.search(r"\bkFaultForms\[\] = \{(.*?)\n\};", text, re.S).group(1)
    forms = re.findall(r'^\s*\{"([^"]+)",', forms_table, re.M)
    assert len(names) >= 8 and len(forms) >= 7, (names, forms)
    return names, any_name, forms


class SourceLines:
    """Line numbers of the driver calls, found by what stands on their line. Every call stands
    in main.cpp, since a report names a line but no file."""

    def __init__(self, source_dir):
        self.source_dir = source_dir
        with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
            self.version = re.search(r"\bproject\(ljtdac VERSION (\S+)", f.read()).group(1)
        with open(os.path.join(source_dir, "trace", "trace.h"), encoding="utf-8") as f:
            self.trace_version = int(re.search(r"\bkTraceVersion = (\d+);", f.read()).group(1))
        app = os.path.join(source_dir, "app")
        self.main = os.path.join(app, "main.cpp")
        for name in sorted(os.listdir(app)):
            path = os.path.join(app, name)
            with open(path, encoding="utf-8") as f:
                calls = re.search(r"\b(OpenLabJack|ePut|eGet)\(", f.read())
            if path != self.main and calls:
                raise AssertionError(f"{path} calls the driver: its report lines would name "
                                     "lines of the wrong file")
        self.open = self._only(self.main, "OpenLabJack(")
        self.clock_pin = self._only(self.main, "CH_TDAC_CLOCK_PIN")
        self.dac_a = self._only(self.main, "CH_TDAC_SET_DACA")
        self.dac_b = self._only(self.main, "CH_TDAC_SET_DACB")
        self.cal = self._only(self.main, "CH_TDAC_READ_CAL")
        self.serial = self._only(self.main, "CH_TDAC_SERIAL_NUMBER")
        self.mem_read, self.mem_read_back = self._calls(self.main, "CH_TDAC_READ_USER_MEM")
        self.mem_write = self._only(self.main, "CH_TDAC_WRITE_USER_MEM")

    @staticmethod
    def _calls(path, token):
        with open(path, encoding="utf-8") as f:
            found = [n for n, line in enumerate(f, 1)
                     if "CheckDriverResult(" in line and "__LINE__" in line and token in line]
        assert found, f"no checked call with {token} in {path}"
        return found

    def _only(self, path, token):
        found = self._calls(path, token)
        assert len(found) == 1, f"{token} is checked on lines {found} of {path}"
        return found[0]


class Program:
    """Runs ljtdac (natively, or as a Windows program under an emulator) the way a user does:
    stdin closed, the simulator's variables set, nothing else of ours in the environment."""

    def __init__(self, program, emulator=None, driver_dll=None):
        self.program = os.path.abspath(program)
        self.emulator = emulator or []
        self.driver_dll = driver_dll and os.path.abspath(driver_dll)
        self.windows = bool(self.emulator)
        self.partial_driver_dll = None  # a labjackud.dll that lacks a function (Windows)
        self.unterminated = None  # the program linked with a driver of unterminated texts
        self._tmp = tempfile.mkdtemp(prefix="ljtdac-e2e-")
        self._count = 0

    def folder(self):
        self._count += 1
        path = os.path.join(self._tmp, f"case{self._count}")
        os.makedirs(path)
        return path

    def command(self, folder, with_dll=True, dll=None):
        if not self.windows:
            return [self.program]
        # Each case runs its own copy, with the simulated driver beside it as a user would
        # place the real one.
        exe = os.path.join(folder, "ljtdac.exe")
        shutil.copy(self.program, exe)
        if with_dll:
            shutil.copy(dll or self.driver_dll, os.path.join(folder, "labjackud.dll"))
        return self.emulator + [exe]

    @staticmethod
    def env(state=None, faults=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
        if state is not None:
            env["LJTDAC_SIM_STATE"] = state
        if faults is not None:
            env["LJTDAC_SIM_FAULTS"] = faults
        return env

    def run(self, state=None, faults=None, args=(), with_dll=True, dll=None, timeout=120):
        """Runs once with stdin closed; returns (stdout text with newlines as written, status)."""
        folder = self.folder()
        result = subprocess.run(self.command(folder, with_dll, dll) + list(args), cwd=folder,
                                env=self.env(state, faults), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=timeout)
        return self.native_text(result.stdout), result.returncode

    def run_unread(self, stdout, state=None, faults=None, args=(), timeout=120,
                   stderr=subprocess.PIPE):
        """Runs once with stdin closed and stdout sent to a file object, or closed when stdout
        is None; returns the exit status and stderr's text (None unless piped)."""
        folder = self.folder()
        close_stdout = None
        if stdout is None:
            def close_stdout():
                os.close(1)
        result = subprocess.run(self.command(folder) + list(args), cwd=folder,
                                env=self.env(state, faults), stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=stderr, preexec_fn=close_stdout,
                                timeout=timeout)
        err = None if result.stderr is None else result.stderr.decode().replace("\r\n", "\n")
        return result.returncode, err

    def native_text(self, raw):
        return console_text(raw, self.windows)

    def run_waiting(self, expected, state=None, faults=None, timeout=60):
        """Runs with stdin open and checks that all of expected is shown before any key is
        pressed: a program that waits with its report still buffered fails here."""
        folder = self.folder()
        proc = subprocess.Popen(self.command(folder), cwd=folder, env=self.env(state, faults),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        want = expected.replace("\n", "\r\n") if self.windows else expected
        got = bytearray()
        done = threading.Event()

        def reader():
            while len(got) < len(want):
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    break
                got.extend(chunk)
            done.set()

        threading.Thread(target=reader, daemon=True).start()
        shown = done.wait(timeout)
        # A program that waits is still there a while after its output, before any key.
        time.sleep(0.2)
        still_waiting = proc.poll() is None
        try:
            proc.stdin.write(b"\n")
            proc.stdin.close()
        except BrokenPipeError:
            pass  # it did not wait: still_waiting tells
        rest = proc.stdout.read()
        status = proc.wait(timeout)
        return shown and still_waiting, self.native_text(bytes(got) + rest), status

    def cleanup(self):
        shutil.rmtree(self._tmp, ignore_errors=True)


WRITE_RE = re.compile(r"^Write User Mem \[0-3\] = (-?\d+), (-?\d+), (-?\d+), (-?\d+)$", re.M)


def written_bytes(out):
    """The four bytes a run drew, from its Write line."""
    found = WRITE_RE.findall(out)
    assert len(found) == 1, f"expected one Write line in:\n{out}"
    return bytes(int(v) & 0xFF for v in found[0])


class Skip(Exception):
    """A case that does not apply to this build."""


class Suite:
    """A table of named cases; prints a line per case and 'N passed, N failed' at the end.
    CTest registers each case as a test of its own: it lists them with --list at configure
    time, and runs each with --case NAME."""

    SKIPPED = 77  # the exit status that CTest counts as skipped (SKIP_RETURN_CODE)

    def __init__(self):
        self.cases = []

    def case(self, fn):
        assert all(c.__name__ != fn.__name__ for c in self.cases), f"two cases {fn.__name__}"
        self.cases.append(fn)
        return fn

    def arguments(self, parser):
        """Adds --list and --case to a runner's parser. --list prints the names and exits while
        the arguments are parsed, so it needs none of the others, which configure cannot give."""
        names = [fn.__name__ for fn in self.cases]

        class ListCases(argparse.Action):
            def __call__(self, parser, namespace, values, option_string=None):
                print("\n".join(names))
                parser.exit()

        parser.add_argument("--list", nargs=0, action=ListCases,
                            help="print the names of the cases and exit")
        parser.add_argument("--case", metavar="NAME",
                            help=f"run only this case; exit {self.SKIPPED} when it cannot run")

    def run(self, *args, only=None, case=None):
        if case is not None and all(fn.__name__ != case for fn in self.cases):
            # A case renamed or removed since the build was configured.
            print(f"FAIL {case}: no such case; --list names them")
            return 1
        passed = failed = skipped = 0
        for fn in self.cases:
            if case is not None and fn.__name__ != case:
                continue
            if only and not re.search(only, fn.__name__):
                continue
            try:
                fn(*args)
                print(f"PASS {fn.__name__}", flush=True)
                passed += 1
            except Skip as e:
                print(f"SKIP {fn.__name__}: {e}", flush=True)
                skipped += 1
            except Exception as e:  # report every case, then fail as a whole
                print(f"FAIL {fn.__name__}: {type(e).__name__}: {e}", flush=True)
                failed += 1
        print(f"{passed} passed, {failed} failed, {skipped} skipped")
        if case is not None and skipped:
            return self.SKIPPED  # said why above
        return 1 if failed or not passed else 0


def unloadable_files(driver_dll, other_width_dll, bits):
    """Files named labjackud.dll that Windows will not load (error 193), and what the header
    says each is."""
    with open(driver_dll, "rb") as f:
        dll = f.read()
    files = [
        (b"", "the file is empty, not a DLL"),
        (b"hello, not a DLL\r\n", "the file is not a DLL"),
        (dll[:1024], "the file is cut short"),  # its headers whole, its sections gone
        (dll[:200], "the file is cut short, within its headers"),
    ]
    if other_width_dll:
        with open(other_width_dll, "rb") as f:
            files.append((f.read(), f"the DLL is built for the other width ({96 - bits}-bit), "
                                    f"and this program is {bits}-bit"))
    # A 64-bit DLL whose header says ARM64: another machine, at either width.
    wide = dll if bits == 64 else None
    if wide is None and other_width_dll:
        with open(other_width_dll, "rb") as f:
            wide = f.read()
    if wide is not None:
        pe = int.from_bytes(wide[0x3c:0x40], "little")
        files.append((wide[:pe + 4] + (0xaa64).to_bytes(2, "little") + wide[pe + 6:],
                      "the DLL is built for ARM64 Windows"))
    return files


def check_equal(actual, expected, what="stdout"):
    if actual != expected:
        raise AssertionError(f"{what} differs.\n--- expected ---\n{expected}\n--- actual ---\n"
                             f"{actual}\n--- end ---")
