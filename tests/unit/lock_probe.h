// Whether another program could take a module's lock file now: the test stands in for it.
#pragma once

#include <string>

// True while someone holds the lock at lockPath; false when it is free or missing.
bool LockHeld(const std::string &lockPath);
