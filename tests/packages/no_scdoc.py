#!/usr/bin/env python3
"""A machine without scdoc: configuring warns about nothing, the programs' build still goes
through, and making the packages fails, naming the package to install, rather than making a
.deb and a tar.gz without their manual pages."""

import argparse
import glob
import os
import subprocess
import sys
import tempfile


def run(cmd):
    result = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ljtdac-no-scdoc-") as build:
        # A set value is never searched again, and OFF is false: scdoc as if not installed.
        status, out = run([args.cmake, "-S", args.source_dir, "-B", build,
                           "-DLJTDAC_SCDOC=OFF", "-DLJTDAC_TESTS=OFF"])
        assert status == 0, f"configure failed:\n{out}"
        assert "Warning" not in out and "scdoc" in out, f"configure:\n{out}"
        # What the default build makes besides the programs, pages included, still builds.
        status, out = run([args.cmake, "--build", build, "--target", "ljtdac_docs"])
        assert status == 0, f"the build failed without scdoc:\n{out}"
        for generator in ("TGZ", "DEB"):
            status, out = run([args.cpack, "-G", generator, "--config",
                               os.path.join(build, "CPackConfig.cmake"), "-B", build])
            assert status != 0, f"{generator}: a package was made without scdoc:\n{out}"
            assert "install the package scdoc" in " ".join(out.split()), out
        made = glob.glob(os.path.join(build, "*.deb")) + glob.glob(os.path.join(build, "*.tar.gz"))
        assert not made, f"packages left behind: {made}"
    print("PASS no scdoc: configure quiet, the build goes through, the packages fail")
    return 0


if __name__ == "__main__":
    sys.exit(main())
