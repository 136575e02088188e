#!/usr/bin/env python3
"""Builds a user's program against the zip's sdk\\ as the build has it, and runs it under Wine
beside the simulated labjackud.dll: examples/bench.c with mingw against liblabjackud.dll.a (no
stdcall fixup needed, no warning), and, where clang, lld-link and the MSVC import library are
at hand, a program linked as MSVC links it against labjackud.lib."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
from check_library import BENCH_OUTPUT  # noqa: E402


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          **kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--sdk-lib", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--wine", help="runs a Windows program here; none: built, not run")
    parser.add_argument("--bits", type=int, required=True)
    parser.add_argument("--clang")
    parser.add_argument("--lld-link")
    parser.add_argument("--llvm-dlltool")
    args = parser.parse_args()
    include = os.path.join(args.source_dir, "include")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(args.dll, tmp)
        bench = os.path.join(tmp, "bench.exe")
        built = run([args.cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", include,
                     os.path.join(args.source_dir, "examples", "bench.c"), "-L", args.sdk_lib,
                     "-llabjackud", "-o", bench])
        if built.returncode != 0 or built.stderr:
            failures.append(f"bench.c against sdk: exit {built.returncode}: {built.stderr}")
        elif args.wine:
            ran = run([args.wine, bench], cwd=tmp)
            out = ran.stdout.replace("\r\n", "\n")
            if ran.returncode != 0 or out != BENCH_OUTPUT:
                failures.append(f"bench.exe: exit {ran.returncode}:\n{out}{ran.stderr}")
            else:
                print(f"bench.c, mingw {args.bits}-bit against liblabjackud.dll.a: exit 0, "
                      "output as on Linux")
        msvc_lib = os.path.join(args.sdk_lib, "labjackud.lib")
        if args.clang and args.lld_link and args.llvm_dlltool and os.path.exists(msvc_lib):
            target = "i686-pc-windows-msvc" if args.bits == 32 else "x86_64-pc-windows-msvc"
            machine = "i386" if args.bits == 32 else "i386:x86-64"
            kernel32_def = os.path.join(tmp, "kernel32.def")
            with open(kernel32_def, "w", encoding="ascii") as f:
                f.write("LIBRARY kernel32.dll\nEXPORTS\n  " +
                        ("ExitProcess@4" if args.bits == 32 else "ExitProcess") + "\n")
            obj = os.path.join(tmp, "probe.obj")
            kernel32 = os.path.join(tmp, "kernel32.lib")
            # The zip's library, and one that imports the decorated names (made without -k, as
            # one made from a header alone would be): the DLL answers to both.
            decorated = os.path.join(tmp, "decorated.lib")

            def exe_for(lib):  # beside the DLL
                return os.path.join(tmp, os.path.basename(lib).replace(".lib", ".exe"))

            steps = [
                [args.llvm_dlltool, "-m", machine, "-k", "-d", kernel32_def, "-l", kernel32],
                [args.llvm_dlltool, "-m", machine, "-d",
                 os.path.join(args.sdk_lib, "labjackud.def"), "-l", decorated],
                [args.clang, f"--target={target}", "-ffreestanding", "-fno-stack-protector", "-O1",
                 "-Wall", "-Werror", "-I", include, "-c",
                 os.path.join(args.source_dir, "tests", "windows", "sdk", "msvc_probe.c"),
                 "-o", obj],
            ]
            for lib in (msvc_lib, decorated):
                steps.append([args.lld_link, "/entry:probe", "/subsystem:console",
                              "/nodefaultlib", obj, lib, kernel32,
                              "/out:" + exe_for(lib)])
            for step in steps:
                done = run(step)
                if done.returncode != 0:
                    failures.append(f"{' '.join(step)}: {done.stdout}{done.stderr}")
                    break
            else:
                for lib in (msvc_lib, decorated) if args.wine else ():
                    ran = run([args.wine, exe_for(lib)], cwd=tmp)
                    if ran.returncode != 0:
                        failures.append(f"linked against {lib}: exit {ran.returncode} "
                                        f"{ran.stderr[-2000:]}")
                    else:
                        print(f"a program linked as MSVC links ({args.bits}-bit) against "
                              f"{os.path.basename(lib)}: exit 0")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
