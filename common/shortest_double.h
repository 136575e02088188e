// Doubles as the shortest text that reads back as exactly the same double, through the C
// library's printf and strtod rather than <charconv>: linked statically, the C++ runtime's
// shortest-form tables alone would add a third to a program's size.
#pragma once

#include <string>

// In printf's %g form, with the fewest digits that read back exactly: "3269.4", "1e+20". The
// state file's form.
std::string ShortestDouble(double value);

// In the form std::to_chars(value) gives: the fewest digits that read back exactly, written
// fixed or in scientific form, whichever is shorter (fixed on a tie): "0.1", "1e-05", "-0",
// "inf", "nan". The trace's form.
std::string ShortestFixedOrScientific(double value);
