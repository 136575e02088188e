#!/usr/bin/env python3
"""The layers of the source tree: every folder includes only its own headers and those of the
folders below it, each by its folder ("platform/console.h"), and every source file is compiled
into one target, listed once in the build files."""

import argparse
import os
import re
import sys

# Each folder of the product, and the folders below it that it may include from. The order of
# the table is the order of the layers, from the bottom up.
BELOW = {
    "include": [],
    "common": [],
    "platform": ["common", "include"],
    "module": ["common", "platform", "include"],
    "trace": ["common", "platform", "include"],
    "sim": ["module", "trace", "common", "platform", "include"],
    "driver": ["common", "platform", "include"],
    "app": ["driver", "common", "platform", "include"],
    "rec": ["trace", "driver", "common", "platform", "include"],
    "ljtdac-sim": ["sim", "trace", "module", "common", "platform", "include"],
}
# How an include names a folder: the boundary header stands in include/ljtdac/.
NAMED = {"ljtdac": "include"}
# main.cpp is compiled a second time, with main renamed, so that the unit tests can drive the
# run's stages; that is a test's build, not a second user of a shared piece.
COMPILED_TWICE = {"app/main.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    for folder in BELOW:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".c")):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def include_problems(root):
    problems = []
    for path in sources(root):
        folder = path.split("/")[0]
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            if "/" not in name:
                beside = os.path.join(os.path.dirname(path), name)
                if os.path.exists(os.path.join(root, beside)):
                    continue
                problems.append(f"{path}: \"{name}\" is not beside it: name its folder")
                continue
            top = name.split("/")[0]
            layer = NAMED.get(top, top)
            target = os.path.join(root, "include", name) if layer == "include" else \
                os.path.join(root, name)
            if not os.path.exists(target):
                problems.append(f"{path}: \"{name}\" does not exist")
            elif layer != folder and layer not in BELOW.get(folder, []):
                problems.append(f"{path}: \"{name}\": {folder}/ may not include from {layer}/, "
                                f"which is not below it")
    return problems


def compile_problems(root):
    """Every product source file in exactly one target of the build files."""
    counts = {}
    for dirpath, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        for name in names:
            if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                continue
            build_file = os.path.join(dirpath, name)
            # A file that a CMakeLists.txt includes names sources from that one's folder:
            # cmake/ is included from the top.
            folder = os.path.relpath(dirpath, root)
            base = "." if folder == "cmake" else folder
            with open(build_file, encoding="utf-8") as f:
                text = re.sub(r"#.*", "", f.read())
            # A source that the build reads as text (the usage text, for the packages' own
            # texts) is not compiled there.
            text = re.sub(r"\bfile\((?:STRINGS|READ)\b[^)]*\)", "", text)
            for word in re.findall(r"[\w${}./-]+\.(?:cpp|c)\b", text):
                # One mention for each platform's file where the platform is chosen.
                for platform in ("posix", "windows") if "${LJTDAC_PLATFORM}" in word else ("",):
                    path = word.replace("${LJTDAC_PLATFORM}", platform)
                    if path.startswith("${CMAKE_SOURCE_DIR}/"):
                        path = path[len("${CMAKE_SOURCE_DIR}/"):]
                    else:
                        path = os.path.normpath(os.path.join(base, path)).replace(os.sep, "/")
                    counts[path] = counts.get(path, 0) + 1
    problems = []
    for path in sources(root):
        if not path.endswith((".cpp", ".c")):
            continue
        n = counts.get(path, 0)
        allowed = 2 if path in COMPILED_TWICE else 1
        if n == 0:
            problems.append(f"{path}: in no target of the build files")
        elif n > allowed:
            problems.append(f"{path}: named {n} times in the build files: compile it once, "
                            f"into a library that the targets link")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    root = parser.parse_args().source_dir
    problems = include_problems(root) + compile_problems(root)
    for problem in problems:
        print(problem)
    checked = sum(1 for _ in sources(root))
    print(f"layers: {checked} files checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
