#!/usr/bin/env python3
"""A user's own bench script against the simulated driver, through ctypes: the same steps as
bench.c. The library is found beside the script, on the library path, or at LJTDAC_SIM_LIBRARY.
The wheel ljtdac_sim does all of this for you (pip install, then import ljtdac_sim, or its pytest
fixture ljtdac_sim): see docs/own-programs.md.

    python3 bench.py
"""

import ctypes
import os
import struct
import sys

LJ_DEVICE_TYPE, LJ_CONNECTION_USB = 6, 1
IO_CONFIG_WRITE, IO_TDAC = 1000, 506
CH_TDAC_CLOCK_PIN, CH_TDAC_SERIAL_NUMBER = 5119, 5120
CH_TDAC_READ_USER_MEM, CH_TDAC_WRITE_USER_MEM, CH_TDAC_READ_CAL = 5121, 5122, 5123
CH_TDAC_SET_DACA, CH_TDAC_SET_DACB = 5125, 5126
USER_MEM_SIZE, CAL_CONSTANTS, ERROR_TEXT_SIZE = 64, 4, 256


class DriverError(Exception):
    pass


def load(path=None):
    """The driver with its four functions and the reset declared: __stdcall (WinDLL) on 32-bit
    Windows, where a cdecl caller would corrupt its stack; extra pointer-wide everywhere."""
    if path is None:
        path = os.environ.get("LJTDAC_SIM_LIBRARY")
    if sys.platform == "win32":
        loader = ctypes.WinDLL if struct.calcsize("P") == 4 else ctypes.CDLL
        lib = loader(path or "labjackud.dll")
    else:
        lib = ctypes.CDLL(path or "libljtdac-sim.so.1")
    i32, ptr = ctypes.c_int32, ctypes.c_ssize_t  # c_ssize_t: as wide as a pointer
    lib.OpenLabJack.argtypes = [i32, i32, ctypes.c_char_p, i32, ctypes.POINTER(i32)]
    lib.ePut.argtypes = [i32, i32, i32, ctypes.c_double, ptr]
    lib.eGet.argtypes = [i32, i32, i32, ctypes.POINTER(ctypes.c_double), ptr]
    lib.ErrorToString.argtypes = [i32, ctypes.c_char_p]
    lib.ErrorToString.restype = None
    lib.LjtdacSimReset.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    for name in ("OpenLabJack", "ePut", "eGet", "LjtdacSimReset"):
        getattr(lib, name).restype = i32
    return lib


def text(lib, code):
    buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
    lib.ErrorToString(code, buffer)
    return buffer.value.decode("utf-8", "replace")


def check(lib, what, code):
    if code != 0:
        raise DriverError(f"{what}: error {code}: {text(lib, code)}")


def reset(lib, state=None, faults=None):
    """A fresh simulated device: the module in the state file (None or "": in memory), the
    faults (None or "": none)."""
    check(lib, "reset", lib.LjtdacSimReset(os.fsencode(state) if state else None,
                                           faults.encode() if faults else None))


def open_device(lib):
    handle = ctypes.c_int32()
    check(lib, "open", lib.OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, b"1", 1,
                                       ctypes.byref(handle)))
    check(lib, "clock pin", lib.ePut(handle, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0))
    return handle.value


def run(lib, out=print):
    handle = open_device(lib)
    check(lib, "set DACA", lib.ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 1.25, 0))
    check(lib, "set DACB", lib.ePut(handle, IO_TDAC, CH_TDAC_SET_DACB, -2.5, 0))
    out("DACA 1.25 V, DACB -2.5 V")
    cal = (ctypes.c_double * CAL_CONSTANTS)()
    check(lib, "calibration", lib.eGet(handle, IO_TDAC, CH_TDAC_READ_CAL, None,
                                       ctypes.addressof(cal)))
    out("calibration " + " ".join(f"{c:.4f}" for c in cal))
    serial = ctypes.c_double()
    check(lib, "serial number", lib.eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER,
                                         ctypes.byref(serial), 0))
    out(f"serial number {serial.value:.0f}")
    written = (ctypes.c_uint8 * USER_MEM_SIZE)(*((i * 7 + 3) & 0xFF for i in range(USER_MEM_SIZE)))
    read = (ctypes.c_uint8 * USER_MEM_SIZE)()
    check(lib, "user memory", lib.ePut(handle, IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0,
                                       ctypes.addressof(written)))
    check(lib, "user memory", lib.eGet(handle, IO_TDAC, CH_TDAC_READ_USER_MEM, None,
                                       ctypes.addressof(read)))
    if bytes(read) != bytes(written):
        raise DriverError("user memory: read back differs")
    out(f"user memory: {USER_MEM_SIZE} bytes read back as written")

    reset(lib, None, "serial#1=40")
    old = lib.ePut(handle, IO_TDAC, CH_TDAC_SET_DACA, 0.0, 0)
    out(f"old handle after the reset: {old}")
    handle = open_device(lib)
    code = lib.eGet(handle, IO_TDAC, CH_TDAC_SERIAL_NUMBER, ctypes.byref(serial), 0)
    if code == 0:
        raise DriverError("injected fault: not returned")
    out(f"injected fault: serial number request returned {code} ({text(lib, code)})")
    out("bench done")


def main():
    try:
        run(load(sys.argv[1] if len(sys.argv) > 1 else None))
    except DriverError as error:
        print(error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
