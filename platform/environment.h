// The environment's variables, the one way every program and driver of ours reads them.
#pragma once

#include <string>

// The variable's value as UTF-8; "" when it is unset.
std::string EnvironmentText(const char *name);
