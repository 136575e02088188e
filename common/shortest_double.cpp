#include "shortest_double.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ReadsBackAs(const char *text, double value) {
  const double back = std::strtod(text, nullptr);
  return std::memcmp(&back, &value, sizeof value) == 0;
}

}  // namespace

std::string ShortestDouble(double value) {
  char buf[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (ReadsBackAs(buf, value))
      break;
  }
  return buf;
}

std::string ShortestFixedOrScientific(double value) {
  if (std::isnan(value))
    return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // The fewest significant digits that read back exactly, in scientific form: "d.ddde+XX".
  char scientific[40];
  for (int decimals = 0; decimals <= 16; ++decimals) {
    std::snprintf(scientific, sizeof scientific, "%.*e", decimals, value);
    if (ReadsBackAs(scientific, value))
      break;
  }
  const std::string shortScientific = scientific;
  // The fewest decimals that read back exactly, written fixed, as printf rounds them (the
  // integer part whole): only while that is no longer than the scientific form.
  const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
  const size_t integerPart = (std::signbit(value) ? 1 : 0) + (exponent >= 0 ? exponent + 1 : 1);
  char fixed[40];
  for (int decimals = 0;; ++decimals) {
    const size_t length = integerPart + (decimals > 0 ? decimals + 1 : 0);
    if (length > shortScientific.size())
      return shortScientific;
    std::snprintf(fixed, sizeof fixed, "%.*f", decimals, value);
    if (ReadsBackAs(fixed, value))
      return fixed;
  }
}
