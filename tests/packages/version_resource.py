"""Reads a Windows file's version resource as Windows does: the PE resource tree down to
RT_VERSION, then the VS_VERSIONINFO blocks (fixed file info and the string table)."""

import struct

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(count)]
    return resource_rva, resource_size, sections


def _file_offset(sections, rva):
    for vsize, va, raw_size, raw_ptr in sections:
        if va <= rva < va + max(vsize, raw_size):
            return raw_ptr + rva - va
    raise ValueError(f"RVA {rva:#x} is in no section")


def _first_entry(data, base, offset, want_id=None):
    """The offset (from the resource root) that the directory's matching entry points to."""
    named, ids = struct.unpack_from("<HH", data, base + offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
        if want_id is None or (not name & 0x80000000 and name == want_id):
            return target
    raise ValueError("no version resource")


def _version_data(data):
    resource_rva, resource_size, sections = _sections(data)
    if not resource_size:
        raise ValueError("no resources")
    base = _file_offset(sections, resource_rva)
    entry = _first_entry(data, base, 0, RT_VERSION)
    for _ in range(2):  # name, then language
        if not entry & 0x80000000:
            raise ValueError("malformed resource tree")
        entry = _first_entry(data, base, entry & 0x7FFFFFFF)
    rva, size = struct.unpack_from("<II", data, base + entry)
    start = _file_offset(sections, rva)
    return data[start:start + size]


def _align(offset):
    return (offset + 3) & ~3


def _block(buf, offset):
    """One VS_VERSIONINFO-style block: (key, value, children), and where it ends."""
    length, value_length, is_text = struct.unpack_from("<HHH", buf, offset)
    end = offset + length
    key_end = offset + 6
    while buf[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = buf[offset + 6:key_end].decode("utf-16-le")
    at = _align(key_end + 2)
    size = value_length * 2 if is_text else value_length
    value = buf[at:at + size]
    if is_text:
        value = value.decode("utf-16-le").rstrip("\0")
    at = _align(at + size)
    children = []
    while at < end:
        child, child_end = _block(buf, at)
        children.append(child)
        at = _align(child_end)
    return (key, value, children), end


def version_info(path):
    """((file version), (product version)) as four numbers each, and the strings by key."""
    with open(path, "rb") as f:
        data = f.read()
    (key, fixed, children), _ = _block(_version_data(data), 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 24:
        raise ValueError(f"{path}: malformed version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_SIGNATURE:
        raise ValueError(f"{path}: no fixed file info")

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, entries in tables:
                strings.update((k, v) for k, v, _ in entries)
    return (four(file_ms, file_ls), four(product_ms, product_ls)), strings
