"""pytest cases for a C program of your own, station.c, against the simulated driver, two ways:

- built as a shared object (libstation.so) and loaded after the simulator's library, so that
  both share one device: a case calls station_run() in this process, then looks inside the
  module (LjtdacSimGetModule) and at the requests it made (the journal);
- built as a program (station) and run as a process with a state file of its own: the case
  then opens that file through the library and looks inside the module the run left.

The simulator's library: LJTDAC_SIM_LIBRARY, or libljtdac-sim.so.1 on the loader's path. The
station: STATION_LIBRARY and STATION_PROGRAM, or libstation.so and station in the current
folder (station.c says how to build them).

    python3 -m pytest test_station.py
"""

import ctypes
import os
import subprocess

import pytest

# DACA's code for 2.5 V with the factory calibration: round(2.5 * 3269.4 + 32804.6).
DACA_CODE_2V5 = 40978
OPEN, EPUT, EGET = 1, 2, 3


class Module(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("open", ctypes.c_int32),
                ("dacCode", ctypes.c_uint16 * 2), ("dacVolts", ctypes.c_double * 2),
                ("calibration", ctypes.c_double * 4), ("serial", ctypes.c_uint32),
                ("modulePin", ctypes.c_int32), ("configuredPin", ctypes.c_int32),
                ("userMem", ctypes.c_uint8 * 64), ("requests", ctypes.c_uint64),
                ("journalFirst", ctypes.c_uint64)]


class Request(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("function", ctypes.c_int32),
                ("ioType", ctypes.c_int32), ("channel", ctypes.c_int32),
                ("valueIn", ctypes.c_double), ("valueOut", ctypes.c_double),
                ("code", ctypes.c_int32), ("injected", ctypes.c_int32),
                ("before", ctypes.c_uint8 * 64), ("after", ctypes.c_uint8 * 64),
                ("handle", ctypes.c_int32), ("arrayBytes", ctypes.c_int32),
                ("delayMs", ctypes.c_uint32)]


@pytest.fixture(scope="session")
def sim():
    # RTLD_GLOBAL: the station's library, loaded next, calls this very copy of the driver.
    lib = ctypes.CDLL(os.environ.get("LJTDAC_SIM_LIBRARY", "libljtdac-sim.so.1"),
                      mode=ctypes.RTLD_GLOBAL)
    lib.LjtdacSimReset.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.LjtdacSimGetModule.argtypes = [ctypes.POINTER(Module)]
    lib.LjtdacSimRequestCount.restype = ctypes.c_uint64
    lib.LjtdacSimGetRequest.argtypes = [ctypes.c_uint64, ctypes.POINTER(Request)]
    lib.OpenLabJack.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                                ctypes.POINTER(ctypes.c_int32)]
    return lib


@pytest.fixture(scope="session")
def station(sim):
    lib = ctypes.CDLL(os.environ.get("STATION_LIBRARY", os.path.abspath("libstation.so")))
    lib.station_run.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_double),
                                ctypes.POINTER(ctypes.c_double)]
    return lib


@pytest.fixture(autouse=True)
def fresh(sim):
    """Each case starts from a factory module in memory, and leaves no module held."""
    assert sim.LjtdacSimReset(None, None) == 0
    yield
    sim.LjtdacSimReset(None, None)


def module(sim):
    m = Module(size=ctypes.sizeof(Module))
    assert sim.LjtdacSimGetModule(ctypes.byref(m)) == 0
    return m


def journal(sim):
    requests = []
    for index in range(sim.LjtdacSimRequestCount()):
        r = Request(size=ctypes.sizeof(Request))
        assert sim.LjtdacSimGetRequest(index, ctypes.byref(r)) == 0
        requests.append(r)
    return requests


def block(station_id):
    """What station.c writes: "station ID", zero-filled to 64 bytes."""
    return f"station {station_id}".encode().ljust(64, b"\0")


def test_the_station_sets_daca_to_2_5_v_and_writes_its_block(sim, station):
    serial = ctypes.c_double()
    cal = (ctypes.c_double * 4)()
    assert station.station_run(b"A1", ctypes.byref(serial), cal) == 0
    m = module(sim)
    assert m.open == 1
    assert m.dacCode[0] == DACA_CODE_2V5
    # DACB's 0 V code is the factory's already: that it was asked for shows in dacVolts.
    assert list(m.dacVolts) == [2.5, 0.0]
    assert bytes(m.userMem) == block("A1")
    assert (serial.value, list(cal)) == (m.serial, list(m.calibration))


def test_the_station_makes_its_requests_in_order(sim, station):
    assert station.station_run(b"A1", None, None) == 0
    made = [(r.function, r.ioType, r.channel) for r in journal(sim)]
    assert made == [(OPEN, 6, 1), (EPUT, 1000, 5119), (EPUT, 506, 5125), (EPUT, 506, 5126),
                    (EGET, 506, 5120), (EGET, 506, 5123), (EPUT, 506, 5122), (EGET, 506, 5121)]
    write = journal(sim)[6]
    assert (write.code, write.arrayBytes, bytes(write.before)) == (0, 64, block("A1"))


def test_a_write_that_claims_success_and_does_nothing_is_caught(sim, station):
    # Code 0 for a fault: the request returns success and the module is left as it was.
    assert sim.LjtdacSimReset(None, b"mem-write=0") == 0
    assert station.station_run(b"A1", None, None) == -1
    assert [r.injected for r in journal(sim)][-2:] == [1, 0]
    assert bytes(module(sim).userMem) != block("A1")


def run_station(tmp_path, faults=""):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LJTDAC_SIM_")}
    env.update(LJTDAC_SIM_STATE=str(tmp_path / "station.state"), LJTDAC_SIM_FAULTS=faults)
    program = os.environ.get("STATION_PROGRAM", os.path.abspath("station"))
    return subprocess.run([program, "B7"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)


def module_in(sim, state):
    """The module that a state file holds, opened through the library."""
    assert sim.LjtdacSimReset(str(state).encode(), None) == 0
    handle = ctypes.c_int32()
    assert sim.OpenLabJack(6, 1, b"1", 1, ctypes.byref(handle)) == 0
    return module(sim)


def test_the_station_as_a_process_leaves_its_module_in_its_own_state_file(sim, tmp_path):
    ran = run_station(tmp_path)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert ran.stdout == ("station B7: module 53000123, DACA 2.5 V, DACB 0 V, "
                          "block written and read back\n")
    m = module_in(sim, tmp_path / "station.state")
    assert m.dacCode[0] == DACA_CODE_2V5
    assert bytes(m.userMem) == block("B7")


def test_the_station_as_a_process_stops_at_a_failed_request(sim, tmp_path):
    ran = run_station(tmp_path, faults="dac-a=4")
    assert (ran.returncode, ran.stdout) == (1, "station B7: error 4: Value out of range\n")
    m = module_in(sim, tmp_path / "station.state")
    assert m.dacCode[0] != DACA_CODE_2V5
    assert bytes(m.userMem) != block("B7")
