// The environment as Windows keeps it, in UTF-16: a path taken from it reaches the W calls
// exactly as it was set, whatever it holds.
#pragma once

#include <string>

// The variable's value; "" when it is unset.
std::wstring WideEnvironment(const wchar_t *name);
