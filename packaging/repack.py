#!/usr/bin/env python3
"""Writes a zip or a tar.gz of a staged folder with nothing in it that two builds of one
commit could disagree on: members in name order, each dated DATE (seconds since 1970), owned
by root in the tar, no access or change times, no extra fields, no name or date in the gzip
header. Only the permission bits of the staged files are kept."""

import argparse
import gzip
import io
import os
import tarfile
import time
import zipfile


def members(root, top):
    """(archive name, path, is_dir) for top and everything below it, in name order."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, top)):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root).replace(os.sep, "/"), path,
                          os.path.isdir(path)))
    found.append((top, os.path.join(root, top), True))
    return sorted(found)


def write_zip(out, entries, date):
    stamp = time.gmtime(max(date, 315532800))[:6]  # zip dates start in 1980
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path, is_dir in entries:
            mode = os.stat(path).st_mode & 0o777
            info = zipfile.ZipInfo(name + "/" if is_dir else name, stamp)
            info.create_system = 3  # Unix, so that the permission bits below count
            info.external_attr = ((0o40000 if is_dir else 0o100000) | mode) << 16
            if is_dir:
                info.external_attr |= 0x10
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)


def write_tar_gz(out, entries, date):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, path, is_dir in entries:
            info = t.gettarinfo(path, arcname=name)
            info.mtime = date
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = os.stat(path).st_mode & 0o777
            if is_dir:
                t.addfile(info)
            else:
                with open(path, "rb") as f:
                    t.addfile(info, f)
    with open(out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as g:
            g.write(data.getvalue())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the folder that holds TOP")
    parser.add_argument("--top", required=True, help="the package's top folder")
    parser.add_argument("--date", required=True, type=int)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    entries = members(args.root, args.top)
    if args.out.endswith(".zip"):
        write_zip(args.out, entries, args.date)
    elif args.out.endswith(".tar.gz"):
        write_tar_gz(args.out, entries, args.date)
    else:
        raise SystemExit(f"{args.out}: neither a zip nor a tar.gz")


if __name__ == "__main__":
    main()
