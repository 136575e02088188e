#!/usr/bin/env python3
"""Tests the packages as a user meets them: each unpacked into a fresh folder, its layout and
text checked, the clean run made from it (each Windows program under Wine, with the simulated
driver copied beside it, where this machine runs that width; the tar.gz's static programs also
in a root that holds nothing but the package), no program left with debug sections, and every
Windows file's version resource giving the project's version."""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_lib import Program, Skip, Suite, check_equal, clean_output, console_text, written_bytes
from version_resource import version_info
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from clear_large_address_aware import checksum as pe_checksum
import man_pages
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import figures

WINDOWS_FILES = ["bin/ljtdac.exe", "sim/labjackud.dll", "sim/ljtdac-sim.exe", "rec/labjackud.dll"]
LINUX_PROGRAMS = ["bin/ljtdac", "bin/ljtdac-sim"]
MAN_PAGES = ["share/man/man1/ljtdac.1.gz", "share/man/man1/ljtdac-sim.1.gz"]
# What a user's own program builds against: in each zip, and in the tar.gz and the -dev .deb.
HEADERS = ["include/ljtdac/labjackud.h", "include/ljtdac/sim.h"]
SDK_FILES = [f"sdk/{h}" for h in HEADERS] + ["sdk/lib/labjackud.def", "sdk/lib/labjackud.lib",
                                             "sdk/lib/liblabjackud.dll.a", "sdk/libljtdac-sim.3.txt"]
WINDOWS_EXAMPLES = ["examples/bench.c", "examples/bench.py", "examples/test_bench.py",
                    "examples/bench.trace"]
EXAMPLES = WINDOWS_EXAMPLES + ["examples/CMakeLists.txt", "examples/station.c",
                               "examples/test_station.py"]
# The guides, in docs/ of the tar.gz and the zips, and in the .debs' doc folders.
GUIDES = ["docs/own-programs.md", "docs/simulator.md"]
LIBRARY_PAGE = "share/man/man3/libljtdac-sim.3.gz"
LIBRARY = ["lib/libljtdac-sim.so.1.2.0"]  # the version's own name; the links are not files
SIM_BUILD_FILES = ["lib/pkgconfig/ljtdac-sim.pc", "lib/cmake/ljtdac-sim/ljtdac-sim-config.cmake",
                   "lib/cmake/ljtdac-sim/ljtdac-sim-config-version.cmake"]
MULTIARCH = "x86_64-linux-gnu"
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SIM_DEBS = ["libljtdac-sim1_{v}_amd64.deb", "libljtdac-sim-dev_{v}_amd64.deb"]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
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

    def deb(self, name="ljtdac_{v}_amd64.deb", dest=None):
        path = self.path(self.default, name)
        control = subprocess.run(["dpkg-deb", "-f", path], check=True, capture_output=True,
                                 text=True).stdout
        listing = subprocess.run(["dpkg-deb", "-c", path], check=True, capture_output=True,
                                 text=True).stdout
        files = sorted(line.split()[-1].lstrip(".") for line in listing.splitlines()
                       if line.startswith("-"))
        dest = dest or self.folder()
        subprocess.run(["dpkg-deb", "-x", path, dest], check=True)
        return control, files, dest

    def cleanup(self):
        shutil.rmtree(self._tmp, ignore_errors=True)


def run_clean(command, state, windows, cwd=None):
    """The clean case, stdin closed: whole stdout compared byte for byte, status 0."""
    result = subprocess.run(command, cwd=cwd or os.path.dirname(state), env=Program.env(state=state),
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


def check_licence(path, crlf):
    with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
        licence = f.read()
    with open(path, "rb") as f:
        packaged = f.read()
    assert packaged == (licence.replace(b"\n", b"\r\n") if crlf else licence), \
        f"{path} is not LICENSE"
    assert b"MIT License" in licence and b"2026 the ljtdac developers" in licence


def no_link_date(path):
    """A reproducible image: no link date, and a checksum that is right for the image."""
    with open(path, "rb") as f:
        image = f.read()
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    (date,) = struct.unpack_from("<I", image, pe + 8)
    checksum_offset = pe + 4 + 20 + 64
    (stored,) = struct.unpack_from("<I", image, checksum_offset)
    assert date == 0, f"{path} carries a link date ({date})"
    assert stored == pe_checksum(image, checksum_offset), f"{path}: wrong checksum {stored:#x}"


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
    assert files == sorted(f"{top}/{n}" for n in WINDOWS_FILES + SDK_FILES + WINDOWS_EXAMPLES +
                           GUIDES + ["README.txt", "LICENSE.txt"]), files
    text = os.path.join(root, "README.txt")
    check_text(text, version, crlf=True)
    check_licence(os.path.join(root, "LICENSE.txt"), crlf=True)
    for name in WINDOWS_FILES:
        no_link_date(os.path.join(root, name))
    with open(text, encoding="utf-8") as f:
        words = " ".join(f.read().split())
    # Each zip names itself, lists every code of the binding, and asks for the key a console
    # actually takes.
    for wanted in (f"ljtdac for Windows, {bits}-bit", f"This is ljtdac-{version}-win{bits}.zip",
                   "1102", "Enter"):
        assert wanted in words, f"{text} does not say {wanted!r}"
    assert "a key" not in words, f"{text} still asks for a key"


def readme_block(language):
    """The lines of the README's one code block in that language."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(rf"^```{language}\n(.*?)^```", f.read(), re.M | re.S)
    assert len(blocks) == 1, f"README.md has {len(blocks)} {language} blocks"
    return [line.strip() for line in blocks[0].splitlines() if line.strip()]


def windows_zip_runs(p, build, bits):
    """Unpacked, the README's start without hardware run as shown (sim\\labjackud.dll copied
    beside bin\\ljtdac.exe, the clean run compared byte for byte, the copy deleted), then show;
    when this machine can run the build's programs."""
    top, files, root = p.zip(build, bits)
    windows_layout(top, files, root, p.version, bits)
    objdump = cache_value(build, "CMAKE_OBJDUMP")
    no_debug_sections(objdump, [os.path.join(root, n) for n in WINDOWS_FILES])
    check_version_resources(root, p.version)
    wine = os.path.join(build, "wine-run.sh")
    if not os.path.exists(wine):
        return root, False  # the build found no Wine that runs here
    state = os.path.join(p.folder(), "module.state")
    # The build's own server, as its tests have it: under qemu, a program that had to start one
    # would take seconds more.
    server = os.path.join(build, "wine-server.sh")
    subprocess.run([server, "start"], stdin=subprocess.DEVNULL, check=True, timeout=600)
    try:
        # The README's start without hardware, each line run by cmd in the unpacked folder as
        # shown: the simulator copied beside the program, the clean run, the copy deleted.
        lines = readme_block("bat")
        assert lines and any(line == "bin\\ljtdac.exe" for line in lines), lines
        written = None
        for line in lines:
            command = [wine, "cmd", "/c", line]
            if line == "bin\\ljtdac.exe":
                written = run_clean(command, state, windows=True, cwd=root)
            else:
                result = subprocess.run(command, cwd=root, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=300)
                assert result.returncode == 0, f"README: {line}: status {result.returncode}"
        assert not os.path.exists(os.path.join(root, "bin", "labjackud.dll")), \
            "the README's last line leaves the simulator beside the program"
        inspect([wine, os.path.join(root, "sim", "ljtdac-sim.exe"), "show", state], written)
    finally:
        subprocess.run([server, "stop"], stdin=subprocess.DEVNULL, timeout=60)
    return root, True


@suite.case
def win64_zip_runs_under_wine_with_the_simulator_beside_the_program(p):
    _, ran = windows_zip_runs(p, p.win64, 64)
    assert ran, "the 64-bit build has no Wine to run under"


@suite.case
def win32_zip_runs_under_wine_as_the_win64_one_and_holds_its_exports(p):
    # Under the build's 32-bit loader: qemu-i386 stands in where the kernel refuses i386 programs.
    root, ran = windows_zip_runs(p, p.win32, 32)
    objdump = cache_value(p.win32, "CMAKE_OBJDUMP")
    checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows",
                           "check_binaries.py")
    paths = [os.path.join(root, n) for n in WINDOWS_FILES]
    # The simulated DLL exports the whole export table, each name under both decorated ones.
    result = subprocess.run([sys.executable, checker, "--objdump", objdump, "--program",
                             paths[0], "--driver", paths[1], "--inspector", paths[2],
                             "--simulator"], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    if not ran:
        why = "the build has no 32-bit Wine loader"
        reason = os.path.join(p.win32, "wine-unavailable.txt")
        if os.path.exists(reason):
            with open(reason, encoding="utf-8") as f:
                why = f.read().strip()
        raise Skip(f"layout, text and binaries checked, no run: {why}")


@suite.case
def linux_tar_gz_runs_from_where_it_is_unpacked(p):
    top, files, root = p.tgz()
    # The text and the licence at the top, where someone who has just unpacked it looks.
    assert files == sorted(f"{top}/{n}" for n in LINUX_PROGRAMS + MAN_PAGES + HEADERS + LIBRARY +
                           SIM_BUILD_FILES + EXAMPLES + GUIDES + [LIBRARY_PAGE] +
                           ["README.txt", "LICENSE.txt"]), files
    check_text(os.path.join(root, "README.txt"), p.version, crlf=False)
    check_licence(os.path.join(root, "LICENSE.txt"), crlf=False)
    state = os.path.join(p.folder(), "module.state")
    written = run_clean([os.path.join(root, "bin", "ljtdac")], state, windows=False)
    inspect([os.path.join(root, "bin", "ljtdac-sim"), "show", state], written)
    no_debug_sections("objdump", [os.path.join(root, n) for n in LINUX_PROGRAMS])


def static_pie(path):
    """A position-independent program that the kernel starts by itself: no loader named, no
    shared library needed."""
    headers = subprocess.run(["readelf", "-hldW", path], check=True, capture_output=True,
                             text=True).stdout
    assert re.search(r"^\s*Type:\s+DYN ", headers, re.M), f"{path} is not position-independent"
    assert "INTERP" not in headers, f"{path} names a loader"
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", headers)
    assert not needed, f"{path} needs {needed}"


def in_empty_root(root):
    """A command prefix that runs a program with ROOT as its whole file system and no network:
    unshare, in a user namespace of its own when not run as root."""
    user = ["--user", "--map-root-user"] if os.geteuid() != 0 else []
    return ["unshare", *user, "--net", f"--root={root}", "--wd=/"]


@suite.case
def linux_tar_gz_runs_in_a_root_that_holds_nothing_else(p):
    # No loader, no C library, no /dev or /proc: the unpacked package and the state file alone.
    top, files, root = p.tgz()
    for name in LINUX_PROGRAMS:
        static_pie(os.path.join(root, name))
    assert sorted(os.listdir(root)) == ["LICENSE.txt", "README.txt", "bin", "docs", "examples",
                                        "include", "lib", "share"], os.listdir(root)
    enter = in_empty_root(root)
    written = run_clean(enter + ["/bin/ljtdac"], "/module.state", windows=False, cwd=root)
    assert os.path.isfile(os.path.join(root, "module.state")), "no state file in the root"
    inspect(enter + ["/bin/ljtdac-sim", "show", "/module.state"], written)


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
    assert files == sorted(["/usr/bin/ljtdac", "/usr/bin/ljtdac-sim",
                            "/usr/share/doc/ljtdac/README.txt", "/usr/share/doc/ljtdac/changelog.gz",
                            "/usr/share/doc/ljtdac/copyright", "/usr/share/doc/ljtdac/simulator.md",
                            "/usr/share/doc/ljtdac/examples/bench.trace"] +
                           [f"/usr/{n}" for n in MAN_PAGES]), files
    assert re.fullmatch(r".+ <[^@<>\s]+@[^@<>\s]+>", fields.get("Maintainer", "")), fields
    programs = [os.path.join(root, "usr", n) for n in LINUX_PROGRAMS]
    for program in programs:  # Debian's way: the system's loader and C library
        headers = subprocess.run(["readelf", "-lW", program], check=True, capture_output=True,
                                 text=True).stdout
        assert "Requesting program interpreter: /lib64/ld-linux-x86-64.so.2" in headers, program
    state = os.path.join(p.folder(), "module.state")
    written = run_clean([programs[0]], state, windows=False)
    inspect([programs[1], "show", state], written)
    no_debug_sections("objdump", programs)


@suite.case
def deb_is_lintian_clean_with_its_copyright_changelog_and_pages(p):
    control, files, root = p.deb()
    for name in ["ljtdac_{v}_amd64.deb"] + SIM_DEBS:
        path = p.path(p.default, name)
        result = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0", path],
                                capture_output=True, text=True)
        print(f"lintian {os.path.basename(path)}: status {result.returncode}")
        print(result.stdout, end="")
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        assert not tags and result.returncode == 0, f"lintian: {tags or result.stderr}"
    doc = os.path.join(root, "usr/share/doc/ljtdac")
    with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    assert copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), \
        copyright_text
    assert "\nLicense: Expat\n" in copyright_text, copyright_text
    man_pages.gzip_header_clean(os.path.join(doc, "changelog.gz"))
    with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
        first = f.readline()
    assert first == f"ljtdac ({p.version}) unstable; urgency=medium\n", first
    for page in MAN_PAGES:
        man_pages.gzip_header_clean(os.path.join(root, "usr", page))


@suite.case
def manual_pages_render_cleanly_and_say_what_help_and_readme_say(p):
    top, files, root = p.tgz()
    for page in MAN_PAGES:
        man_pages.gzip_header_clean(os.path.join(root, page))
    program, inspector = (os.path.join(root, n) for n in LINUX_PROGRAMS)
    ljtdac_page = man_pages.render(os.path.join(root, MAN_PAGES[0]))
    sim_page = man_pages.render(os.path.join(root, MAN_PAGES[1]))

    for page, tool in ((ljtdac_page, program), (sim_page, inspector)):
        help_text = subprocess.run([tool, "--help"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, check=True).stdout
        man_pages.check_against_help(page, help_text)

    # The codes stand on the page and in ljtdac-sim --help alone, checked above; the
    # README's statuses are the one other copy.
    for page, doc, heading, keys, section in (
            (ljtdac_page, "README.md", r"\n## Exit status", r"\d", "EXIT STATUS"),):
        with open(os.path.join(SOURCE_DIR, doc), encoding="utf-8") as f:
            readme = f.read()
        on_page = man_pages.page_entries(man_pages.sections(page)[section])
        table = man_pages.readme_table(readme, heading, keys)
        assert set(on_page) == set(table), \
            f"{section}: the README lists {sorted(table)}, the page {sorted(on_page)}"
        for key, text in table.items():
            assert man_pages.says(on_page[key], text, exact=section == "ERROR CODES"), \
                f"{section} {key}: the README says {text!r}, the page {on_page[key]!r}"


SIZE_UNITS = {"KB": 1000, "MB": 1000 ** 2}
SIZE_TOLERANCE = 0.03


@suite.case
def program_sizes_in_the_figures_are_those_of_the_packages_and_the_builds(p):
    # The sizes stand in docs/figures.md, written by scripts/test-packages.sh --figures. The
    # committed file is checked against the packages and builds just made: a change of the
    # programs that moves one by more than a few percent fails here until the file is
    # written again.
    table = re.search(r"\|[^\n]*\n\|[-|]+\n((?:\|[^\n]*\n)+)", figures.section("sizes")).group(1)
    cells = {c[0]: c[1:] for c in ([x.strip() for x in line.strip("|").split("|")]
                                   for line in table.splitlines())}
    rows = figures.SIZE_ROWS
    assert set(cells) == set(rows), f"rows {sorted(cells)}, checked {sorted(rows)}"
    roots = {"win64": p.zip(p.win64, 64)[2], "linux": p.tgz()[2], "deb": p.deb()[2]}
    builds = {"win64": p.win64, "linux": p.default, "deb": p.default}
    wrong = []
    for label, (where, packaged, built) in rows.items():
        for given, path in zip(cells[label], (os.path.join(roots[where], packaged),
                                              os.path.join(builds[where], built))):
            number, unit = re.fullmatch(r"([\d.]+) (KB|MB)", given).groups()
            stated, actual = float(number) * SIZE_UNITS[unit], os.path.getsize(path)
            if abs(stated - actual) > SIZE_TOLERANCE * actual:
                wrong.append(f"{label}: {given}, but {path} has {actual:,} bytes")
    assert not wrong, ("docs/figures.md, sizes (scripts/test-packages.sh --figures writes "
                       "them again):\n" + "\n".join(wrong))


@suite.case
def sha256sums_lie_beside_the_packages(p):
    for build, names in ((p.default, ["ljtdac_{v}_amd64.deb", "ljtdac-{v}-Linux-x86_64.tar.gz"] +
                          SIM_DEBS),
                         (p.win64, ["ljtdac-{v}-win64.zip"]), (p.win32, ["ljtdac-{v}-win32.zip"])):
        for name in names:
            p.path(build, name)
        with open(os.path.join(build, "SHA256SUMS"), encoding="utf-8") as f:
            listed = sorted(line.split("  ", 1)[1] for line in f.read().splitlines())
        assert listed == sorted(n.format(v=p.version) for n in names), listed
        subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=build, check=True)


BENCH_OUTPUT_FILE = os.path.join(SOURCE_DIR, "tests", "library")
sys.path.insert(0, BENCH_OUTPUT_FILE)
from check_library import BENCH_OUTPUT  # noqa: E402


def run_bench(command, env=None, cwd=None, windows=False):
    """A user's program made from the examples: exit 0 and the whole expected output."""
    env = dict({k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")},
               **(env or {}))
    result = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=300)
    out = result.stdout.replace("\r\n", "\n") if windows else result.stdout
    assert result.returncode == 0 and out == BENCH_OUTPUT, \
        f"{command[0]}: exit {result.returncode}\n{out}{result.stderr}"


def build(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            **kwargs)
    assert result.returncode == 0, f"{' '.join(command)}:\n{result.stdout}{result.stderr}"


def c_and_python_examples_run(root, examples, libdir, tmp):
    """bench.c through pkg-config and through CMake, bench.py and test_bench.py with Debian's
    python3; station.c as a shared object and as a program, through pkg-config, and
    test_station.py against both; the examples' CMake project, its tests run by ctest: all
    against the unpacked files alone."""
    pc = subprocess.run(["pkg-config", "--cflags", "--libs", "ljtdac-sim"], capture_output=True,
                        text=True, env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig")),
                        check=True).stdout.split()
    bench = os.path.join(tmp, "bench-pc")
    build(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", os.path.join(examples, "bench.c"),
           *pc, "-o", bench])
    run_bench([bench], env={"LD_LIBRARY_PATH": libdir})
    cmake_build = os.path.join(tmp, "cmake-build")
    build(["cmake", "-S", examples, "-B", cmake_build, f"-DCMAKE_PREFIX_PATH={root}",
           "-DPython3_EXECUTABLE=/usr/bin/python3"])
    build(["cmake", "--build", cmake_build])
    run_bench([os.path.join(cmake_build, "bench")])  # CMake's run path finds the library
    library = {"LJTDAC_SIM_LIBRARY": os.path.join(libdir, "libljtdac-sim.so.1")}
    run_bench(["/usr/bin/python3", os.path.join(examples, "bench.py")], env=library)
    work = os.path.join(tmp, "pytest")
    shutil.copytree(examples, work)
    build(["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_bench.py"],
          cwd=work, env=dict(os.environ, **library))
    # station.c as its header says, then test_station.py finding both in the current folder.
    station = os.path.join(examples, "station.c")
    build(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", station, *pc,
           "-o", os.path.join(work, "libstation.so")])
    build(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-DSTATION_MAIN", station, *pc,
           "-o", os.path.join(work, "station")])
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
    result = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-p", "no:cacheprovider",
                             "test_station.py"], cwd=work, capture_output=True, text=True,
                            env=dict(env, LD_LIBRARY_PATH=libdir, **library),
                            stdin=subprocess.DEVNULL, timeout=300)
    assert result.returncode == 0 and re.search(r"^=+ 5 passed in ", result.stdout, re.M), \
        f"test_station.py: exit {result.returncode}\n{result.stdout}{result.stderr}"
    # The CMake project's own tests: bench, station and test_station, none missing.
    result = subprocess.run(["ctest", "--output-on-failure", "--no-tests=error"], cwd=cmake_build,
                            capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL,
                            timeout=300)
    assert result.returncode == 0 and \
        "100% tests passed, 0 tests failed out of 3" in result.stdout, \
        f"ctest: exit {result.returncode}\n{result.stdout}{result.stderr}"
    print(f"{root}: bench.c by pkg-config and by CMake, bench.py, test_bench.py, station.c as a "
          "shared object and a program, test_station.py, ctest of the CMake project: all ran")


@suite.case
def debs_split_the_library_as_debian_does_and_the_examples_build_from_them(p):
    control, files, root = p.deb(SIM_DEBS[0])
    fields = dict(re.findall(r"^(\S+): (.*)$", control, re.M))
    assert fields.get("Package") == "libljtdac-sim1" and fields.get("Section") == "libs", fields
    assert re.fullmatch(r"libc6( \(>= [0-9.]+\))?", fields.get("Depends", "")), fields
    assert files == sorted([f"/usr/lib/{MULTIARCH}/libljtdac-sim.so.1.2.0",
                            "/usr/share/doc/libljtdac-sim1/changelog.gz",
                            "/usr/share/doc/libljtdac-sim1/copyright"]), files
    control, files, _ = p.deb(SIM_DEBS[1], dest=root)
    fields = dict(re.findall(r"^(\S+): (.*)$", control, re.M))
    assert fields.get("Depends") == f"libljtdac-sim1 (= {p.version})", fields
    doc = "/usr/share/doc/libljtdac-sim-dev"
    assert files == sorted([f"/usr/{h}" for h in HEADERS] +
                           [f"/usr/lib/{MULTIARCH}/{f[4:]}" for f in SIM_BUILD_FILES] +
                           [f"{doc}/{e}" for e in EXAMPLES] +
                           [f"{doc}/{os.path.basename(g)}" for g in GUIDES] +
                           [f"/usr/{LIBRARY_PAGE}", f"{doc}/changelog.gz", f"{doc}/copyright"]), files
    link = os.path.join(root, "usr", "lib", MULTIARCH, "libljtdac-sim.so")
    assert os.readlink(link) == "libljtdac-sim.so.1", os.readlink(link)
    libdir = os.path.join(root, "usr", "lib", MULTIARCH)
    c_and_python_examples_run(os.path.join(root, "usr"), os.path.join(root, doc[1:], "examples"),
                              libdir, p.folder())


@suite.case
def tar_gz_holds_the_library_and_the_examples_build_from_it(p):
    _, _, root = p.tgz()
    c_and_python_examples_run(root, os.path.join(root, "examples"), os.path.join(root, "lib"),
                              p.folder())


@suite.case
def every_command_of_the_own_programs_guide_runs_as_shown(p):
    # Each sh block of docs/own-programs.md, run by bash against the unpacked packages, its
    # lines one after another as a user types them: the .debs' files where apt puts them, but
    # under the unpacked folder (a /usr/... path of a line is taken there, and pkg-config and
    # the dynamic loader are told of their library folder); the tar.gz at $SIM; a zip's line in
    # that zip's folder. Each block in a folder that holds the examples.
    with open(os.path.join(SOURCE_DIR, "docs", "own-programs.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = [[line for line in block.splitlines() if line.strip()]
              for block in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S)]
    _, _, debs = p.deb(SIM_DEBS[0])
    p.deb(SIM_DEBS[1], dest=debs)
    p.deb(dest=debs)  # ljtdac-sim, for the trace's replay
    _, _, tgz = p.tgz()
    zips = {"win32": p.zip(p.win32, 32)[2], "win64": p.zip(p.win64, 64)[2]}
    libdir = os.path.join(debs, "usr", "lib", MULTIARCH)
    ran = 0
    for block in blocks:
        env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
        # Debian's python3, which python3-pytest serves, before any other on PATH.
        env["PATH"] = "/usr/bin:" + env.get("PATH", "")
        scripts = []  # (folder, the lines that run there)
        widths = [re.search(r"#\s*(win32|win64) zip", line) for line in block]
        if all(widths):
            for line, width in zip(block, widths):
                folder = zips[width.group(1)]
                shutil.copy(os.path.join(folder, "examples", "bench.c"), folder)
                scripts.append((folder, [line]))
        else:
            folder = p.folder()
            for example in EXAMPLES:
                shutil.copy(os.path.join(tgz, example), folder)
            lines = [line for line in block if not line.startswith("sudo apt")]
            if any("$SIM" in line for line in lines):
                env["SIM"] = tgz
                env["PATH"] = os.path.join(tgz, "bin") + ":" + env["PATH"]
            else:
                env["PATH"] = os.path.join(debs, "usr", "bin") + ":" + env["PATH"]
                lines = [re.sub(r"(?<![\w.])/usr/", debs + "/usr/", line) for line in lines]
                env["PKG_CONFIG_PATH"] = os.path.join(libdir, "pkgconfig")
                env["LD_LIBRARY_PATH"] = libdir
            scripts.append((folder, lines))
        for folder, lines in scripts:
            result = subprocess.run(["bash", "-e", "-c", "\n".join(lines)], cwd=folder, env=env,
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=300)
            assert result.returncode == 0, \
                f"{lines}: exit {result.returncode}\n{result.stdout}{result.stderr}"
            if lines[-1].endswith("./bench"):
                assert result.stdout.endswith(BENCH_OUTPUT), f"{lines}:\n{result.stdout}"
            ran += len(lines)
    assert ran >= 6, blocks
    print(f"docs/own-programs.md: {ran} command lines ran as shown")


def zip_sdk_builds_bench(p, build_dir, bits):
    """bench.c with mingw against the unpacked zip's sdk\, run under Wine beside sim\'s DLL."""
    _, _, root = p.zip(build_dir, bits)
    # The build's mingw-w64 C compiler, named by its triple, as its objdump is.
    cc = cache_value(build_dir, "CMAKE_OBJDUMP").replace("objdump", "gcc")
    exe = os.path.join(root, "sim", "bench.exe")
    build([cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(root, "sdk", "include"),
           os.path.join(root, "examples", "bench.c"), "-L", os.path.join(root, "sdk", "lib"),
           "-llabjackud", "-o", exe])
    wine = os.path.join(build_dir, "wine-run.sh")
    if not os.path.exists(wine):
        raise Skip("built against sdk\\, not run: the build has no Wine")
    server = os.path.join(build_dir, "wine-server.sh")
    subprocess.run([server, "start"], stdin=subprocess.DEVNULL, check=True, timeout=600)
    try:
        run_bench([wine, exe], cwd=os.path.dirname(exe), windows=True)
    finally:
        subprocess.run([server, "stop"], stdin=subprocess.DEVNULL, timeout=60)
    print(f"win{bits}.zip: bench.c built against sdk\\ with mingw, ran under Wine")


@suite.case
def win64_zip_sdk_builds_a_users_program_that_runs_under_wine(p):
    zip_sdk_builds_bench(p, p.win64, 64)


@suite.case
def win32_zip_sdk_builds_a_users_program_that_runs_under_wine(p):
    zip_sdk_builds_bench(p, p.win32, 32)


def source_bytes(name, crlf=False):
    with open(os.path.join(SOURCE_DIR, name), "rb") as f:
        data = f.read()
    return data.replace(b"\n", b"\r\n") if crlf else data


def packaged_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def named_paths(text, windows):
    """The paths in the package that a README.txt names: those under the package's own
    folders, and the .deb's under /usr."""
    if windows:
        found = re.findall(r"(?<![\w\\])((?:bin|sim|rec|sdk|docs|examples)\\[\w.\\-]*[\w])", text)
        return {f.replace("\\", "/") for f in found}
    found = re.findall(r"(?<![\w/])((?:bin|docs|examples|include|lib|share)/[\w./-]*)", text)
    found += re.findall(r"(/usr/[\w./-]*)", text)
    return {f.rstrip(".") for f in found}


@suite.case
def guides_and_the_library_page_stand_in_every_package_where_readme_txt_says(p):
    # The guides as in the source (with Windows line ends in the zips), and every file or
    # folder that a package's README.txt names found in that package.
    _, _, tgz = p.tgz()
    _, _, debs = p.deb()
    for deb in SIM_DEBS:
        p.deb(deb, dest=debs)
    for guide in GUIDES:
        name = os.path.basename(guide)
        assert packaged_bytes(os.path.join(tgz, guide)) == source_bytes(guide), f"tar.gz {guide}"
        assert packaged_bytes(os.path.join(debs, "usr/share/doc/libljtdac-sim-dev", name)) == \
            source_bytes(guide), f"libljtdac-sim-dev: {name}"
    assert packaged_bytes(os.path.join(debs, "usr/share/doc/ljtdac/simulator.md")) == \
        source_bytes("docs/simulator.md"), "ljtdac: simulator.md"
    man_pages.gzip_header_clean(os.path.join(tgz, LIBRARY_PAGE))
    man_pages.gzip_header_clean(os.path.join(debs, "usr", LIBRARY_PAGE))
    with open(os.path.join(tgz, "README.txt"), encoding="utf-8") as f:
        text = f.read()
    named = named_paths(text, windows=False)
    assert {"docs/", "share/man/man3/libljtdac-sim.3.gz", "examples/bench.trace",
            "/usr/share/doc/libljtdac-sim-dev/", "/usr/share/doc/ljtdac/"} <= named, named
    for path in sorted(named):
        where = debs + path if path.startswith("/usr/") else os.path.join(tgz, path)
        assert os.path.exists(where), f"README.txt names {path}, which the package lacks"
    for build_dir, bits in ((p.win64, 64), (p.win32, 32)):
        _, _, root = p.zip(build_dir, bits)
        for guide in GUIDES:
            assert packaged_bytes(os.path.join(root, guide)) == source_bytes(guide, crlf=True), \
                f"win{bits}: {guide}"
        page = packaged_bytes(os.path.join(root, "sdk", "libljtdac-sim.3.txt"))
        assert b"\n" not in page.replace(b"\r\n", b""), f"win{bits}: the page has bare LF ends"
        assert page.isascii() and b"\x08" not in page and b"\x1b" not in page, \
            f"win{bits}: the page text holds overstrikes, escapes or bytes outside ASCII"
        missing = set(exported_functions()) - set(subsections(page.decode()))
        assert not missing, f"win{bits}: the page text has no section for {sorted(missing)}"
        with open(os.path.join(root, "README.txt"), encoding="utf-8") as f:
            named = named_paths(f.read(), windows=True)
        assert {"docs/own-programs.md", "docs/simulator.md", "sdk/libljtdac-sim.3.txt",
                "examples/bench.trace"} <= named, named
        # What the user copies there, and what the recorder writes.
        for path in sorted(named - {"bin/labjackud.dll", "bin/ljtdac-DATE-TIME.trace"}):
            assert os.path.exists(os.path.join(root, path)), \
                f"win{bits} README.txt names {path}, which the zip lacks"


def subsections(text):
    """A rendered page's subsections: each name in a heading ("ePut, eGet"), and its text."""
    found = {}
    parts = re.split(r"^   (\S[^\r\n]*)\r?$", text, flags=re.M)
    for heading, body in zip(parts[1::2], parts[2::2]):
        body = re.split(r"^\S", body, maxsplit=1, flags=re.M)[0]  # up to the next section
        for name in re.findall(r"\w+", heading):
            found[name] = body
    return found


def exported_functions():
    """The functions that the public headers declare."""
    names = []
    for header in HEADERS:
        with open(os.path.join(SOURCE_DIR, header), encoding="utf-8") as f:
            names += re.findall(r"\bLJ_STDCALL (\w+)\(", f.read())
    assert len(names) >= 9, names
    return names


def header_text(name):
    with open(os.path.join(SOURCE_DIR, "include", "ljtdac", name), encoding="utf-8") as f:
        return f.read()


@suite.case
def the_library_page_renders_cleanly_and_documents_every_function_field_and_code(p):
    _, _, root = p.tgz()
    page = os.path.join(root, LIBRARY_PAGE)
    text = man_pages.render(page)
    # Lintian reads it at 80 columns: no warning there either.
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    narrow = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    assert narrow.returncode == 0 and not narrow.stderr, narrow.stderr
    parts = man_pages.sections(text)
    # Each function has a subsection of its own, with its parameters and its codes.
    bodies = subsections(text)
    missing = [f for f in exported_functions() if f not in bodies]
    assert not missing, f"no subsection for {missing}: {sorted(bodies)}"
    for function in exported_functions():
        if function not in ("LjtdacSimRequestCount", "ErrorToString"):
            assert re.search(r"Returns\s+0", bodies[function]), f"{function}: its codes are not given"
    # Every field of every struct that sim.h declares.
    sim_h = header_text("sim.h")
    for struct, body in re.findall(r"typedef struct (\w+) \{(.*?)\}", sim_h, re.S):
        fields = re.findall(r"(\w+)(?:\[\d+\])?\s*[,;]", re.sub(r"/\*.*?\*/", "", body, flags=re.S))
        absent = [f for f in fields if not re.search(rf"\b{f}\b", text)]
        assert not absent, f"{struct}: the page lacks {absent}"
    # The library's codes, each with a paragraph; the Windows program's are not its own.
    codes = {int(c) for name, c in re.findall(r"\b(SIM_\w+) = (\d+)", header_text("labjackud.h"))}
    entries = man_pages.page_entries(parts["RESULT CODES"])
    assert {int(k) for k in entries} == codes, f"codes {sorted(codes)}, the page {sorted(entries)}"
    # Every variable the library reads, and the sections that the page promises.
    for variable in set(re.findall(r"\bLJTDAC_SIM_[A-Z]+\b", sim_h)) - {"LJTDAC_SIM_H",
                                                                       "LJTDAC_SIM_VERSION"}:
        if variable != "LJTDAC_SIM_JOURNAL_SIZE":
            assert re.search(rf"^       {variable}$", parts["ENVIRONMENT"], re.M), variable
    for heading in ("THREADS", "WHAT IT NEVER DOES", "WHICH TO USE FOR WHAT"):
        assert parts.get(heading, "").strip(), f"the page has no {heading}"


def readme_recording_lines():
    """The README's capture and replay block: (command line, the exit status its comment gives)."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for block in re.findall(r"^```sh\n(.*?)^```", readme, re.M | re.S):
        if "capture" in block:
            lines = []
            for line in block.splitlines():
                command, _, comment = line.partition("  # ")
                status = re.search(r"\bexit status (\d+)", comment)
                lines.append((command.strip(), int(status.group(1)) if status else 0))
            return lines
    raise AssertionError("the README has no capture block")


def run_recording_lines(folder, programs, env, wine=None):
    """The README's capture and replay lines in folder, a package's programs standing for the
    names: VAR=VALUE words before a command go into its environment."""
    import shlex
    ran = []
    for line, status in readme_recording_lines():
        words = shlex.split(line)
        stdin = subprocess.DEVNULL
        if words[-2:] == ["<", "/dev/null"] or words[-1] == "</dev/null":
            words = words[:-2] if words[-1] == "/dev/null" else words[:-1]
        line_env = dict(env)
        while "=" in words[0]:
            key, _, value = words.pop(0).partition("=")
            line_env[key] = value
        command = [*([wine] if wine else []), programs[words[0]], *words[1:]]
        result = subprocess.run(command, cwd=folder, env=line_env, stdin=stdin,
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == status, \
            f"{line}: exit {result.returncode}, the README says {status}\n{result.stdout}{result.stderr}"
        ran.append(line)
    assert len(ran) == 3 and os.path.isfile(os.path.join(folder, "bench.state")), ran
    return ran


@suite.case
def the_readmes_capture_and_replay_run_from_every_package_with_its_recorded_run(p):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_")}
    _, _, tgz = p.tgz()
    run_recording_lines(tgz, {"ljtdac": os.path.join(tgz, "bin", "ljtdac"),
                              "ljtdac-sim": os.path.join(tgz, "bin", "ljtdac-sim")}, env)
    # The .deb: its programs, and its recorded run where the manual page names it.
    _, _, deb = p.deb()
    work = p.folder()
    os.symlink(os.path.join(deb, "usr/share/doc/ljtdac/examples"), os.path.join(work, "examples"))
    run_recording_lines(work, {"ljtdac": os.path.join(deb, "usr/bin/ljtdac"),
                               "ljtdac-sim": os.path.join(deb, "usr/bin/ljtdac-sim")}, env)
    ran = ["tar.gz", ".deb"]
    # Each zip under Wine, in its unpacked folder: the simulator beside bin\ljtdac.exe.
    for build_dir, bits in ((p.win64, 64), (p.win32, 32)):
        wine = os.path.join(build_dir, "wine-run.sh")
        if not os.path.exists(wine):
            continue
        _, _, root = p.zip(build_dir, bits)
        shutil.copy(os.path.join(root, "sim", "labjackud.dll"), os.path.join(root, "bin"))
        server = os.path.join(build_dir, "wine-server.sh")
        subprocess.run([server, "start"], stdin=subprocess.DEVNULL, check=True, timeout=600)
        try:
            run_recording_lines(root, {"ljtdac": "bin\\ljtdac.exe",
                                       "ljtdac-sim": "sim\\ljtdac-sim.exe"}, env, wine=wine)
        finally:
            subprocess.run([server, "stop"], stdin=subprocess.DEVNULL, timeout=60)
        ran.append(f"win{bits}.zip")
    print(f"the README's capture, run and replay of examples/bench.trace: {', '.join(ran)}")
    if len(ran) < 4:
        raise Skip(f"ran from {', '.join(ran)} only: a Windows build has no Wine")


@suite.case
def the_tar_gz_ci_recipe_of_the_guide_builds_the_examples_and_runs_their_tests(p):
    # The guide's tar.gz recipe, step by step as a runner takes it ($GITHUB_ENV read between
    # steps), in a project folder holding the examples and the downloaded tar.gz.
    with open(os.path.join(SOURCE_DIR, "docs", "own-programs.md"), encoding="utf-8") as f:
        guide = f.read()
    recipe = [b for b in re.findall(r"^```yaml\n(.*?)^```", guide, re.M | re.S) if "tar xzf" in b]
    assert len(recipe) == 1, recipe
    steps = re.findall(r"^- run: (.*)$", recipe[0], re.M)
    _, _, tgz = p.tgz()
    project = p.folder()
    for name in os.listdir(os.path.join(tgz, "examples")):
        shutil.copy(os.path.join(tgz, "examples", name), project)
    shutil.copy(p.path(p.default, "ljtdac-{v}-Linux-x86_64.tar.gz"), project)
    github_env = os.path.join(p.folder(), "github-env")
    open(github_env, "w").close()
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
    # Debian's python3, which has pytest, first on PATH, as on a runner with python3-pytest.
    env.update(PATH="/usr/bin:" + env.get("PATH", ""), GITHUB_ENV=github_env)
    for step in steps:
        with open(github_env, encoding="utf-8") as f:
            env.update(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        result = subprocess.run(["bash", "-e", "-c", step], cwd=project, env=env,
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=600)
        assert result.returncode == 0, f"{step}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    assert "ctest" in steps[-1] and \
        "100% tests passed, 0 tests failed out of 3" in result.stdout, result.stdout
    print(f"the guide's tar.gz recipe: {len(steps)} steps, ctest ran bench, station, test_station")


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
