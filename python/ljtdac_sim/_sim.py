"""The simulator's own control (ljtdac/sim.h): the reset, the look inside and the journal."""

from __future__ import annotations

import ctypes
import math
import os
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

from ._driver import (CH_TDAC_CLOCK_PIN, CH_TDAC_READ_CAL, CH_TDAC_READ_USER_MEM,
                      CH_TDAC_SERIAL_NUMBER, CH_TDAC_SET_DACA, CH_TDAC_SET_DACB,
                      CH_TDAC_WRITE_USER_MEM, IO_CONFIG_WRITE, IO_TDAC, Driver, PathLike)

SIM_NOT_OPEN = 1007
SIM_NOT_IN_JOURNAL = 1008
JOURNAL_SIZE = 65536  # LJTDAC_SIM_JOURNAL_SIZE: the journal holds the last ones


class LjtdacSimSettings(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("statePath", ctypes.c_char_p),
                ("faults", ctypes.c_char_p), ("tracePath", ctypes.c_char_p),
                ("durable", ctypes.c_int32)]


class LjtdacSimModule(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("open", ctypes.c_int32),
                ("dacCode", ctypes.c_uint16 * 2), ("dacVolts", ctypes.c_double * 2),
                ("calibration", ctypes.c_double * 4), ("serial", ctypes.c_uint32),
                ("modulePin", ctypes.c_int32), ("configuredPin", ctypes.c_int32),
                ("userMem", ctypes.c_uint8 * 64), ("requests", ctypes.c_uint64),
                ("journalFirst", ctypes.c_uint64)]


class LjtdacSimRequest(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("function", ctypes.c_int32),
                ("ioType", ctypes.c_int32), ("channel", ctypes.c_int32),
                ("valueIn", ctypes.c_double), ("valueOut", ctypes.c_double),
                ("code", ctypes.c_int32), ("injected", ctypes.c_int32),
                ("before", ctypes.c_uint8 * 64), ("after", ctypes.c_uint8 * 64),
                ("handle", ctypes.c_int32), ("arrayBytes", ctypes.c_int32),
                ("delayMs", ctypes.c_uint32)]


FUNCTIONS = {1: "OpenLabJack", 2: "ePut", 3: "eGet", 4: "ErrorToString"}
IO_TYPES = {IO_CONFIG_WRITE: "IO_CONFIG_WRITE", IO_TDAC: "IO_TDAC"}
CHANNELS = {CH_TDAC_CLOCK_PIN: "CLOCK_PIN", CH_TDAC_SERIAL_NUMBER: "SERIAL_NUMBER",
            CH_TDAC_READ_USER_MEM: "READ_USER_MEM", CH_TDAC_WRITE_USER_MEM: "WRITE_USER_MEM",
            CH_TDAC_READ_CAL: "READ_CAL", CH_TDAC_SET_DACA: "SET_DACA",
            CH_TDAC_SET_DACB: "SET_DACB"}


def _volts(value: float) -> Optional[float]:
    return None if math.isnan(value) else value


@dataclass(frozen=True)
class Module:
    """The module as the open device holds it. dac_volts: the volts last asked for since the
    reset, None if none; journal_first: the oldest request that the journal still holds."""

    open: bool
    dac_code: Tuple[int, int]
    dac_volts: Tuple[Optional[float], Optional[float]]
    calibration: Tuple[float, float, float, float]
    serial: int
    module_pin: int
    configured_pin: int
    user_mem: bytes
    requests: int
    journal_first: int

    def __str__(self) -> str:
        def asked(volts: Optional[float]) -> str:
            return "nothing asked" if volts is None else f"{volts:g} V asked"

        told = "not told" if self.configured_pin < 0 else f"told pin {self.configured_pin}"
        memory = self.user_mem.hex(" ")
        return "\n".join([
            f"DACA code {self.dac_code[0]} ({asked(self.dac_volts[0])}), "
            f"DACB code {self.dac_code[1]} ({asked(self.dac_volts[1])})",
            "calibration " + " ".join(f"{c:g}" for c in self.calibration),
            f"serial {self.serial}; clock line on pin {self.module_pin}, the driver {told}",
            f"user memory {memory[:95]}", f"            {memory[96:]}",
            f"requests served since the reset: {self.requests}"])


@dataclass(frozen=True)
class Request:
    """One request as the simulator served it. value_in and value_out: the value before and
    after (None for an eGet without a value pointer; OpenLabJack's value_out is the handle).
    before and after: an array request's array before and after it (the user memory's 64
    bytes, the calibration's first 32), else empty. The package's own ErrorToString calls, for
    a DriverError's or a Result's text, are requests too."""

    index: int
    function: str
    io_type: int
    channel: int
    value_in: Optional[float]
    value_out: Optional[float]
    code: int
    injected: bool
    before: bytes
    after: bytes
    handle: int
    delay_ms: int

    def __str__(self) -> str:
        opened = ""
        if self.function == "OpenLabJack":
            call = f"OpenLabJack({self.io_type}, {self.channel})"
            if self.code == 0 and self.value_out is not None:
                opened = f", handle {self.value_out:.10g}"
        elif self.function == "ErrorToString":
            call = f"ErrorToString({self.code})"
        else:
            io = IO_TYPES.get(self.io_type, str(self.io_type))
            channel = CHANNELS.get(self.channel, str(self.channel))
            put = self.function == "ePut" and self.value_in is not None
            value = f", {self.value_in:.10g}" if put else ""
            call = f"{self.function}({self.handle}, {io}, {channel}{value})"
            if self.function == "eGet" and self.code == 0 and self.value_out is not None:
                call += f" = {self.value_out:.10g}"
        if self.function != "ErrorToString":
            call += f" -> {self.code}{opened}"
        if self.injected:
            call += " (injected)"
        if self.delay_ms:
            call += f" (held {self.delay_ms} ms)"
        return f"#{self.index} {call}"


class NotASimulator(Exception):
    """The simulator's control asked of a library that is not the simulator, or is an older
    one without the function asked for."""


def _text(value: Optional[PathLike]) -> Optional[bytes]:
    # None and "" both mean: none.
    if value is None:
        return None
    encoded = os.fsencode(value)
    return encoded or None


class Simulator:
    """The simulated driver's own control. Every Simulator of one library controls its one
    device; state is the state file of the last reset (None: the module in memory)."""

    def __init__(self, driver: Driver) -> None:
        if not driver.has("LjtdacSimReset"):
            raise NotASimulator(f"{driver.path} is not the simulated driver (it lacks "
                                "LjtdacSimReset): ljtdac_sim.Driver() loads the simulator")
        self.driver = driver
        self.state: Optional[str] = None
        lib = driver.lib
        lib.LjtdacSimReset.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.LjtdacSimReset.restype = ctypes.c_int32
        declarations = {
            "LjtdacSimResetWith": ([ctypes.POINTER(LjtdacSimSettings)], ctypes.c_int32),
            "LjtdacSimGetModule": ([ctypes.POINTER(LjtdacSimModule)], ctypes.c_int32),
            "LjtdacSimRequestCount": ([], ctypes.c_uint64),
            "LjtdacSimGetRequest": ([ctypes.c_uint64, ctypes.POINTER(LjtdacSimRequest)],
                                    ctypes.c_int32),
        }
        for name, (argtypes, restype) in declarations.items():
            if driver.has(name):
                function = getattr(lib, name)
                function.argtypes = argtypes
                function.restype = restype

    def __repr__(self) -> str:
        return f"Simulator({self.driver!r})"

    @property
    def version(self) -> int:
        """1: the reset alone; 2: the settings reset, the look inside and the journal."""
        return 2 if self.driver.has("LjtdacSimGetModule") else 1

    def _function(self, name: str) -> Any:
        if not self.driver.has(name):
            raise NotASimulator(f"{self.driver.path} is a simulator older than version 2: it "
                                f"lacks {name}")
        return getattr(self.driver.lib, name)

    def reset(self, state: Optional[PathLike] = None, faults: Optional[str] = None, *,
              trace: Optional[PathLike] = None, durable: Optional[bool] = None) -> None:
        """Ends the device as the end of the process would; the next open takes the module in
        state (None or "": in memory, from the factory) and the faults. trace and durable, as
        LJTDAC_SIM_TRACE and LJTDAC_SIM_DURABLE: given, they need a simulator of version 2;
        not given, no trace is written and saves are durable."""
        faults_text = faults.encode() if faults else None
        if trace is None and durable is None:
            code = self.driver.lib.LjtdacSimReset(_text(state), faults_text)
        else:
            settings = LjtdacSimSettings(ctypes.sizeof(LjtdacSimSettings), _text(state),
                                         faults_text, _text(trace),
                                         0 if durable is False else 1)
            code = self._function("LjtdacSimResetWith")(ctypes.byref(settings))
        self.driver.check(code, "reset")
        self.state = os.fspath(state) if state else None

    def module(self) -> Module:
        """The open device's module; DriverError (1007) when no device is open."""
        raw = LjtdacSimModule(size=ctypes.sizeof(LjtdacSimModule))
        self.driver.check(self._function("LjtdacSimGetModule")(ctypes.byref(raw)), "module")
        return Module(open=bool(raw.open), dac_code=(raw.dacCode[0], raw.dacCode[1]),
                      dac_volts=(_volts(raw.dacVolts[0]), _volts(raw.dacVolts[1])),
                      calibration=(raw.calibration[0], raw.calibration[1], raw.calibration[2],
                                   raw.calibration[3]),
                      serial=raw.serial, module_pin=raw.modulePin,
                      configured_pin=raw.configuredPin, user_mem=bytes(raw.userMem),
                      requests=raw.requests, journal_first=raw.journalFirst)

    def _journal_first(self) -> int:
        # Filled with no device open too (SIM_NOT_OPEN), as the journal outlives the device.
        raw = LjtdacSimModule(size=ctypes.sizeof(LjtdacSimModule))
        code = self._function("LjtdacSimGetModule")(ctypes.byref(raw))
        if code != SIM_NOT_OPEN:
            self.driver.check(code, "journal")
        return int(raw.journalFirst)

    def request_count(self) -> int:
        """The requests served since the reset, those that fell out of the journal included."""
        return int(self._function("LjtdacSimRequestCount")())

    def journal(self, last: Optional[int] = None) -> List[Request]:
        """The requests served since the reset, in order (only the last ones, if given): at
        most the journal's 65,536; the first one's index says how many fell out before it."""
        first = self._journal_first()
        count = self.request_count()
        if last is not None:
            first = max(first, count - last)
        get = self._function("LjtdacSimGetRequest")
        requests = []
        for index in range(first, count):
            raw = LjtdacSimRequest(size=ctypes.sizeof(LjtdacSimRequest))
            code = get(index, ctypes.byref(raw))
            if code == SIM_NOT_IN_JOURNAL:
                continue  # fell out while another thread went on
            self.driver.check(code, "journal")
            requests.append(_request(index, raw))
        return requests


def _request(index: int, raw: LjtdacSimRequest) -> Request:
    moved = max(0, min(raw.arrayBytes, 64))
    return Request(index=index, function=FUNCTIONS.get(raw.function, str(raw.function)),
                   io_type=raw.ioType, channel=raw.channel, value_in=_volts(raw.valueIn),
                   value_out=_volts(raw.valueOut), code=raw.code, injected=bool(raw.injected),
                   before=bytes(raw.before[:moved]), after=bytes(raw.after[:moved]),
                   handle=raw.handle, delay_ms=raw.delayMs)
