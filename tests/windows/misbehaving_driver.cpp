// A labjackud.dll that misbehaves as a real driver may, for the recorder's tests:
// - its texts carry a running number ("text number 1"), so that a call of ErrorToString that
//   the program did not make shows in the next text;
// - its text for code 6 is 299 bytes long, past the 256-byte buffer of the declaration, or as
//   many bytes as MISBEHAVING_TEXT_BYTES says (70000: past any room a caller gives);
// - opened with the address "overrun", it writes 16 bytes past the calibration array and 8
//   past the user memory; with MISBEHAVING_ARRAY_BYTES set, that many past the calibration
//   array, whatever the address;
// - with MISBEHAVING_TEXT_BEFORE set, the text for code 6 is written from that many bytes
//   before the buffer on; with MISBEHAVING_ARRAY_BEFORE, the calibration array;
// - with MISBEHAVING_THREAD set, those writes come from a worker thread that the call waits
//   for, as a driver's own thread may make them;
// - with MISBEHAVING_THREADS=N, N worker threads make each of those writes at once;
// - with MISBEHAVING_LATE set, a thread of its own (N with MISBEHAVING_THREADS) writes into the
//   first text's buffer after ErrorToString returned, at the next call;
// - with MISBEHAVING_LATE_AT=K, a thread writes into the array of the first user-memory read at
//   the Kth such read, which waits for it;
// - with MISBEHAVING_TEXT_AT=N, the text for code 6 is one byte written N bytes into its buffer;
// - with MISBEHAVING_CRASH set, setting DACB faults (null: a write through NULL, divide: an
//   integer division by zero, stack: a stack overflow, abort: abort(), throw: an uncaught C++
//   exception), from the calling thread or, with MISBEHAVING_THREAD, a worker's;
// - with MISBEHAVING_RESERVE set, OpenLabJack first reserves all the address space there is
//   (32-bit only);
// - with MISBEHAVING_SERIAL set, that is its serial number (-0, say).
// Setting DACA returns 5 and DACB 6; the rest answers as a module with the factory calibration
// whose user memory keeps what is written.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ljtdac/labjackud.h"

namespace {

int texts = 0;
bool overrun = false;
unsigned char memory[USER_MEM_SIZE] = {0x0b, 0xad, 0xca, 0xfe};

struct Spill {
  char *at;
  int fill;
  size_t count;
};

HANDLE allGo = nullptr;  // set once every worker of a write has started

DWORD WINAPI SpillOut(void *argument) {
  const Spill *spill = static_cast<const Spill *>(argument);
  if (allGo != nullptr)
    WaitForSingleObject(allGo, INFINITE);
  memset(spill->at, spill->fill, spill->count);
  return 0;
}

size_t Number(const char *name) {
  const char *bytes = getenv(name);
  return bytes != nullptr ? strtoul(bytes, nullptr, 10) : 0;
}

size_t Workers() {
  const size_t threads = Number("MISBEHAVING_THREADS");
  return threads > 0 ? threads : getenv("MISBEHAVING_THREAD") != nullptr ? 1 : 0;
}

// Runs work(argument) on count worker threads at once, and waits for them all.
void OnWorkers(size_t count, LPTHREAD_START_ROUTINE work, void *argument) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  allGo = go;
  HANDLE workers[256];
  if (count > 256)
    count = 256;
  for (size_t i = 0; i < count; ++i)
    workers[i] = CreateThread(nullptr, 0, work, argument, 0, nullptr);
  SetEvent(go);
  for (size_t i = 0; i < count; ++i) {
    WaitForSingleObject(workers[i], INFINITE);
    CloseHandle(workers[i]);
  }
}

// count bytes of fill at at, from this thread or workers'.
void Write(char *at, int fill, size_t count) {
  Spill spill = {at, fill, count};
  const size_t workers = Workers();
  if (workers == 0) {
    SpillOut(&spill);
    return;
  }
  OnWorkers(workers, SpillOut, &spill);
}

size_t Before(const char *name) {
  return Number(name);
}

// The late writer: it waits until the next call, writes into the text it kept, and that call
// waits for it.
char *lateText = nullptr;
HANDLE lateGo = nullptr;
HANDLE lateWriters[256];
size_t lateCount = 0;

DWORD WINAPI WriteLate(void *) {
  WaitForSingleObject(lateGo, INFINITE);
  memcpy(lateText, "late", 5);
  return 0;
}

void LetLateWriterIn() {
  if (lateCount == 0)
    return;
  SetEvent(lateGo);
  for (size_t i = 0; i < lateCount; ++i) {
    WaitForSingleObject(lateWriters[i], INFINITE);
    CloseHandle(lateWriters[i]);
  }
  lateCount = 0;
}

// The array of the first user-memory read, written into at the MISBEHAVING_LATE_AT-th.
char *lateArray = nullptr;
size_t memoryReads = 0;

DWORD WINAPI WriteLateArray(void *) {
  memcpy(lateArray, "late", 4);
  return 0;
}

void LateIntoTheFirstArray(intptr_t extra) {
  const size_t at = Number("MISBEHAVING_LATE_AT");
  if (at == 0)
    return;
  if (++memoryReads == 1)
    lateArray = reinterpret_cast<char *>(extra);
  else if (memoryReads == at)
    OnWorkers(1, WriteLateArray, nullptr);
}

volatile int zero = 0;
volatile int seven = 7;
volatile int sink = 0;  // where a fault's result goes, so that the fault is not left out

// Recurses until the stack runs out; the frame's array keeps the compiler from looping.
int Deeper(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth < 0)  // never: the stack runs out first
    return 0;
  return Deeper(depth + 1) + frame[0];
}

DWORD WINAPI Crash(void *) {
  const char *how = getenv("MISBEHAVING_CRASH");
  if (strcmp(how, "null") == 0) {
    *static_cast<volatile int *>(nullptr) = 1;
  } else if (strcmp(how, "divide") == 0) {
    sink = seven / zero;
  } else if (strcmp(how, "stack") == 0) {
    sink = Deeper(0);
  } else if (strcmp(how, "abort") == 0) {
    abort();
  } else if (strcmp(how, "throw") == 0) {
    throw 6;
  }
  return 0;
}

// Only a 32-bit process's: taking up a 64-bit one's 128 TiB makes Wine keep tens of GiB of
// bookkeeping, enough to bring a machine down.
void ReserveAllAddressSpace() {
  if (sizeof(void *) != 4)
    return;
  size_t size = static_cast<size_t>(1) << 31;
  while (size >= 64 * 1024) {
    if (VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS) == nullptr)
      size /= 2;
  }
}

void Overrun(intptr_t extra, size_t size, size_t past) {
  if (overrun)
    Write(reinterpret_cast<char *>(extra) + size, 'O', past);
}

size_t CalOverrun() {
  const char *bytes = getenv("MISBEHAVING_ARRAY_BYTES");
  if (bytes == nullptr)
    return 16;
  overrun = true;
  return strtoul(bytes, nullptr, 10);
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t, int32_t, const char *address, int32_t, int32_t *handle) {
  if (getenv("MISBEHAVING_RESERVE") != nullptr)
    ReserveAllAddressSpace();
  overrun = address != nullptr && strcmp(address, "overrun") == 0;
  *handle = 1;
  return 0;
}

int32_t LJ_STDCALL ePut(int32_t, int32_t ioType, int32_t channel, double, intptr_t extra) {
  LetLateWriterIn();
  if (ioType != IO_TDAC)
    return 0;
  if (channel == CH_TDAC_SET_DACA)
    return 5;
  if (channel == CH_TDAC_SET_DACB && getenv("MISBEHAVING_CRASH") != nullptr) {
    if (Workers() == 0)
      Crash(nullptr);
    else
      OnWorkers(1, Crash, nullptr);
  }
  if (channel == CH_TDAC_SET_DACB)
    return 6;
  if (channel == CH_TDAC_WRITE_USER_MEM)
    memcpy(memory, reinterpret_cast<const void *>(extra), USER_MEM_SIZE);
  return 0;
}

int32_t LJ_STDCALL eGet(int32_t, int32_t ioType, int32_t channel, double *value, intptr_t extra) {
  LetLateWriterIn();
  if (ioType != IO_TDAC)
    return 0;
  if (channel == CH_TDAC_READ_CAL) {
    const double cal[CAL_CONSTANTS] = {3269.4, 32804.6, 3282.1, 32741.3};
    const size_t before = Before("MISBEHAVING_ARRAY_BEFORE");
    if (before > 0)
      Write(reinterpret_cast<char *>(extra) - before, 'B', before);
    memcpy(reinterpret_cast<void *>(extra), cal, sizeof cal);
    Overrun(extra, sizeof cal, CalOverrun());
  } else if (channel == CH_TDAC_READ_USER_MEM) {
    LateIntoTheFirstArray(extra);
    memcpy(reinterpret_cast<void *>(extra), memory, USER_MEM_SIZE);
    Overrun(extra, USER_MEM_SIZE, 8);
  } else if (channel == CH_TDAC_SERIAL_NUMBER) {
    const char *serial = getenv("MISBEHAVING_SERIAL");
    *value = serial != nullptr ? strtod(serial, nullptr) : 41000777;
  }
  return 0;
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  ++texts;
  if (code == 6) {
    const char *bytes = getenv("MISBEHAVING_TEXT_BYTES");
    const size_t length = bytes != nullptr ? strtoul(bytes, nullptr, 10) : 299;
    const size_t before = Before("MISBEHAVING_TEXT_BEFORE");
    if (before > 0)
      Write(text - before, 'B', before);
    const size_t at = Number("MISBEHAVING_TEXT_AT");
    if (at > 0)
      Write(text + at, 'A', 1);
    Write(text, 'L', length);
    text[length] = '\0';
  } else {
    sprintf(text, "text number %d", texts);
    if (getenv("MISBEHAVING_LATE") != nullptr && lateText == nullptr) {
      lateText = text;
      lateGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      lateCount = Workers() > 1 ? Workers() : 1;
      if (lateCount > 256)
        lateCount = 256;
      for (size_t i = 0; i < lateCount; ++i)
        lateWriters[i] = CreateThread(nullptr, 0, WriteLate, nullptr, 0, nullptr);
    }
  }
}

}  // extern "C"
