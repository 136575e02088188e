// Control of the simulated driver from inside a process, for tests.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>

#include "module/module.h"

// Where the driver takes its settings from. Without a reset it reads the environment
// (LJTDAC_SIM_STATE, LJTDAC_SIM_FAULTS, LJTDAC_SIM_TRACE, LJTDAC_SIM_DURABLE) at the first open.
struct SimSettings {
  // The two that the first reset took; the others as the first reset sets them.
  SimSettings(std::string path = "", std::string faultList = "")
      : statePath(std::move(path)), faults(std::move(faultList)) {}

  std::string statePath;  // empty: the module lives in memory
  std::string faults;
  std::string tracePath;   // empty: no trace
  bool durable = true;     // each save flushed to disk
  std::string badSetting;  // why a setting has no meaning (the open refuses it), or ""
};

// Forgets the open device, its lock, its module and the request counts; the next open uses
// settings instead of the environment.
void SimReset(const SimSettings &settings);

// As SimReset, and with no state file the module starts as inMemory rather than from the
// factory.
void SimReset(const SimSettings &settings, const Module &inMemory);

// As at the start of the process: the next open reads the environment again.
void SimResetToEnvironment();

// The open device's module, as the driver holds it now; with no device open since the reset,
// a factory module.
Module OpenDeviceModule();

// Makes next the handle of the device to come, as if that many resets had been made, so that
// a test reaches the last handles without 2^31 of them. next must lie above every handle
// handed out so far.
void SimSkipHandlesTo(int64_t next);
