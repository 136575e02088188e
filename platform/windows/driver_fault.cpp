// The top-level exception filter, which Windows asks only once no handler of the faulting
// thread's took the fault: a driver that handles its own exceptions keeps doing so.
#include "driver_fault.h"

#include <windows.h>

#include <atomic>

#include "run_end.h"

namespace {

const char *watcher = nullptr;
unsigned faultStatus = 0;
LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
DWORD ownCall = TLS_OUT_OF_INDEXES;  // each thread's innermost call under way
std::atomic<int> underWay{0};
std::atomic<const char *> latest{nullptr};  // the call that began last

void AppendFault(char *line, size_t *n, const EXCEPTION_RECORD *record) {
  switch (record->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
      AppendText(line, n,
                 record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "access violation"
                                                                     : "in-page error");
      if (record->NumberParameters >= 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        AppendText(line, n,
                   kind == 0   ? " reading from "
                   : kind == 8 ? " executing "
                               : " writing to ");
        AppendHex(line, n, record->ExceptionInformation[1]);
      }
      return;
    case EXCEPTION_STACK_OVERFLOW: AppendText(line, n, "stack overflow"); return;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: AppendText(line, n, "integer division by zero"); return;
    case EXCEPTION_INT_OVERFLOW: AppendText(line, n, "integer overflow"); return;
    case EXCEPTION_ILLEGAL_INSTRUCTION: AppendText(line, n, "illegal instruction"); return;
    case EXCEPTION_PRIV_INSTRUCTION: AppendText(line, n, "privileged instruction"); return;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: AppendText(line, n, "array bounds exceeded"); return;
    case EXCEPTION_DATATYPE_MISALIGNMENT: AppendText(line, n, "misaligned data"); return;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      AppendText(line, n, "floating-point division by zero");
      return;
    case 0xE06D7363:  // MSVC's C++ throw
    case 0x20474343:  // GCC's ("GCC" and a space), where it unwinds by Windows' own means
      AppendText(line, n, "uncaught C++ exception");
      return;
    default:
      AppendText(line, n, "exception ");
      AppendHex(line, n, record->ExceptionCode);
      return;
  }
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS *info) {
  if (underWay.load(std::memory_order_acquire) == 0)
    return previous != nullptr ? previous(info) : EXCEPTION_CONTINUE_SEARCH;
  const char *own =
      ownCall != TLS_OUT_OF_INDEXES ? static_cast<const char *>(TlsGetValue(ownCall)) : nullptr;
  const char *call = own != nullptr ? own : latest.load(std::memory_order_acquire);
  char line[256];
  size_t n = 0;
  AppendText(line, &n, watcher);
  AppendText(line, &n, " ");
  AppendText(line, &n, call != nullptr ? call : "call");
  AppendText(line, &n,
             own != nullptr ? " faulted (" : " was under way when another thread faulted (");
  AppendFault(line, &n, info->ExceptionRecord);
  AppendText(line, &n, "): the run ends here\n");
  EndTheRun(line, n, faultStatus);
}

// Room on the thread's stack for the filter after an overflow: Windows leaves a page or two
// otherwise, too little for the line. Wine commits a thread's whole stack and guards only its
// last pages, so that an overflow there leaves no room at all: a guard page above the
// guaranteed bytes makes it raise the overflow there instead, as Windows does. Windows has
// not committed that page yet, and is left alone.
constexpr ULONG kGuarantee = 64 * 1024;

void KeepStackForTheLine() {
  ULONG guarantee = kGuarantee;
  SetThreadStackGuarantee(&guarantee);
  MEMORY_BASIC_INFORMATION stack;
  if (VirtualQuery(&stack, &stack, sizeof stack) == 0)
    return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  char *guard = static_cast<char *>(stack.AllocationBase) + 3 * system.dwPageSize + kGuarantee;
  MEMORY_BASIC_INFORMATION page;
  if (VirtualQuery(guard, &page, sizeof page) == 0 || page.State != MEM_COMMIT ||
      (page.Protect & PAGE_GUARD) != 0 || guard >= reinterpret_cast<char *>(&page))
    return;
  DWORD old = 0;
  VirtualProtect(guard, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &old);
}

// Every thread that starts once the faults are watched keeps that room too: a driver's own
// threads among them. Windows calls an image's TLS callbacks on each new thread, before its
// start routine.
void NTAPI OnThread(void *, DWORD reason, void *) {
  if (reason == DLL_THREAD_ATTACH && watcher != nullptr)
    KeepStackForTheLine();
}

}  // namespace

extern "C" {
// The callback's entry in the image's TLS directory, which the runtime's start files lay out.
#ifdef _MSC_VER
#pragma section(".CRT$XLF", long, read)
__declspec(allocate(".CRT$XLF")) extern const PIMAGE_TLS_CALLBACK ljtdacOnThread = OnThread;
#else
extern const PIMAGE_TLS_CALLBACK ljtdacOnThread;
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK ljtdacOnThread = OnThread;
#endif
}

void WatchDriverFaults(const char *who, unsigned status) {
  if (watcher != nullptr)
    return;
  watcher = who;
  faultStatus = status;
  ownCall = TlsAlloc();
  KeepStackForTheLine();
  previous = SetUnhandledExceptionFilter(Unhandled);
}

DriverCall::DriverCall(const char *function) : outer_(nullptr) {
  if (ownCall != TLS_OUT_OF_INDEXES) {
    const DWORD error = GetLastError();  // TlsGetValue clears it; the caller's stands
    outer_ = TlsGetValue(ownCall);
    TlsSetValue(ownCall, const_cast<char *>(function));
    SetLastError(error);
  }
  latest.store(function, std::memory_order_release);
  underWay.fetch_add(1, std::memory_order_acq_rel);
}

DriverCall::~DriverCall() {
  underWay.fetch_sub(1, std::memory_order_acq_rel);
  if (ownCall != TLS_OUT_OF_INDEXES)
    TlsSetValue(ownCall, outer_);
}
