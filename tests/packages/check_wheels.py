#!/usr/bin/env python3
"""The wheels ljtdac_sim beside the packages, as a user meets them: each one's name, tags,
files, version and library (the very bytes of its package's library), and twine check; the Linux
wheel installed with pip --no-index into a fresh venv, here (Debian 12) and in a Debian 11 root,
and the package's pytest suites run through its plugin there (tests/python/run_suites.py:
serially, with -n 4, and a failing test's report). The venvs take pytest and pytest-xdist from
Debian's python3-pytest and python3-pytest-xdist (--system-site-packages): nothing comes from an
index. No Windows Python runs here: the Windows wheels' files and tags are checked, not run.
Ends with one line, "N passed, M failed"."""

import argparse
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from check_packages import cache_value  # noqa: E402

PACKAGE_FILES = ["__init__.py", "_driver.py", "_sim.py", "_version.py", "plugin.py", "py.typed"]
WHEELS = {  # preset: platform, the library's name in the wheel, PE machine
    "default": ("manylinux_2_28_x86_64", "libljtdac-sim.so.1", None),
    "windows-x64": ("win_amd64", "labjackud.dll", 0x8664),
    "windows-x86": ("win32", "labjackud.dll", 0x14C),
}


def packaged_library(build, version, preset):
    """The library as the preset's own package holds it."""
    if preset == "default":
        top = f"ljtdac-{version}-Linux-x86_64"
        with tarfile.open(os.path.join(build, f"{top}.tar.gz")) as t:
            return t.extractfile(f"{top}/lib/libljtdac-sim.so.{version}").read()
    bits = 64 if preset == "windows-x64" else 32
    top = f"ljtdac-{version}-win{bits}"
    with zipfile.ZipFile(os.path.join(build, f"{top}.zip")) as z:
        return z.read(f"{top}/sim/labjackud.dll")


def check_wheel(build_root, preset):
    build = os.path.join(build_root, preset)
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
    platform, library, machine = WHEELS[preset]
    path = os.path.join(build, f"ljtdac_sim-{version}-py3-none-{platform}.whl")
    assert os.path.isfile(path), f"no wheel {path}"
    info = f"ljtdac_sim-{version}.dist-info"
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        expected = sorted([f"ljtdac_sim/{n}" for n in PACKAGE_FILES + [library]] +
                          [f"{info}/{n}" for n in ("LICENSE", "METADATA", "WHEEL",
                                                   "entry_points.txt", "top_level.txt",
                                                   "RECORD")])
        assert sorted(names) == expected, f"{path} holds {sorted(names)}"
        wheel = z.read(f"{info}/WHEEL").decode()
        assert f"Tag: py3-none-{platform}\n" in wheel and "Root-Is-Purelib: false" in wheel, wheel
        metadata = z.read(f"{info}/METADATA").decode()
        assert re.search(r"^Name: ljtdac[-_]sim$", metadata, re.M) and \
            f"\nVersion: {version}\n" in metadata, metadata[:300]
        entry = z.read(f"{info}/entry_points.txt").decode()
        assert "[pytest11]\nljtdac_sim = ljtdac_sim.plugin" in entry, entry
        assert z.read("ljtdac_sim/_version.py").decode() == f'__version__ = "{version}"\n'
        # Every file is in RECORD with its own hash and size.
        for row in csv.reader(io.StringIO(z.read(f"{info}/RECORD").decode())):
            name, digest, size = row
            if name.endswith("RECORD"):
                continue
            data = z.read(name)
            ours = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
            assert (digest, size) == (ours, str(len(data))), f"RECORD: {name}"
        inside = z.read(f"ljtdac_sim/{library}")
    assert inside == packaged_library(build, version, preset), \
        f"{library} is not the one of {preset}'s package"
    if machine is not None:
        offset = struct.unpack_from("<I", inside, 0x3C)[0]
        assert struct.unpack_from("<H", inside, offset + 4)[0] == machine, "the DLL's width"
        where = "files and tags only: no Windows Python here to run it"
    else:
        with tempfile.NamedTemporaryFile(suffix=".so") as f:
            f.write(inside)
            f.flush()
            versions = re.findall(r"GLIBC_2\.([0-9]+)", run(["objdump", "-T", f.name]))
        newest = max(int(v) for v in versions)
        assert newest <= 28, f"{library} asks for glibc 2.{newest}: not manylinux_2_28"
        where = f"its library asks for glibc 2.{newest} at most"
    twine = subprocess.run(["twine", "check", "--strict", path], capture_output=True, text=True)
    assert twine.returncode == 0, twine.stdout + twine.stderr
    return path, f"{os.path.basename(path)}: tags, files, version, library, twine check ({where})"


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            **kwargs)
    assert result.returncode == 0, f"{' '.join(command)}:\n{result.stdout}{result.stderr}"
    return result.stdout


def in_venv(wheel, version, fake_driver, enter, root, label):
    """A fresh venv in root (the machine's own, or another system's), the wheel installed with
    pip --no-index, the suites run there; enter runs a command inside root."""
    work = tempfile.mkdtemp(prefix="ljtdac-wheel-", dir=os.path.join(root, "tmp"))
    inner = "/" + os.path.relpath(work, root) if root != "/" else work
    try:
        shutil.copy(wheel, work)
        shutil.copy(fake_driver, os.path.join(work, "fake_driver.so"))
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "python"), os.path.join(work, "tests"))
        venv = f"{inner}/venv"
        start = time.monotonic()
        run(enter + ["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv])
        run(enter + [f"{venv}/bin/pip", "install", "--no-index", "--no-cache-dir", "-q",
                     f"{inner}/{os.path.basename(wheel)}"])
        installed = time.monotonic() - start
        os_name = run(enter + ["/bin/sh", "-c", ". /etc/os-release; echo $PRETTY_NAME"]).strip()
        result = subprocess.run(enter + [f"{venv}/bin/python", f"{inner}/tests/run_suites.py",
                                         "--python", f"{venv}/bin/python", "--fake-driver",
                                         f"{inner}/fake_driver.so", "--version", version,
                                         "--label", label], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=900)
        print(result.stdout + result.stderr, end="")
        assert result.returncode == 0, f"the suites failed on {os_name}"
        return (f"on {os_name}: venv and pip install --no-index {installed:.1f} s; suites "
                f"passed; {the_guide_runs(wheel, work, inner, enter)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def the_guide_runs(wheel, work, inner, enter):
    """docs/own-programs.md's Python section as a user follows it: its shell block, line by line
    (but the apt line), in a folder that holds the wheel and its test file, offline."""
    with open(os.path.join(SOURCE_DIR, "docs", "own-programs.md"), encoding="utf-8") as f:
        section = f.read().split("## Python and pytest\n", 1)[1].split("\n## ", 1)[0]
    shell = re.search(r"^```shell\n(.*?)^```", section, re.M | re.S).group(1).splitlines()
    test_file = re.search(r"^```python\n(.*?)^```", section, re.M | re.S).group(1)
    name = re.search(r"a complete test\s+file, `(test_\w+\.py)`", section).group(1)
    guide = os.path.join(work, "guide")
    os.makedirs(guide)
    shutil.copy(wheel, guide)
    with open(os.path.join(guide, name), "w", encoding="utf-8") as f:
        f.write(test_file)
    lines = [line for line in shell if line.strip() and not line.startswith("sudo apt")]
    result = subprocess.run(enter + ["/usr/bin/env", "-i", "PATH=/usr/bin:/bin", f"HOME={inner}",
                                     "PIP_NO_INDEX=1", "/bin/bash", "-e", "-c",
                                     "\n".join([f"cd {inner}/guide"] + lines)],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    last = (result.stdout.strip().splitlines() or [""])[-1]
    assert result.returncode == 0 and " passed" in last and "failed" not in last, \
        f"docs/own-programs.md's Python commands: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return f"docs/own-programs.md's {len(lines)} Python commands as shown: {last.strip('= ')}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-root", required=True, help="the presets' build folders")
    parser.add_argument("--debian11-root", help="a Debian 11 root with python3-venv, "
                        "python3-pytest and python3-pytest-xdist (scripts/install-deps.sh makes "
                        "one); without it, the Debian 11 run is not made")
    args = parser.parse_args()

    passed = failed = 0
    wheels = {}
    for preset in WHEELS:
        try:
            wheels[preset], said = check_wheel(args.build_root, preset)
            print(f"PASS {said}")
            passed += 1
        except (AssertionError, OSError, KeyError, subprocess.SubprocessError) as e:
            print(f"FAIL the {preset} wheel: {e}")
            failed += 1
    build = os.path.join(args.build_root, "default")
    fake = os.path.join(build, "tests", "libljtdac_fake_driver.so")
    roots = [("debian12.", [], "/")]
    if args.debian11_root:
        roots.append(("debian11.", ["unshare", "--mount", "--propagation", "private", "--pid",
                                    "--fork", "--mount-proc", "--net",
                                    f"--root={args.debian11_root}", "--wd=/tmp"],
                      args.debian11_root))
    else:
        print("not run: the Linux wheel on Debian 11: no Debian 11 root (--debian11-root)")
    for label, enter, root in roots:
        try:
            assert "default" in wheels, "no Linux wheel"
            assert os.path.isfile(fake), f"no {fake}: build the default preset's tests"
            print(f"PASS the Linux wheel {in_venv(wheels['default'], cache_value(build, 'CMAKE_PROJECT_VERSION'), fake, enter, root, label)}")
            passed += 1
        except (AssertionError, OSError, subprocess.SubprocessError) as e:
            print(f"FAIL the Linux wheel in a venv ({label.rstrip('.')}): {e}")
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
