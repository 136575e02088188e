#!/usr/bin/env python3
"""Checks the Windows binaries' headers: the labjackud.dll given exports exactly the four plain
driver names, or with --simulator every name of the export table (sim/exports.txt; at x86 each
also under both decorated names), the programs import nothing beyond Windows' own DLLs (so neither the
driver, loaded at run time, nor a compiler runtime), and a 64-bit ljtdac.exe is not
large-address-aware but can be moved below 2 GB. Every binary starts on Windows 7 SP1: it
asks for no newer Windows in its header, imports no function that Windows 7 lacks, and no
api-ms-win-* set or the universal C runtime (ucrtbase), which Windows 7 has only with updates.
With --win8-import, a stand-in that imports a Windows 8 function must be refused."""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import exports as export_table

DRIVER_NAMES = set(export_table.driver_names())
WINDOWS_OWN = re.compile(r"^(kernel32|msvcrt|user32|advapi32|ws2_32)\.dll$", re.I)
NEWER_THAN_7 = re.compile(r"^(api-ms-win-.*|ext-ms-win-.*|ucrtbase)\.dll$", re.I)

# Functions of Windows' own DLLs that Windows 7 SP1 lacks: those whose documented minimum is
# Windows 8 or later, and the three that only update KB2533623 brings.
LACKING_ON_7 = {
    "kernel32.dll": {
        "AddDllDirectory", "RemoveDllDirectory", "SetDefaultDllDirectories",
        "ClosePseudoConsole", "CopyFile2", "CreateFile2", "CreateFileMappingFromApp",
        "CreatePseudoConsole", "DeleteSynchronizationBarrier", "DiscardVirtualMemory",
        "EnterSynchronizationBarrier", "EnumDynamicTimeZoneInformation",
        "GetAppContainerNamedObjectPath", "GetCachedSigningLevel", "GetCurrentPackageFamilyName",
        "GetCurrentPackageFullName", "GetCurrentPackageId", "GetCurrentPackageInfo",
        "GetCurrentPackagePath", "GetCurrentThreadStackLimits",
        "GetDynamicTimeZoneInformationEffectiveYears", "GetFirmwareType",
        "GetMemoryErrorHandlingCapabilities", "GetOsManufacturingMode", "GetOsSafeBootMode",
        "GetOverlappedResultEx", "GetPackageFamilyName", "GetPackageFullName", "GetPackageId",
        "GetPackageInfo", "GetPackagePath", "GetPackagesByPackageFamily",
        "GetProcessDefaultCpuSets", "GetProcessInformation", "GetProcessMitigationPolicy",
        "GetSystemCpuSetInformation", "GetSystemTimePreciseAsFileTime", "GetThreadDescription",
        "GetThreadInformation", "GetThreadSelectedCpuSets", "InitializeSynchronizationBarrier",
        "IsNativeVhdBoot", "IsWow64GuestMachineSupported", "IsWow64Process2",
        "MapViewOfFileFromApp", "OfferVirtualMemory", "PackageFamilyNameFromFullName",
        "PackageFamilyNameFromId", "PackageFullNameFromId", "PackageIdFromFullName",
        "PackageNameAndPublisherIdFromFamilyName", "PrefetchVirtualMemory",
        "QueryInterruptTime", "QueryInterruptTimePrecise", "QueryProtectedPolicy",
        "QueryUnbiasedInterruptTimePrecise", "ReclaimVirtualMemory",
        "RegisterBadMemoryNotification", "ResizePseudoConsole", "SetCachedSigningLevel",
        "SetProcessDefaultCpuSets", "SetProcessInformation", "SetProcessMitigationPolicy",
        "SetProtectedPolicy", "SetThreadDescription", "SetThreadInformation",
        "SetThreadSelectedCpuSets", "UnregisterBadMemoryNotification", "VirtualAllocFromApp",
        "VirtualProtectFromApp", "WaitOnAddress", "WakeByAddressAll", "WakeByAddressSingle",
    },
}
# Windows 7 is version 6.1: a header that asks for more is refused by its loader.
WINDOWS_7 = (6, 1)


def headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout


LARGE_ADDRESS_AWARE = 0x0020
RELOCS_STRIPPED = 0x0001


def file_characteristics(text):
    """The file header's flags (the first Characteristics line; DllCharacteristics differs)."""
    found = re.search(r"^Characteristics 0x([0-9a-f]+)$", text, re.M)
    return int(found.group(1), 16) if found else None


def imports(text):
    return re.findall(r"^\s*DLL Name: (\S+)", text, re.M)


def imported_functions(text):
    """{dll: names} from objdump's import tables."""
    found = {}
    for block in re.split(r"^\s*DLL Name: ", text, flags=re.M)[1:]:
        lines = block.splitlines()
        names = set()
        for line in lines[1:]:
            if line.strip().startswith("DLL Name") or not line.strip() and names:
                break
            # "\t<hint>  <name>" lines, or "<ordinal> <name>" in older binutils.
            entry = re.match(r"^\s+(?:[0-9a-f]+\s+)?(?:<none>\s+)?([0-9a-f]+)\s+([A-Za-z_]\w*)\s*$", line)
            if entry:
                names.add(entry.group(2))
        found.setdefault(lines[0].strip().lower(), set()).update(names)
    return found


def windows_7_problems(path, text):
    """What stops the binary starting on Windows 7 SP1, as readable lines; none when it starts."""
    problems = []
    for field in ("OSystem", "Subsystem"):  # objdump's names: the OS and subsystem versions
        major = re.search(rf"^Major{field}Version\s+(\d+)$", text, re.M)
        minor = re.search(rf"^Minor{field}Version\s+(\d+)$", text, re.M)
        if not major or not minor:
            problems.append(f"{path}: no {field} version in its header")
        elif (int(major.group(1)), int(minor.group(1))) > WINDOWS_7:
            problems.append(f"{path}: asks for {field} version {major.group(1)}.{minor.group(1)}")
    newer = [d for d in imports(text) if NEWER_THAN_7.match(d)]
    if newer:
        problems.append(f"{path} imports {newer}, which Windows 7 lacks")
    functions = imported_functions(text)
    for dll, lacking in LACKING_ON_7.items():
        used = sorted(functions.get(dll, set()) & lacking)
        if used:
            problems.append(f"{path} imports {used} from {dll}, which Windows 7 lacks")
    return problems


def exports(text):
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return set()
    names = set()
    for line in table[1].splitlines()[1:]:
        found = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not found:
            break
        names.add(found.group(1))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--inspector", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--decorated-driver", action="append", default=[],
                        help="a stand-in that must export decorated names alone")
    parser.add_argument("--win8-import", help="a stand-in that imports a Windows 8 function")
    parser.add_argument("--simulator", action="store_true",
                        help="the driver is the simulated one: it exports the whole table")
    args = parser.parse_args()

    failures = []
    driver = headers(args.objdump, args.driver)
    got = exports(driver)
    bits = 32 if "file format pei-i386" in driver else 64
    expected = set(export_table.windows_names(bits)) if args.simulator else DRIVER_NAMES
    if got != expected:
        failures.append(f"labjackud.dll exports {sorted(got)}, expected {sorted(expected)}")
    for decorated_driver in args.decorated_driver:
        # The binding's second try: what a __stdcall DLL without a .def file exports.
        decorated = exports(headers(args.objdump, decorated_driver))
        want = {f"{row.name}@{row.bytes}" for row in export_table.exported()
                if row.name in DRIVER_NAMES}
        if not want <= {n[1:] if n.startswith("_") else n for n in decorated} or (
                decorated & DRIVER_NAMES):
            failures.append(f"{decorated_driver} exports {sorted(decorated)[:12]}, expected "
                            f"{sorted(want)} and no plain driver name")
    program = headers(args.objdump, args.program)
    if "file format pei-x86-64" in program:
        flags = file_characteristics(program)
        if flags is None:
            failures.append(f"{args.program}: no Characteristics line")
        elif flags & (LARGE_ADDRESS_AWARE | RELOCS_STRIPPED):
            failures.append(f"{args.program}: Characteristics 0x{flags:x}: large-address-aware "
                            "or not relocatable below 2 GB")
        else:
            print(f"{args.program}: Characteristics 0x{flags:x}, not large-address-aware")
    for path in (args.program, args.inspector, args.driver):
        text = headers(args.objdump, path)
        dlls = imports(text)
        if not dlls:
            failures.append(f"{path}: no import table found")
        foreign = [d for d in dlls if not WINDOWS_OWN.match(d)]
        if foreign:
            failures.append(f"{path} imports {foreign}")
        functions = imported_functions(text)
        if not functions.get("kernel32.dll"):
            failures.append(f"{path}: no function read from kernel32.dll's import table")
        failures += windows_7_problems(path, text)
        print(f"{path}: imports {', '.join(dlls)} "
              f"({sum(len(n) for n in functions.values())} functions), none newer than Windows 7")
    if args.win8_import:
        # The check itself: a binary that needs Windows 8 must not pass it.
        refused = windows_7_problems(args.win8_import, headers(args.objdump, args.win8_import))
        if not any("GetSystemTimePreciseAsFileTime" in line for line in refused):
            failures.append(f"{args.win8_import} imports GetSystemTimePreciseAsFileTime, and "
                            f"the check let it through: {refused}")
        else:
            print(f"refused as it should be: {'; '.join(refused)}")
    print(f"labjackud.dll exports {', '.join(sorted(got))}")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
