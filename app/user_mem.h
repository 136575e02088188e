// The round trip through the module's 64-byte user memory, and the random generator that
// supplies its new bytes.
#pragma once

#include <stdint.h>

// Starts the generator's sequence; the same seed always gives the same draws.
void SeedRandom(uint32_t seed);

// The next draw, from 0 to 32767.
int32_t DrawRandom(void);

// The byte that a draw becomes: (draw / 32767.0 * 255.0) cut toward zero.
uint8_t DrawToByte(int32_t draw);

// Reads the user memory, replaces bytes 0-3 with random ones, writes it back and reads it
// again, printing bytes 0-3 each time. userMem holds USER_MEM_SIZE bytes.
void RunUserMemStage(int32_t handle, int8_t *userMem);
