// The doubles' shortest texts: the trace's form is the one std::to_chars gives, which the
// traces recorded so far hold, and both forms read back as the same double.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/shortest_double.h"

namespace {

// Checks two formatters of doubles by different means. ToChars gives the reference text that the
// first must match character for character, over chosen edges and then random values; the second
// is parsed back and compared bit by bit, with two texts pinned literally.
std::string ToChars(double value) {
  // The shortest form needs at most 24 characters, as in -2.2250738585072014e-308, so the buffer
  // cannot run out.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  // std::to_chars writes no terminator, so the end pointer sets the length.
  return std::string(buf, result.ptr);
}

TEST(ShortestDouble, TheTracesFormIsToCharsForEdgesAndRandomBits) {
  const double edges[] = {0.0,
                          -0.0,
                          1.2,
                          2.3,
                          -3.0,
                          53000123.0,
                          3269.4,
                          0.1,
                          1e-4,
                          1e-5,
                          123456.0,
                          1e5,
                          1e16,
                          1e21,
                          1e22,
                          9007199254740993.0,
                          5e-324,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  for (double value : edges) EXPECT_EQ(ShortestFixedOrScientific(value), ToChars(value)) << value;
  // The fixed seed repeats the same values on each run.
  std::mt19937_64 bits(20270105);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t raw = bits();
    double value = 0;
    std::memcpy(&value, &raw, sizeof value);
    // Every exponent, and short decimals as a program's volts are.
    const double decimal = static_cast<double>(static_cast<int64_t>(raw % 2000001) - 1000000) /
                           std::pow(10.0, static_cast<double>(raw % 9));
    // For raw 1234567 the decimal is 234567 / 10^1 = 23456.7.
    for (double v : {value, decimal}) {
      // ASSERT stops at the first mismatch instead of reporting up to 400000.
      ASSERT_EQ(ShortestFixedOrScientific(v), ToChars(v)) << v;
    }
  }
}

TEST(ShortestDouble, TheStateFilesFormReadsBackExactly) {
  for (double value : {3269.4, 32804.6, 0.1, 1e-5, 1e22, 5e-324, -0.0}) {
    const std::string text = ShortestDouble(value);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
  // Reading back alone would also accept a longer text such as 3269.4000000000001, so the
  // shortness is pinned here.
  EXPECT_EQ(ShortestDouble(3269.4), "3269.4");
  EXPECT_EQ(ShortestDouble(1e22), "1e+22");
}

}  // namespace
