#!/usr/bin/env python3
"""docs/figures.md, the one file of measured figures: each section is written whole by the
script that measures it, stamped with the date and the machine, so that a refresh is a run
of that script and not an edit of prose. A section stands between two marker lines,
<!-- figures: NAME --> and <!-- /figures: NAME -->; the rest of the file is left as it is.

  figures.py sizes --build-root build   the programs' sizes, from the packages just made
  some-measure | figures.py write NAME --by WHO   any section, its body read from stdin

Imported, it gives the reader that the checks use (section) and the sizes' rows (SIZE_ROWS)."""

import argparse
import datetime
import glob
import os
import platform
import re
import sys
import tarfile
import tempfile
import zipfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FIGURES = os.path.join(SOURCE_DIR, "docs", "figures.md")

# Each program's row: which package, its path in that package, and its path in the build.
SIZE_ROWS = {
    "`ljtdac.exe` (win64)": ("win64", "bin/ljtdac.exe", "ljtdac.exe"),
    "`labjackud.dll` (win64, simulated)": ("win64", "sim/labjackud.dll", "sim/labjackud.dll"),
    "`labjackud.dll` (win64, recording)": ("win64", "rec/labjackud.dll", "rec/labjackud.dll"),
    "`ljtdac` (.deb)": ("deb", "usr/bin/ljtdac", "ljtdac"),
    "`ljtdac` (tar.gz)": ("linux", "bin/ljtdac", "static/ljtdac"),
}


def machine():
    """One line that tells the machine apart from another: CPU, cores, memory, system."""
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            found = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M)
        cpu = found.group(1).strip() if found else cpu
        with open("/proc/meminfo", encoding="utf-8") as f:
            kib = int(re.search(r"^MemTotal:\s*(\d+)", f.read(), re.M).group(1))
        memory = f", {kib / 1024 ** 2:.0f} GB"
    except OSError:
        memory = ""
    system = platform.freedesktop_os_release().get("PRETTY_NAME", "") \
        if hasattr(platform, "freedesktop_os_release") else ""
    return (f"{os.cpu_count()} cores of {cpu}{memory}, {system}, "
            f"Linux {platform.release()}").replace(", ,", ",")


def markers(name):
    return f"<!-- figures: {name} -->", f"<!-- /figures: {name} -->"


def section(name, path=FIGURES):
    """The body of a section as last written, without its markers."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = markers(name)
    found = re.search(re.escape(begin) + r"\n(.*?)" + re.escape(end), text, re.S)
    assert found, f"{path}: no section {name!r}"
    return found.group(1)


def write(name, body, by, path=FIGURES):
    """Replaces a section's body, stamped with who wrote it, when and where."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = markers(name)
    stamp = (f"Written by `{by}` on {datetime.date.today().isoformat()}, "
             f"on {machine()}, load average {os.getloadavg()[0]:.1f}.\n\n")
    new = f"{begin}\n{stamp}{body.rstrip()}\n{end}"
    pattern = re.escape(begin) + r"\n.*?" + re.escape(end)
    if not re.search(pattern, text, re.S):
        sys.exit(f"{path}: no section {name!r} to write; add its two marker lines first")
    text = re.sub(pattern, lambda _: new, text, flags=re.S)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def human(size):
    return f"{size / 1000 ** 2:.2f} MB" if size >= 1000 ** 2 else f"{size / 1000:.0f} KB"


def size_table(build_root):
    """The sizes' rows from the packages that scripts/test-packages.sh has just made."""
    def one(pattern):
        found = glob.glob(os.path.join(build_root, pattern))
        assert len(found) == 1, f"{pattern}: found {found}"
        return found[0]

    lines = ["| program | in the package | built (`RelWithDebInfo`) |", "|---|---|---|"]
    with tempfile.TemporaryDirectory() as work:
        with zipfile.ZipFile(one("windows-x64/ljtdac-*-win64.zip")) as z:
            z.extractall(os.path.join(work, "win64"))
        with tarfile.open(one("default/ljtdac-*-Linux-x86_64.tar.gz")) as t:
            t.extractall(os.path.join(work, "linux"))
        deb = os.path.join(work, "deb")
        os.makedirs(deb)
        if os.system(f"dpkg-deb -x '{one('default/ljtdac_*_amd64.deb')}' '{deb}'") != 0:
            sys.exit("dpkg-deb -x failed")
        builds = {"win64": "windows-x64", "linux": "default", "deb": "default"}
        for label, (where, packaged, built) in SIZE_ROWS.items():
            top = os.path.join(work, where)
            # The zip and the tar.gz hold one top folder, named after the package.
            inner = [os.path.join(top, d) for d in os.listdir(top)] if where != "deb" else [top]
            path = os.path.join(inner[0], packaged)
            lines.append(f"| {label} | {human(os.path.getsize(path))} | "
                         f"{human(os.path.getsize(os.path.join(build_root, builds[where], built)))} |")
    lines += ["", "| package | size |", "|---|---|"]
    for pattern in ("windows-x86/ljtdac-*-win32.zip", "windows-x64/ljtdac-*-win64.zip",
                    "default/ljtdac_*_amd64.deb", "default/ljtdac-*-Linux-x86_64.tar.gz"):
        path = one(pattern)
        lines.append(f"| `{os.path.basename(path)}` | {human(os.path.getsize(path))} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    sizes = sub.add_parser("sizes")
    sizes.add_argument("--build-root", required=True)
    any_section = sub.add_parser("write")
    any_section.add_argument("name")
    any_section.add_argument("--by", required=True, help="the command that measured it")
    any_section.add_argument("--figures", default=FIGURES, help="another file than docs/figures.md")
    args = parser.parse_args()
    if args.command == "sizes":
        write("sizes", "KB and MB are 1,000 and 1,000,000 bytes.\n\n" +
              size_table(os.path.abspath(args.build_root)),
              "scripts/test-packages.sh --figures")
    else:
        write(args.name, sys.stdin.read(), args.by, path=args.figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
