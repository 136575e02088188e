#include "dac_code.h"

#include <cmath>

bool DacCode(double volts, double slope, double offset, uint16_t *code) {
  if (!std::isfinite(volts))
    return false;
  const double exact = volts * slope + offset;
  if (!(exact > -0.5 && exact < 65535.5))
    return false;
  // Rounded as std::round does, but without libm: ljtdac would load it for this one call.
  const double whole = static_cast<double>(static_cast<int32_t>(exact));
  *code = static_cast<uint16_t>(exact - whole >= 0.5 ? whole + 1.0 : whole);
  return true;
}
