"""A user's station tests through the plugin's fixture alone: no conftest, no variable, no path
and no file of the user's but the state file that one test starts from."""

import os
from pathlib import Path

import pytest

from ljtdac_sim import DriverError

STATION = Path(__file__).parent / "station.state"


def station(device, block):
    """The user's station program: both outputs, the serial and calibration, the block."""
    device.set_clock_pin(0)
    device.set_dac("A", 2.5)
    device.set_dac("B", 0.0)
    serial = device.serial()
    calibration = device.calibration()
    device.write_user_memory(block)
    return serial, calibration, device.read_user_memory()


def test_a_station_run_leaves_its_outputs_and_block_in_the_module(ljtdac_sim):
    block = b"station 4".ljust(64, b"\0")
    serial, calibration, read = station(ljtdac_sim.driver.open(), block)
    assert (serial, read) == (53000123, block)
    module = ljtdac_sim.module()
    # The factory calibration: round(2.5 * 3269.4 + 32804.6), round(0 * 3282.1 + 32741.3).
    assert module.dac_code == (40978, 32741)
    assert module.dac_volts == (2.5, 0.0)
    assert module.user_mem == block and module.calibration == calibration
    assert (module.module_pin, module.configured_pin) == (0, 0)


def test_the_journal_keeps_the_order_and_arguments_of_the_requests(ljtdac_sim):
    station(ljtdac_sim.driver.open(), bytes(range(64)))
    journal = ljtdac_sim.journal()
    assert [(r.function, r.channel) for r in journal] == [
        ("OpenLabJack", 1), ("ePut", 5119), ("ePut", 5125), ("ePut", 5126), ("eGet", 5120),
        ("eGet", 5123), ("ePut", 5122), ("eGet", 5121)]
    assert [r.index for r in journal] == list(range(8))
    assert journal[2].value_in == 2.5 and journal[4].value_out == 53000123
    assert journal[6].before == journal[6].after == bytes(range(64))  # the array written
    assert journal[7].before == bytes(64) and journal[7].after == bytes(range(64))  # and read
    assert ljtdac_sim.journal(last=2) == journal[-2:]


def test_each_test_starts_from_a_factory_module_in_its_own_folder(ljtdac_sim, tmp_path,
                                                                 tmp_path_factory):
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    assert device.read_user_memory() == b"\xff" * 64
    assert ljtdac_sim.module().dac_volts == (None, None)
    state = Path(ljtdac_sim.state)
    assert state.parent == tmp_path and state.is_file()
    # Under pytest-xdist, every worker's folders lie in a folder of its own.
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    basetemp = tmp_path_factory.getbasetemp()
    assert state.is_relative_to(basetemp)
    if worker:
        assert basetemp.name == f"popen-{worker}", basetemp


@pytest.mark.ljtdac_sim(faults="serial#1=40")
def test_the_marker_gives_the_test_its_faults(ljtdac_sim):
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    with pytest.raises(DriverError) as raised:
        device.serial()
    assert raised.value.code == 40 and raised.value.text
    assert device.serial() == 53000123


@pytest.mark.ljtdac_sim(state="station.state")
def test_the_marker_gives_a_module_to_start_from_and_leaves_its_file_as_it_was(ljtdac_sim):
    before = STATION.read_bytes()
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(2)  # that module's clock line is on pin 2
    assert device.serial() == 53000777
    assert device.read_user_memory() == b"STATION-7".ljust(64, b"\0")
    device.write_user_memory(bytes(64))
    assert ljtdac_sim.module().user_mem == bytes(64)
    assert STATION.read_bytes() == before


def test_codes_of_1000_and_below_come_back_as_results(ljtdac_sim):
    device = ljtdac_sim.driver.open()
    results = device.results
    assert results.set_clock_pin(5).code == 0
    result = results.serial()  # the module's clock line is on pin 0
    assert (result.code, result.value, bool(result)) == (40, None, False)
    assert result.text == ljtdac_sim.driver.error_text(40)
    assert results.set_clock_pin(0) and results.serial().value == 53000123
    assert results.set_dac("A", 99.0).code == 4
    ljtdac_sim.reset()
    with pytest.raises(DriverError) as raised:  # the old handle: above 1000, never a result
        results.serial()
    assert raised.value.code == 1002
