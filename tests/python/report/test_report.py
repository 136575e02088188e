"""A failing test, for its report: the runner checks that the report shows the module and the
last requests, and that the fixture's reset after the test released the module's file, so that
another process opens it (the next test tries, in a process of its own)."""

import subprocess
import sys

FAILED_STATE = []


def test_fails_after_setting_daca(ljtdac_sim):
    device = ljtdac_sim.driver.open()
    device.set_clock_pin(0)
    device.set_dac("A", 2.5)
    device.write_user_memory(b"report".ljust(64, b"\0"))
    FAILED_STATE.append(ljtdac_sim.state)
    assert device.serial() == 1, "fails on purpose"


def test_the_failed_tests_module_was_released(pytestconfig):
    assert FAILED_STATE, "the failing test ran first"
    library = pytestconfig.getoption("ljtdac_sim_library") or ""
    opened = subprocess.run(
        [sys.executable, "-c", "import sys, ljtdac_sim\n"
         "driver = ljtdac_sim.Driver(sys.argv[2] or None)\n"
         "ljtdac_sim.Simulator(driver).reset(sys.argv[1])\n"
         "print(driver.open().read_user_memory()[:6])", FAILED_STATE[0], library],
        capture_output=True, text=True, timeout=60)
    assert opened.returncode == 0 and opened.stdout == "b'report'\n", opened.stderr
