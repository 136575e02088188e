"""The simulated LJTDAC driver for Python: the driver's four functions through ctypes, the
simulator's own control, and a pytest plugin (the fixture ljtdac_sim).

    import ljtdac_sim
    device = ljtdac_sim.Driver().open()     # the simulator in the wheel; Driver(path): another
    device.set_clock_pin(0)
    device.set_dac("A", 1.2)
"""

from ._driver import (CAL_CONSTANTS, FATAL_CODE_THRESHOLD, USER_MEM_SIZE, Device, Driver,
                      DriverError, Result, Results, bundled_library)
from ._sim import JOURNAL_SIZE, Module, NotASimulator, Request, Simulator

try:
    from ._version import __version__
except ImportError:  # the source tree, not a built wheel
    __version__ = "0+source"

__all__ = ["CAL_CONSTANTS", "FATAL_CODE_THRESHOLD", "JOURNAL_SIZE", "USER_MEM_SIZE", "Device",
           "Driver", "DriverError", "Module", "NotASimulator", "Request", "Result", "Results",
           "Simulator", "bundled_library", "__version__"]
