// The random generator that supplies the user memory's new bytes, and the byte a draw becomes.
#pragma once

#include <stdint.h>

// Starts the generator's sequence; the same seed always gives the same draws.
void SeedRandom(uint32_t seed);

// The next draw, from 0 to 32767.
int32_t DrawRandom(void);

// The byte that a draw becomes: (draw / 32767.0 * 255.0) cut toward zero.
uint8_t DrawToByte(int32_t draw);
