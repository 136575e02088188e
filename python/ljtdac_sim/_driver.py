"""The driver's four functions through ctypes: a Driver is a loaded library, a Device its open
device. The declarations follow ljtdac/labjackud.h."""

from __future__ import annotations

import ctypes
import os
import struct
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Generic, Optional, Tuple, TypeVar, Union

# The request constants of ljtdac/labjackud.h.
LJ_DEVICE_TYPE = 6
LJ_CONNECTION_USB = 1
IO_CONFIG_WRITE = 1000
IO_TDAC = 506
CH_TDAC_CLOCK_PIN = 5119
CH_TDAC_SERIAL_NUMBER = 5120
CH_TDAC_READ_USER_MEM = 5121
CH_TDAC_WRITE_USER_MEM = 5122
CH_TDAC_READ_CAL = 5123
CH_TDAC_SET_DACA = 5125
CH_TDAC_SET_DACB = 5126
USER_MEM_SIZE = 64
CAL_CONSTANTS = 4
ERROR_TEXT_SIZE = 256
# Codes above this end a run; 1000 and below (and negative ones) leave the device usable.
FATAL_CODE_THRESHOLD = 1000

DAC_CHANNELS = {"A": CH_TDAC_SET_DACA, "B": CH_TDAC_SET_DACB}

# As wide as a pointer on every platform: the array requests pass an address in extra, and a
# 64-bit caller that declared it 32 bits wide would hand the driver half an address.
c_extra = ctypes.c_ssize_t

PathLike = Union[str, "os.PathLike[str]"]
T = TypeVar("T")


class DriverError(Exception):
    """A request's non-zero code, with the driver's own text for it."""

    def __init__(self, code: int, text: str, request: str = "") -> None:
        self.code = code
        self.text = text
        self.request = request
        prefix = f"{request}: " if request else ""
        super().__init__(f"{prefix}error {code}: {text}")


@dataclass(frozen=True)
class Result(Generic[T]):
    """A request's code, its text (empty for 0), and its value when the code is 0."""

    code: int
    text: str
    value: Optional[T]

    def __bool__(self) -> bool:
        return self.code == 0


def bundled_library() -> Path:
    """The simulated driver that the wheel carries for this platform."""
    name = "labjackud.dll" if sys.platform == "win32" else "libljtdac-sim.so.1"
    return Path(__file__).resolve().parent / name


class Driver:
    """A driver library with the four functions: the simulator in the wheel by default, or the
    library at path (the vendor's driver at the bench, say). Every Driver of one library shares
    its one device: the library is loaded once per process."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        if path is None:
            path = bundled_library()
            if not path.is_file():
                raise OSError(f"this installation has no simulated driver for {sys.platform} "
                              f"({path} is missing): give Driver() the path of a driver library")
        self.path = os.fspath(path)
        self.lib = _load(self.path)
        _declare(self.lib, self.path)

    def __repr__(self) -> str:
        return f"Driver({self.path!r})"

    def has(self, name: str) -> bool:
        """Whether the library exports the function name."""
        try:
            getattr(self.lib, name)
        except AttributeError:
            return False
        return True

    def error_text(self, code: int) -> str:
        """The driver's text for code (ErrorToString)."""
        buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
        self.lib.ErrorToString(code, buffer)
        return buffer.value.decode("utf-8", "replace")

    def check(self, code: int, request: str) -> None:
        """Raises DriverError for a non-zero code."""
        if code != 0:
            raise DriverError(code, self.error_text(code), request)

    def open(self, device_type: int = LJ_DEVICE_TYPE, connection_type: int = LJ_CONNECTION_USB,
             address: str = "1", first_found: bool = True) -> "Device":
        """OpenLabJack; the defaults are the console program's: OpenLabJack(6, 1, "1", 1)."""
        handle = ctypes.c_int32()
        code = self.lib.OpenLabJack(device_type, connection_type, address.encode(),
                                    int(first_found), ctypes.byref(handle))
        self.check(code, "OpenLabJack")
        return Device(self, handle.value)


class Device:
    """The open device: each request raises DriverError for a non-zero code. Its results
    attribute makes the same requests, but returns the codes of 1000 and below as a Result, as
    the console program reports them and goes on; a code above 1000 still raises."""

    def __init__(self, driver: Driver, handle: int) -> None:
        self.driver = driver
        self.handle = handle
        self.results = Results(self)

    def __repr__(self) -> str:
        return f"<Device handle {self.handle} of {self.driver!r}>"

    def put(self, io_type: int, channel: int, value: float, extra: int = 0) -> int:
        """ePut as it is: its code, raising nothing."""
        return int(self.driver.lib.ePut(self.handle, io_type, channel, float(value), extra))

    def get(self, io_type: int, channel: int, value: Optional[ctypes.c_double],
            extra: int = 0) -> int:
        """eGet as it is: its code, raising nothing."""
        pointer = None if value is None else ctypes.byref(value)
        return int(self.driver.lib.eGet(self.handle, io_type, channel, pointer, extra))

    def set_clock_pin(self, pin: int) -> None:
        """Tells the driver which device pin the module's clock line is on."""
        _raise(self.results.set_clock_pin(pin), "set_clock_pin")

    def set_dac(self, output: str, volts: float) -> None:
        """Sets output "A" or "B" to volts."""
        _raise(self.results.set_dac(output, volts), f"set_dac {output}")

    def serial(self) -> int:
        """The module's serial number."""
        return _value(self.results.serial(), "serial")

    def calibration(self) -> Tuple[float, float, float, float]:
        """DACA slope, DACA offset, DACB slope, DACB offset."""
        return _value(self.results.calibration(), "calibration")

    def read_user_memory(self) -> bytes:
        """The module's 64 bytes of user memory."""
        return _value(self.results.read_user_memory(), "read_user_memory")

    def write_user_memory(self, data: bytes) -> None:
        """Writes all 64 bytes of the user memory."""
        _raise(self.results.write_user_memory(data), "write_user_memory")


class Results:
    """A device's requests, each returning a Result for codes of 1000 and below and raising
    DriverError above."""

    def __init__(self, device: Device) -> None:
        self._device = device

    def _result(self, code: int, request: str, value: Optional[T] = None) -> Result[T]:
        driver = self._device.driver
        if code == 0:
            return Result(0, "", value)
        if code > FATAL_CODE_THRESHOLD:
            raise DriverError(code, driver.error_text(code), request)
        return Result(code, driver.error_text(code), None)

    def set_clock_pin(self, pin: int) -> Result[None]:
        code = self._device.put(IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, float(pin))
        return self._result(code, "set_clock_pin")

    def set_dac(self, output: str, volts: float) -> Result[None]:
        if output not in DAC_CHANNELS:
            raise ValueError(f"output {output!r}: give \"A\" or \"B\"")
        code = self._device.put(IO_TDAC, DAC_CHANNELS[output], volts)
        return self._result(code, f"set_dac {output}")

    def serial(self) -> Result[int]:
        value = ctypes.c_double()
        code = self._device.get(IO_TDAC, CH_TDAC_SERIAL_NUMBER, value)
        return self._result(code, "serial", int(value.value))

    def calibration(self) -> Result[Tuple[float, float, float, float]]:
        cal = (ctypes.c_double * CAL_CONSTANTS)()
        code = self._device.get(IO_TDAC, CH_TDAC_READ_CAL, None, ctypes.addressof(cal))
        return self._result(code, "calibration", (cal[0], cal[1], cal[2], cal[3]))

    def read_user_memory(self) -> Result[bytes]:
        memory = (ctypes.c_uint8 * USER_MEM_SIZE)()
        code = self._device.get(IO_TDAC, CH_TDAC_READ_USER_MEM, None, ctypes.addressof(memory))
        return self._result(code, "read_user_memory", bytes(memory))

    def write_user_memory(self, data: bytes) -> Result[None]:
        data = bytes(data)
        if len(data) != USER_MEM_SIZE:
            raise ValueError(f"the user memory takes {USER_MEM_SIZE} bytes, not {len(data)}")
        memory = (ctypes.c_uint8 * USER_MEM_SIZE).from_buffer_copy(data)
        code = self._device.put(IO_TDAC, CH_TDAC_WRITE_USER_MEM, 0.0, ctypes.addressof(memory))
        return self._result(code, "write_user_memory")


def _raise(result: Result[Any], request: str) -> None:
    if result.code != 0:
        raise DriverError(result.code, result.text, request)


def _value(result: Result[T], request: str) -> T:
    _raise(result, request)
    assert result.value is not None
    return result.value


def _load(path: str) -> ctypes.CDLL:
    # The driver's functions are __stdcall, which only 32-bit Windows tells apart: there a
    # cdecl caller would corrupt its stack at every call. On Windows, ctypes loads a DLL with
    # the flagged search (the DLL's own folder for what it needs, System32), never the current
    # folder or PATH.
    if sys.platform == "win32" and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)  # type: ignore[attr-defined,no-any-return]
    return ctypes.CDLL(path)


def _declare(lib: ctypes.CDLL, path: str) -> None:
    i32 = ctypes.c_int32
    declarations: "dict[str, Tuple[list[Any], Any]]" = {
        "OpenLabJack": ([i32, i32, ctypes.c_char_p, i32, ctypes.POINTER(i32)], i32),
        "ePut": ([i32, i32, i32, ctypes.c_double, c_extra], i32),
        "eGet": ([i32, i32, i32, ctypes.POINTER(ctypes.c_double), c_extra], i32),
        "ErrorToString": ([i32, ctypes.c_char_p], None),
    }
    for name, (argtypes, restype) in declarations.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise OSError(f"{path} is no driver: it lacks the function {name}") from None
        function.argtypes = argtypes
        function.restype = restype
