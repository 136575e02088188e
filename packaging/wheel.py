#!/usr/bin/env python3
"""Builds the wheel ljtdac_sim for one platform, offline, with python3 -m build --no-isolation:
the package's sources (python/) and the simulated driver as the package stages it, copied into
a folder of their own with fixed modes, the project's version in ljtdac_sim/_version.py and the
platform's tag in setup.cfg. Two builds of one commit give the same bytes: every date in the
wheel is SOURCE_DATE_EPOCH's, the files go in name order (wheel sorts them), every mode is
fixed here. The library is checked against the tag first: a manylinux_2_X wheel's library asks
for no glibc newer than 2.X and needs nothing but glibc's own libraries; a Windows wheel's DLL is of
the wheel's width."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCES = ["pyproject.toml", "setup.py", "README.md", "ljtdac_sim/__init__.py",
           "ljtdac_sim/_driver.py", "ljtdac_sim/_sim.py", "ljtdac_sim/plugin.py",
           "ljtdac_sim/py.typed"]
LIBRARY_NAMES = {"win32": "labjackud.dll", "win_amd64": "labjackud.dll"}
PE_MACHINES = {"win32": 0x14C, "win_amd64": 0x8664}
# What a manylinux library may need: glibc's own libraries.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
                   "ld-linux-x86-64.so.2"}
MANYLINUX = re.compile(r"^manylinux_2_([0-9]+)_x86_64$")


def check_elf(library, platform, objdump):
    oldest = int(MANYLINUX.match(platform).group(1))
    symbols = subprocess.run([objdump, "-T", library], capture_output=True, text=True,
                             check=True).stdout
    versions = {tuple(int(n) for n in v.split(".")) for v in re.findall(r"GLIBC_([0-9.]+)", symbols)}
    newest = max(versions, default=(2, 0))
    if newest > (2, oldest):
        raise SystemExit(f"{library} asks for glibc {'.'.join(map(str, newest))}: it cannot be "
                         f"tagged {platform}")
    headers = subprocess.run([objdump, "-p", library], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"^\s*NEEDED\s+(\S+)$", headers, re.M)
    if not needed or not set(needed) <= GLIBC_LIBRARIES:
        raise SystemExit(f"{library} needs {needed}, not the C library alone")


def check_pe(library, platform):
    with open(library, "rb") as f:
        image = f.read(4096)
    offset = struct.unpack_from("<I", image, 0x3C)[0]
    machine = struct.unpack_from("<H", image, offset + 4)[0]
    if image[:2] != b"MZ" or image[offset:offset + 4] != b"PE\0\0" or \
            machine != PE_MACHINES[platform]:
        raise SystemExit(f"{library} is not a DLL for {platform} (machine {machine:#x})")


def stage(source, library, platform, version, licence, folder):
    for name in SOURCES:
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        shutil.copyfile(os.path.join(source, name), os.path.join(folder, name))
    inside = os.path.join(folder, "ljtdac_sim", LIBRARY_NAMES.get(platform, "libljtdac-sim.so.1"))
    shutil.copyfile(library, inside)
    shutil.copyfile(licence, os.path.join(folder, "LICENSE"))
    with open(os.path.join(folder, "ljtdac_sim", "_version.py"), "w", encoding="utf-8") as f:
        f.write(f'__version__ = "{version}"\n')
    with open(os.path.join(folder, "setup.cfg"), "w", encoding="utf-8") as f:
        f.write(f"[bdist_wheel]\nplat_name = {platform}\n")
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            os.chmod(path, 0o755 if path == inside else 0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True, help="the package's folder, python/")
    parser.add_argument("--library", required=True, help="the simulated driver to put inside")
    parser.add_argument("--platform", required=True, help="the platform tag")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--licence", required=True, help="the project's LICENSE")
    parser.add_argument("--out", required=True, help="the folder to put the wheel in")
    parser.add_argument("--objdump", default="objdump", help="for a Linux library's needs")
    args = parser.parse_args()

    if MANYLINUX.match(args.platform):
        check_elf(args.library, args.platform, args.objdump)
    elif args.platform in PE_MACHINES:
        check_pe(args.library, args.platform)
    else:
        raise SystemExit(f"no wheel is made for the platform {args.platform}")
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        raise SystemExit("SOURCE_DATE_EPOCH is not set: the wheel would carry today's dates")

    os.umask(0o022)  # the files that the build writes itself: the metadata
    name = f"ljtdac_sim-{args.version}-py3-none-{args.platform}.whl"
    os.makedirs(args.out, exist_ok=True)
    # Made beside where it goes, so that it lands there whole, by a rename.
    with tempfile.TemporaryDirectory(prefix=".ljtdac-wheel-", dir=args.out) as work:
        folder = os.path.join(work, "ljtdac_sim")
        stage(args.source, args.library, args.platform, args.version, args.licence, folder)
        built = os.path.join(work, "dist")
        result = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                                 "--outdir", built, folder], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL,
                                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        made = sorted(os.listdir(built)) if os.path.isdir(built) else []
        if result.returncode != 0 or made != [name]:
            sys.stdout.write(result.stdout + result.stderr)
            raise SystemExit(f"python3 -m build made {made}, not {name}")
        os.replace(os.path.join(built, name), os.path.join(args.out, name))
    print(f"wheel: {os.path.join(args.out, name)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
