"""pytest cases for a bench, each with a simulated module and faults of its own: the simulator
is reset before every case, in one process.

    python3 -m pytest test_bench.py
"""

import ctypes

import pytest

import bench


@pytest.fixture(scope="module")
def lib():
    return bench.load()


@pytest.fixture(autouse=True)
def released(lib):
    """After each case the module's lock is released: its file is free for the next program."""
    yield
    bench.reset(lib)


def fresh(lib, state=None, faults=None):
    """Reset the simulator to this case's module and faults, and open the device."""
    bench.reset(lib, state and str(state), faults)
    return bench.open_device(lib)


def serial(lib, handle):
    value = ctypes.c_double()
    code = lib.eGet(handle, bench.IO_TDAC, bench.CH_TDAC_SERIAL_NUMBER, ctypes.byref(value), 0)
    return code, value.value


def test_the_whole_bench_runs(lib):
    bench.reset(lib)
    lines = []
    bench.run(lib, lines.append)
    assert lines[-1] == "bench done"


def test_an_output_out_of_range_is_reported(lib):
    handle = fresh(lib, faults="dac-a=4")
    assert lib.ePut(handle, bench.IO_TDAC, bench.CH_TDAC_SET_DACA, 1.0, 0) == 4
    assert lib.ePut(handle, bench.IO_TDAC, bench.CH_TDAC_SET_DACB, 1.0, 0) == 0


def test_a_state_file_keeps_the_module(lib, tmp_path):
    state = tmp_path / "module.state"
    handle = fresh(lib, state, faults="serial#1=40")
    assert state.exists()
    assert serial(lib, handle)[0] == 40
    memory = (ctypes.c_uint8 * bench.USER_MEM_SIZE)(*range(bench.USER_MEM_SIZE))
    assert lib.ePut(handle, bench.IO_TDAC, bench.CH_TDAC_WRITE_USER_MEM, 0,
                    ctypes.addressof(memory)) == 0
    handle = fresh(lib, state)
    read = (ctypes.c_uint8 * bench.USER_MEM_SIZE)()
    assert lib.eGet(handle, bench.IO_TDAC, bench.CH_TDAC_READ_USER_MEM, None,
                    ctypes.addressof(read)) == 0
    assert bytes(read) == bytes(range(bench.USER_MEM_SIZE))
    assert serial(lib, handle) == (0, 53000123.0), "the fault was the last case's"


@pytest.mark.parametrize("state, faults", [(None, None), ("", ""), ("", None), (None, "")])
def test_a_case_in_memory_starts_from_the_factory(lib, state, faults):
    handle = fresh(lib, state, faults)
    read = (ctypes.c_uint8 * bench.USER_MEM_SIZE)()
    assert lib.eGet(handle, bench.IO_TDAC, bench.CH_TDAC_READ_USER_MEM, None,
                    ctypes.addressof(read)) == 0
    assert bytes(read) == b"\xff" * bench.USER_MEM_SIZE


def test_a_bad_fault_list_is_refused_with_its_text(lib):
    handle = fresh(lib)
    code = lib.LjtdacSimReset(None, b"nonsense")
    assert code == 1006
    assert serial(lib, handle) == (0, 53000123.0), "the open device stays open"
    assert bench.text(lib, code).startswith("Invalid fault list: ")
