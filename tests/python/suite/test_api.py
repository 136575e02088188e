"""The package beyond the fixture: its errors, the reset's arguments, the settings reset, and
another driver given by its path. The runner (run_suites.py) gives the path of a driver with the
four functions alone, as the vendor's is, in LJTDAC_TEST_FAKE_DRIVER, and the version it
expects in LJTDAC_TEST_VERSION."""

import ctypes.util
import os

import pytest

import ljtdac_sim as sim_package
from ljtdac_sim import DriverError, NotASimulator


def fake_driver():
    path = os.environ.get("LJTDAC_TEST_FAKE_DRIVER")
    assert path, "LJTDAC_TEST_FAKE_DRIVER names no driver (tests/python/run_suites.py sets it)"
    return sim_package.Driver(path)


def test_the_package_has_the_projects_version_and_its_own_library():
    # The runner gives the version it expects: the project's for a wheel, "0+source" for the
    # source tree, which holds no library.
    assert sim_package.__version__ == os.environ["LJTDAC_TEST_VERSION"]
    if sim_package.__version__ == "0+source":
        with pytest.raises(OSError, match="has no simulated driver"):
            sim_package.Driver()
    else:
        assert sim_package.Driver().path == str(sim_package.bundled_library())


@pytest.mark.parametrize("state, faults", [(None, None), ("", ""), ("", None), (None, "")])
def test_none_and_the_empty_text_both_mean_in_memory_and_no_faults(ljtdac_sim, state, faults):
    ljtdac_sim.reset(state, faults)
    assert ljtdac_sim.state is None
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    assert device.serial() == 53000123


def test_a_fault_list_that_does_not_parse_is_refused_and_the_device_stays_open(ljtdac_sim):
    device = ljtdac_sim.driver.open()
    with pytest.raises(DriverError) as raised:
        ljtdac_sim.reset(None, "nonsense")
    assert raised.value.code == 1006
    assert raised.value.text.startswith("Invalid fault list: ")
    assert str(raised.value).startswith("reset: error 1006: Invalid fault list: ")
    device.set_clock_pin(0)
    assert device.serial() == 53000123


def test_the_settings_reset_takes_a_fast_state_file_and_a_trace(ljtdac_sim, tmp_path):
    state, trace = tmp_path / "fast.state", tmp_path / "sim.trace"
    ljtdac_sim.reset(state, "serial=40", trace=trace, durable=False)
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    assert device.results.serial().code == 40
    assert state.is_file() and trace.is_file() and trace.stat().st_size > 0
    with pytest.raises(DriverError) as raised:
        ljtdac_sim.reset(state, "nonsense", durable=True)
    assert raised.value.code == 1006


def test_no_device_open_is_a_driver_error_and_the_journal_holds_its_text_alone(ljtdac_sim):
    assert ljtdac_sim.journal() == [] and ljtdac_sim.request_count() == 0
    with pytest.raises(DriverError) as raised:
        ljtdac_sim.module()
    assert raised.value.code == 1007 and raised.value.text
    # The error's text came from the driver: ErrorToString, served as a request.
    assert [(r.function, r.code) for r in ljtdac_sim.journal()] == [("ErrorToString", 1007)]


def test_a_request_refused_by_a_fault_is_marked_injected_in_the_journal(ljtdac_sim):
    ljtdac_sim.reset(None, "dac-a=4")
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    assert device.results.set_dac("A", 1.0).code == 4
    refused, text = ljtdac_sim.journal()[-2:]
    assert (refused.function, refused.code, refused.injected) == ("ePut", 4, True)
    assert str(refused).endswith("ePut(%d, IO_TDAC, SET_DACA, 1) -> 4 (injected)" % device.handle)
    assert (text.function, text.code, text.injected) == ("ErrorToString", 4, False)


@pytest.mark.parametrize("call, error", [
    (lambda d: d.set_dac("C", 1.0), "give \"A\" or \"B\""),
    (lambda d: d.write_user_memory(bytes(63)), "takes 64 bytes, not 63"),
])
def test_wrong_arguments_are_refused_before_any_request(ljtdac_sim, call, error):
    device = ljtdac_sim.driver.open()
    count = ljtdac_sim.request_count()
    with pytest.raises(ValueError, match=error):
        call(device)
    assert ljtdac_sim.request_count() == count


def test_the_same_script_runs_against_another_driver_given_by_its_path():
    device = fake_driver().open()
    device.set_clock_pin(0)
    device.set_dac("A", 2.5)
    assert device.serial() == 7
    assert device.calibration() == (1.0, 2.0, 3.0, 4.0)
    device.write_user_memory(bytes(range(64)))
    assert device.read_user_memory() == bytes(range(64))
    with pytest.raises(DriverError) as raised:
        device.set_dac("B", 11.0)
    assert (raised.value.code, raised.value.text) == (4, "fake driver code 4")


def test_the_simulators_control_is_refused_on_another_driver():
    driver = fake_driver()
    with pytest.raises(NotASimulator, match="is not the simulated driver.*LjtdacSimReset"):
        sim_package.Simulator(driver)


def test_a_library_without_the_four_functions_is_no_driver():
    with pytest.raises(OSError, match="lacks the function OpenLabJack"):
        sim_package.Driver(ctypes.util.find_library("c") or "libc.so.6")
