"""The simulated driver's export table (sim/exports.txt), as the checks read it: the one list
of what the DLL, the SDK and the shared library export."""

import collections
import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "sim", "exports.txt")

Export = collections.namedtuple("Export", "name bytes node header pending")


def rows(path=TABLE):
    """Every row, the pending ones (declared, not yet built) among them."""
    found = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            pending = fields[0] == "pending"
            if pending:
                fields = fields[1:]
            if len(fields) != 4 or not fields[1].isdigit():
                raise ValueError(f"{path}:{number}: not a row of name, bytes, node, header: "
                                 f"{line.strip()}")
            found.append(Export(fields[0], int(fields[1]), fields[2], fields[3], pending))
    return found


def exported(path=TABLE):
    """The rows that the libraries export."""
    return [row for row in rows(path) if not row.pending]


def names(path=TABLE):
    return [row.name for row in exported(path)]


def driver_names(path=TABLE):
    """The vendor driver's own functions, which the recorder stands in for."""
    return [row.name for row in exported(path) if row.header == "labjackud.h"]


def windows_names(bits, path=TABLE):
    """What the simulated labjackud.dll exports: at x64 the plain names; at x86 each also as
    mingw-w64 (ePut@24) and MSVC (_ePut@24) decorate it."""
    plain = names(path)
    if bits == 64:
        return plain
    decorated = [f"{row.name}@{row.bytes}" for row in exported(path)]
    return plain + decorated + ["_" + name for name in decorated]


def decorated_names(path=TABLE):
    """The names of the SDK's 32-bit .def file."""
    return [f"{row.name}@{row.bytes}" for row in exported(path)]
