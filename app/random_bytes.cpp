#include "random_bytes.h"

// A fixed linear congruential generator: the C library's rand differs between platforms, and
// two runs seeded alike must draw the same bytes everywhere.
static uint32_t randomState = 0;

void SeedRandom(uint32_t seed) {
  randomState = seed;
}

int32_t DrawRandom(void) {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int32_t>((randomState >> 16) & 0x7FFFu);
}

uint8_t DrawToByte(int32_t draw) {
  const double v = draw / 32767.0 * 255.0;
  return static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
}
