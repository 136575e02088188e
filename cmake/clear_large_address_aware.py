#!/usr/bin/env python3
"""Clears IMAGE_FILE_LARGE_ADDRESS_AWARE in a PE image's file header, in place, and brings the
header's checksum up to date. Windows then keeps every address of the 64-bit program below
2 GB, where an address passed in the driver's 32-bit argument stays whole. (GNU ld offers
--disable-large-address-aware for 32-bit images only.)"""

import struct
import sys

LARGE_ADDRESS_AWARE = 0x0020


def checksum(image, checksum_offset):
    """The PE checksum: the 16-bit one's-complement sum of the image with its checksum field
    taken as zero, plus the image's length."""
    data = bytearray(image)
    data[checksum_offset:checksum_offset + 4] = b"\0\0\0\0"
    if len(data) % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} IMAGE")
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    characteristics_offset = pe + 4 + 18
    checksum_offset = pe + 4 + 20 + 64  # the same place in PE32 and PE32+ optional headers
    (characteristics,) = struct.unpack_from("<H", image, characteristics_offset)
    struct.pack_into("<H", image, characteristics_offset, characteristics & ~LARGE_ADDRESS_AWARE)
    (old_sum,) = struct.unpack_from("<I", image, checksum_offset)
    if old_sum:  # a zero checksum means "not computed"; keep it so
        struct.pack_into("<I", image, checksum_offset, checksum(image, checksum_offset))
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
