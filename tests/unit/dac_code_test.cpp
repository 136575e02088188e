#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "module/dac_code.h"

namespace {

constexpr uint16_t kRefused = 12345;  // left in place when no code is given

// The codes at both ends of the range and at the halves between two codes, met through the
// offset (slope 1) so that each sum is exact; and the bench module's DACB, whose code has a
// fraction.
TEST(DacCode, RoundsToTheNearestHalvesAwayFromZeroWithin0To65535) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double volts, slope, offset;
    uint16_t code;
  } cases[] = {
      {0, 1, 0, 0},
      {0, 1, -0.25, 0},
      {0, 1, -0.5, kRefused},
      {0, 1, -1, kRefused},
      {0, 1, 0.4999999999, 0},
      {0, 1, 0.5, 1},
      {0, 1, 1.5, 2},
      {0, 1, 32767.5, 32768},
      {0, 1, 65534.5, 65535},
      {0, 1, 65535, 65535},
      {0, 1, 65535.4999, 65535},
      {0, 1, 65535.5, kRefused},
      {0, 1, 70000, kRefused},
      {2.3, 3297.75, 32812.125, 40397},  // 40396.95
      {1.2, 3301.25, 32790.5, 36752},    // exactly 36752
      {-2.5, 2, 5.5, 1},                 // 0.5 reached from a negative product
      {nan, 1, 0, kRefused},
      {inf, 0, 0, kRefused},
      {1, nan, 0, kRefused},
      {1e300, 1e300, 0, kRefused},
  };
  for (const auto &c : cases) {
    uint16_t code = kRefused;
    const bool given = DacCode(c.volts, c.slope, c.offset, &code);
    EXPECT_EQ(given, c.code != kRefused) << c.volts << " " << c.slope << " " << c.offset;
    EXPECT_EQ(code, c.code) << c.volts << " " << c.slope << " " << c.offset;
  }
}

}  // namespace
