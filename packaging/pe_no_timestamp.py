#!/usr/bin/env python3
"""Clears the link date in PE images, in place, and makes their checksum over the image as
it then is. The link leaves none (--no-insert-timestamp), but strip writes one back."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
from clear_large_address_aware import checksum  # noqa: E402


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            image = bytearray(f.read())
        (pe,) = struct.unpack_from("<I", image, 0x3C)
        if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE image")
        struct.pack_into("<I", image, pe + 8, 0)  # the file header's TimeDateStamp
        checksum_offset = pe + 4 + 20 + 64
        struct.pack_into("<I", image, checksum_offset, checksum(image, checksum_offset))
        with open(path, "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
