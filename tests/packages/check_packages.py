#!/usr/bin/env python3
"""Tests the packages as a user meets them: each unpacked into a fresh folder, its layout and
text checked, the clean run made from it (each Windows program under Wine, with the simulated
driver copied beside it, where this machine runs that width), no program left with debug
sections, and every Windows file's version resource giving the project's version."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_lib import Program, Skip, Suite, check_equal, clean_output, console_text, written_bytes
from version_resource import version_info

WINDOWS_FILES = ["bin/ljtdac.exe", "sim/labjackud.dll", "sim/ljtdac-sim.exe", "rec/labjackud.dll"]
LINUX_PROGRAMS = ["bin/ljtdac", "bin/ljtdac-sim"]
DEBUG_SECTION = re.compile(r"^\.z?debug")


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise AssertionError(f"{name} is not in {build}/CMakeCache.txt")


class Packages:
    """The three presets' build folders, and a fresh folder for each unpacking."""

    def __init__(self, build_root):
        self.default = os.path.join(build_root, "default")
        self.win64 = os.path.join(build_root, "windows-x64")
        self.win32 = os.path.join(build_root, "windows-x86")
        self.version = cache_value(self.default, "CMAKE_PROJECT_VERSION")
        self._tmp = tempfile.mkdtemp(prefix="ljtdac-packages-")
        self._count = 0

    def folder(self):
        self._count += 1
        path = os.path.join(self._tmp, f"unpacked{self._count}")
        os.makedirs(path)
        return path

    def path(self, build, name):
        # Each preset's package carries the version its own build was configured with.
        version = cache_value(build, "CMAKE_PROJECT_VERSION")
        assert version == self.version, f"{build} is at version {version}, not {self.version}"
        path = os.path.join(build, name.format(v=version))
        assert os.path.isfile(path), f"no package {path}"
        return path

    def zip(self, build, bits):
        top = f"ljtdac-{self.version}-win{bits}"
        path = self.path(build, "ljtdac-{v}-" + f"win{bits}.zip")
        with zipfile.ZipFile(path) as z:
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            dest = self.folder()
            z.extractall(dest)
        return top, files, os.path.join(dest, top)

    def tgz(self):
        top = f"ljtdac-{self.version}-Linux-x86_64"
        path = self.path(self.default, "ljtdac-{v}-Linux-x86_64.tar.gz")
        dest = self.folder()
        with tarfile.open(path) as t:
            files = sorted(m.name for m in t.getmembers() if m.isfile())
            # The data filter, where this Python has it, refuses members that leave dest.
            if hasattr(tarfile, "data_filter"):
                t.extractall(dest, filter="data")
            else:
                t.extractall(dest)
        return top, files, os.path.join(dest, top)

    def deb(self):
        path = self.path(self.default, "ljtdac_{v}_amd64.deb")
        control = subprocess.run(["dpkg-deb", "-f", path], check=True, capture_output=True,
                                 text=True).stdout
        listing = subprocess.run(["dpkg-deb", "-c", path], check=True, capture_output=True,
                                 text=True).stdout
        files = sorted(line.split()[-1].lstrip(".") for line in listing.splitlines()
                       if line.startswith("-"))
        dest = self.folder()
        subprocess.run(["dpkg-deb", "-x", path, dest], check=True)
        return control, files, dest

    def cleanup(self):
        shutil.rmtree(self._tmp, ignore_errors=True)


def run_clean(command, state, windows):
    """The clean case, stdin closed: whole stdout compared byte for byte, status 0."""
    result = subprocess.run(command, cwd=os.path.dirname(state), env=Program.env(state=state),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=300)
    text = console_text(result.stdout, windows)
    written = written_bytes(text)
    check_equal(text, clean_output(b"\xff" * 4, written))
    assert result.returncode == 0, f"exit status {result.returncode}, expected 0"
    return written


def inspect(command, written):
    """The packaged inspector reads what the packaged program wrote."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    shown = result.stdout.decode("utf-8", errors="replace")
    assert result.returncode == 0, f"inspector: exit status {result.returncode}: {shown}"
    assert " ".join(f"{b:02x}" for b in written) in shown, f"written bytes not shown:\n{shown}"


def check_text(path, version, crlf):
    with open(path, "rb") as f:
        raw = f.read()
    assert f"Version {version}.".encode() in raw, f"{path} does not give version {version}"
    bare_lf = b"\n" in raw.replace(b"\r\n", b"")
    assert bare_lf != crlf, f"{path}: expected {'CRLF' if crlf else 'LF'} line ends"


def section_names(objdump, path):
    out = subprocess.run([objdump, "-h", path], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", out, re.M)


def no_debug_sections(objdump, paths):
    for path in paths:
        found = [n for n in section_names(objdump, path) if DEBUG_SECTION.match(n)]
        assert not found, f"{path} has debug sections {found}"


def check_version_resources(root, version):
    major, minor, patch = (int(n) for n in version.split("."))
    for name in WINDOWS_FILES:
        fixed, strings = version_info(os.path.join(root, name))
        assert fixed == ((major, minor, patch, 0), (major, minor, patch, 0)), (name, fixed)
        for key in ("FileVersion", "ProductVersion"):
            assert strings.get(key) == version, f"{name}: {key} = {strings.get(key)!r}"
        assert strings.get("ProductName") == "ljtdac", f"{name}: {strings}"
        assert strings.get("FileDescription"), f"{name}: no FileDescription"


suite = Suite()


def windows_layout(top, files, root, version, bits):
    assert files == sorted(f"{top}/{n}" for n in WINDOWS_FILES + ["README.txt"]), files
    text = os.path.join(root, "README.txt")
    check_text(text, version, crlf=True)
    with open(text, encoding="utf-8") as f:
        words = " ".join(f.read().split())
    # Each zip names itself, lists every code of the binding, and asks for the key a console
    # actually takes.
    for wanted in (f"ljtdac for Windows, {bits}-bit", f"This is ljtdac-{version}-win{bits}.zip",
                   "1102", "Enter"):
        assert wanted in words, f"{text} does not say {wanted!r}"
    assert "a key" not in words, f"{text} still asks for a key"


def windows_zip_runs(p, build, bits):
    """Unpacked, sim\\labjackud.dll copied beside bin\\ljtdac.exe, the clean run compared byte for
    byte, then show; when this machine can run the build's programs."""
    top, files, root = p.zip(build, bits)
    windows_layout(top, files, root, p.version, bits)
    objdump = cache_value(build, "CMAKE_OBJDUMP")
    no_debug_sections(objdump, [os.path.join(root, n) for n in WINDOWS_FILES])
    check_version_resources(root, p.version)
    wine = os.path.join(build, "wine-run.sh")
    if not os.path.exists(wine):
        return root, False  # the build found no Wine that runs here
    shutil.copy(os.path.join(root, "sim", "labjackud.dll"), os.path.join(root, "bin"))
    state = os.path.join(p.folder(), "module.state")
    written = run_clean([wine, os.path.join(root, "bin", "ljtdac.exe")], state, windows=True)
    inspect([wine, os.path.join(root, "sim", "ljtdac-sim.exe"), "show", state], written)
    return root, True


@suite.case
def win64_zip_runs_under_wine_with_the_simulator_beside_the_program(p):
    _, ran = windows_zip_runs(p, p.win64, 64)
    assert ran, "the 64-bit build has no Wine to run under"


@suite.case
def win32_zip_runs_under_wine_as_the_win64_one_and_holds_its_exports(p):
    root, ran = windows_zip_runs(p, p.win32, 32)
    objdump = cache_value(p.win32, "CMAKE_OBJDUMP")
    checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows",
                           "check_binaries.py")
    paths = [os.path.join(root, n) for n in WINDOWS_FILES]
    result = subprocess.run([sys.executable, checker, "--objdump", objdump, "--program",
                             paths[0], "--driver", paths[1], "--inspector", paths[2]],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    if not ran:
        raise Skip("32-bit programs cannot run on this machine: layout, text and binaries "
                   "checked, no run")


@suite.case
def linux_tar_gz_runs_from_where_it_is_unpacked(p):
    top, files, root = p.tgz()
    assert files == sorted(f"{top}/{n}" for n in LINUX_PROGRAMS +
                           ["share/doc/ljtdac/README.txt"]), files
    check_text(os.path.join(root, "share/doc/ljtdac/README.txt"), p.version, crlf=False)
    state = os.path.join(p.folder(), "module.state")
    written = run_clean([os.path.join(root, "bin", "ljtdac")], state, windows=False)
    inspect([os.path.join(root, "bin", "ljtdac-sim"), "show", state], written)
    no_debug_sections("objdump", [os.path.join(root, n) for n in LINUX_PROGRAMS])


@suite.case
def deb_installs_to_usr_bin_and_depends_on_the_c_library_alone(p):
    control, files, root = p.deb()
    fields = dict(re.findall(r"^(\S+): (.*)$", control, re.M))
    want = {"Package": "ljtdac", "Version": p.version, "Architecture": "amd64"}
    assert {k: fields.get(k) for k in want} == want, fields
    # The C++ runtime is linked in, so the programs need libc6 (libc and libm) and no more.
    assert re.fullmatch(r"libc6( \(>= [0-9.]+\))?", fields.get("Depends", "")), fields
    description = re.search(r"^Description: (.+)\n((?: .+\n)+)", control, re.M)
    assert description and len(description.group(2).splitlines()) >= 3, control
    assert files == ["/usr/bin/ljtdac", "/usr/bin/ljtdac-sim",
                     "/usr/share/doc/ljtdac/README.txt"], files
    programs = [os.path.join(root, "usr", n) for n in LINUX_PROGRAMS]
    state = os.path.join(p.folder(), "module.state")
    written = run_clean([programs[0]], state, windows=False)
    inspect([programs[1], "show", state], written)
    no_debug_sections("objdump", programs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-root", required=True,
                        help="the folder holding the presets' build folders")
    parser.add_argument("--only", help="run only the cases whose names match this")
    args = parser.parse_args()

    try:
        packages = Packages(args.build_root)
    except (OSError, AssertionError) as e:
        print(f"FAIL the presets' builds: {e}")
        print(f"0 passed, {len(suite.cases)} failed")
        return 1
    try:
        return suite.run(packages, only=args.only)
    finally:
        packages.cleanup()


if __name__ == "__main__":
    sys.exit(main())
