// The stages of the run that main drives. They stand in main.cpp with every other driver call,
// so that the line number in a report is always a line of that one file.
#pragma once

#include <stdint.h>

// Reads the user memory, replaces bytes 0-3 with random ones, writes it back and reads it
// again, printing bytes 0-3 each time. userMem holds USER_MEM_SIZE bytes.
void RunUserMemStage(int32_t handle, int8_t *userMem);
