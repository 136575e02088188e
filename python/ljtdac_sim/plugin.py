"""The pytest plugin, registered by the wheel's entry point: the fixture ljtdac_sim gives each
test a Simulator reset to a fresh module of its own, in the test's temporary folder, and the
marker ljtdac_sim gives a test its faults and a module to start from. A failing test's report
shows what the module held and the last requests of the journal."""

from __future__ import annotations

import shutil
from pathlib import Path
from typing import Any, Dict, Iterator, Optional

import pytest

from ._driver import Driver, DriverError
from ._sim import NotASimulator, Simulator

MODULE_FILE = "module.state"
REPORT_REQUESTS = 20
REPORT_SECTION = "ljtdac_sim: the module and the last requests"
_SIMULATOR = "_ljtdac_sim_simulator"  # the item's attribute that the report reads

# One Driver per library and process: a library is loaded once per process anyway, and under
# pytest-xdist each worker is a process of its own, with its own device.
_drivers: Dict[str, Driver] = {}


def pytest_addoption(parser: Any) -> None:
    parser.getgroup("ljtdac_sim").addoption(
        "--ljtdac-sim-library", metavar="PATH", default=None,
        help="the simulated driver that the fixture ljtdac_sim loads (default: the wheel's)")


def pytest_configure(config: Any) -> None:
    config.addinivalue_line(
        "markers", "ljtdac_sim(faults=None, state=None): the fault list of the test's "
        "simulator, and a state file whose module the test starts from (a copy of it, in the "
        "test's folder; a relative path is taken from the test file's folder)")


def pytest_report_header(config: Any) -> str:
    try:
        return f"ljtdac_sim: {_driver(config).path}"
    except OSError as e:
        return f"ljtdac_sim: {e}"


def _driver(config: Any) -> Driver:
    path: Optional[str] = config.getoption("ljtdac_sim_library")
    key = path or ""
    if key not in _drivers:
        _drivers[key] = Driver(path)
    return _drivers[key]


def _marked(request: Any) -> "tuple[Optional[str], Optional[Path]]":
    marker = request.node.get_closest_marker("ljtdac_sim")
    if marker is None:
        return None, None
    unknown = sorted(set(marker.kwargs) - {"faults", "state"})
    if marker.args or unknown:
        pytest.fail("@pytest.mark.ljtdac_sim takes faults= and state= alone, not "
                    f"{', '.join([repr(a) for a in marker.args] + unknown)}", pytrace=False)
    state = marker.kwargs.get("state")
    start = None
    if state is not None:
        start = Path(state)
        if not start.is_absolute():
            start = Path(str(request.fspath)).parent / start
        if not start.is_file():
            pytest.fail(f"@pytest.mark.ljtdac_sim: no state file {start}", pytrace=False)
    return marker.kwargs.get("faults"), start


@pytest.fixture
def ljtdac_sim(request: Any, tmp_path: Path) -> Iterator[Simulator]:
    """A Simulator reset to a module of its own in tmp_path (module.state there), with the
    marker's faults; its .driver is the Driver to open. Reset again after the test, so that the
    module is released even when the test fails."""
    faults, start = _marked(request)
    state = tmp_path / MODULE_FILE
    if start is not None:
        shutil.copyfile(start, state)
    sim = Simulator(_driver(request.config))
    # The test's folder need not outlive a power loss: its saves skip the flushes to disk.
    sim.reset(state, faults, **({"durable": False} if sim.version >= 2 else {}))
    setattr(request.node, _SIMULATOR, sim)
    try:
        yield sim
    finally:
        setattr(request.node, _SIMULATOR, None)
        sim.reset()


def describe(sim: Simulator, requests: int = REPORT_REQUESTS) -> str:
    """What the module holds and the last requests of the journal, as a failing test shows."""
    lines = []
    try:
        lines.append(str(sim.module()))
    except (DriverError, NotASimulator) as e:
        lines.append(f"the module: {e}")
    try:
        journal = sim.journal(last=requests)
        total = sim.request_count()
    except (DriverError, NotASimulator) as e:
        lines.append(f"the journal: {e}")
    else:
        if journal:
            lines.append(f"the last {len(journal)} of {total} requests since the reset:")
            lines.extend(f"  {request}" for request in journal)
        else:
            lines.append("no request since the reset")
    return "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: Any, call: Any) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    sim = getattr(item, _SIMULATOR, None)
    # The call's report is made before the fixture's reset after the test.
    if sim is not None and report.failed and report.when in ("setup", "call"):
        report.sections.append((REPORT_SECTION, describe(sim)))
