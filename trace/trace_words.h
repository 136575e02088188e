// What the trace's writer and its reader share, inside trace/: the names of the request
// constants, the first word and the checksum.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

struct TraceName {
  int32_t value;
  const char *name;
};

extern const TraceName kTraceIoTypes[2];
extern const TraceName kTraceChannels[7];

// The header's first word.
extern const char kTraceMagic[];

// What stands before a line's checksum, at its end.
constexpr char kTraceCrcField[] = " crc=";

// CRC-32 (the zip and PNG one) of a call's line, which ends it: a line edited by hand, or
// damaged, no longer matches its own.
uint32_t TraceCrc32(std::string_view text);

// value as eight hex digits, as the checksum stands.
std::string TraceHex32(uint32_t value);
