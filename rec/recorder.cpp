// The recording driver: a labjackud.dll that forwards each call to the real driver, unchanged,
// and appends a line for it to a trace file. Recording must never change what the program
// sees, nor what the driver sees: the real driver gets the program's calls and no other, so a
// trace that cannot be written costs only the trace.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "device_name.h"
#include "labjackud.h"
#include "trace.h"

namespace {

constexpr int32_t kNotLoaded = 1100;  // the binding's code for a driver that cannot be used

using OpenFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, const char *, int32_t, int32_t *);
using PutFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double, intptr_t);
using GetFn = int32_t(LJ_STDCALL *)(int32_t, int32_t, int32_t, double *, intptr_t);
using TextFn = void(LJ_STDCALL *)(int32_t, char *);

struct Real {
  OpenFn open = nullptr;
  PutFn put = nullptr;
  GetFn get = nullptr;
  TextFn text = nullptr;
  std::string failure;  // why the real driver cannot be used, naming the path tried
};

struct Trace {
  bool opened = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool failed = false;  // reported once; later lines are dropped
  uint64_t calls = 0;
};

std::mutex &TraceLock() {
  static std::mutex lock;
  return lock;
}

std::string Utf8(const std::wstring &text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n,
                      nullptr, nullptr);
  return narrow;
}

// Windows' own text for an error, without its closing dot, and the number.
std::string ErrorText(DWORD error) {
  wchar_t *buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::wstring text = n > 0 ? std::wstring(buffer, n) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  return Utf8(text) + " (Windows error " + std::to_string(error) + ")";
}

std::wstring Environment(const wchar_t *name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return L"";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}

HMODULE Self() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&Self), &self);
  return self;
}

// The real driver's full path: LJTDAC_REC_DRIVER, made absolute, or labjackud.dll in the
// system folder of this process's width. Never a bare name, which Windows would search for,
// and could find this very DLL.
std::wstring RealDriverPath() {
  std::wstring path = Environment(L"LJTDAC_REC_DRIVER");
  if (path.empty()) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
      return L"";
    return std::wstring(system, n) + L"\\labjackud.dll";
  }
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(got < n ? got : 0);
  return full.empty() ? path : full;
}

template <typename Fn>
void Resolve(HMODULE module, const char *name, Fn *fn, const char **missing) {
  const FARPROC found = GetProcAddress(module, name);
  if (found == nullptr && *missing == nullptr)
    *missing = name;
  // FARPROC is Windows' generic function pointer; the export is of type Fn.
  std::memcpy(fn, &found, sizeof *fn);
}

Real LoadReal() {
  Real real;
  const std::wstring path = RealDriverPath();
  // Outside text: shown escaped, so that it cannot act on the terminal it is printed to.
  const std::string shown = ShownPath(Utf8(path));
  if (path.empty()) {
    real.failure = "the real labjackud.dll could not be loaded: no system folder: " +
                   ErrorText(GetLastError());
    return real;
  }
  // Its own dependencies are looked for beside it, as when it is loaded in the usual way.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    real.failure = "the real labjackud.dll could not be loaded from " + shown + ": " +
                   ErrorText(GetLastError());
    return real;
  }
  if (module == Self()) {
    FreeLibrary(module);
    real.failure = "the real labjackud.dll is this recorder itself: " + shown +
                   " (set LJTDAC_REC_DRIVER to the real driver)";
    return real;
  }
  const char *missing = nullptr;
  Resolve(module, "OpenLabJack", &real.open, &missing);
  Resolve(module, "ePut", &real.put, &missing);
  Resolve(module, "eGet", &real.get, &missing);
  Resolve(module, "ErrorToString", &real.text, &missing);
  if (missing) {
    FreeLibrary(module);
    Real unusable;
    unusable.failure =
        "the real labjackud.dll has no function " + std::string(missing) + ": " + shown;
    return unusable;
  }
  return real;
}

const Real &TheReal() {
  static const Real real = LoadReal();
  return real;
}

void ReportOnce(Trace &trace, const std::string &problem) {
  if (trace.failed)
    return;
  trace.failed = true;
  const std::string line = "ljtdac-rec: the trace is not written: " + problem + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

// A new file that did not exist: a trace is never written over another.
HANDLE CreateNew(const std::wstring &path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// LJTDAC_REC_TRACE, or ljtdac-DATE-TIME.trace beside the program, with -2, -3 ... added when
// that name is taken.
void OpenTrace(Trace &trace) {
  trace.opened = true;
  std::wstring path = Environment(L"LJTDAC_REC_TRACE");
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!path.empty()) {
    if (IsDeviceName(path)) {
      ReportOnce(trace, ShownPath(Utf8(path)) + " names a device, not a file");
      return;
    }
    file = CreateNew(path);
    // A device by a name the rule above does not know (\\?\GLOBALROOT\Device\Null, say).
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
      CloseHandle(file);
      ReportOnce(trace, ShownPath(Utf8(path)) + " names a device, not a file");
      return;
    }
  } else {
    // The program's path may be longer than MAX_PATH: the buffer grows until it fits.
    std::wstring folder(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, &folder[0], static_cast<DWORD>(folder.size()))) ==
               folder.size() &&
           folder.size() < 32768)
      folder.resize(2 * folder.size());
    folder.resize(n < folder.size() ? n : 0);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
      ReportOnce(trace, "the program's folder is unknown: " + ErrorText(GetLastError()));
      return;
    }
    folder.resize(slash + 1);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    const std::wstring stem = folder + L"ljtdac-" + stamp;
    for (int attempt = 1; attempt <= 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
      path = stem + (attempt == 1 ? L"" : L"-" + std::to_wstring(attempt)) + L".trace";
      file = CreateNew(path);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
        break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    ReportOnce(trace, "cannot create " + ShownPath(Utf8(path)) + ": " + ErrorText(GetLastError()));
    return;
  }
  trace.file = file;
  const std::string header = TraceHeader(LJTDAC_VERSION, static_cast<int>(8 * sizeof(void *)));
  DWORD written = 0;
  if (!WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr) ||
      written != header.size())
    ReportOnce(trace, "cannot write " + ShownPath(Utf8(path)) + ": " + ErrorText(GetLastError()));
}

// Appends the call's line in one write, straight to the system: a program killed after a call
// still leaves that call's line.
void Append(TraceCall &call) {
  std::lock_guard<std::mutex> hold(TraceLock());
  static Trace trace;
  if (!trace.opened)
    OpenTrace(trace);
  call.number = ++trace.calls;
  if (trace.failed)
    return;
  const std::string line = FormatTraceCall(call);
  DWORD written = 0;
  if (!WriteFile(trace.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    ReportOnce(trace, "cannot write: " + ErrorText(GetLastError()));
}

uint64_t Now() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<uint64_t>(ticks.QuadPart);
}

uint64_t Micros(uint64_t start, uint64_t end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (end - start) * 1000000u / static_cast<uint64_t>(frequency.QuadPart);
}

void CopyText(const std::string &text, char *out) {
  const size_t n = text.size() < ERROR_TEXT_SIZE - 1 ? text.size() : ERROR_TEXT_SIZE - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Our own text for code, when the real driver cannot be used.
std::string OwnText(int32_t code) {
  return code == kNotLoaded ? TheReal().failure : "Unknown error code " + std::to_string(code);
}

// The bytes a buffer that the real driver fills gets beyond the caller's: a driver may write
// past what it was promised (a text of 299 bytes, say), and what it writes there must reach
// neither the caller's memory nor ours.
constexpr size_t kRoom = 64 * 1024;

// A copy of the caller's buffer for the real driver to fill, with ample room after it and, past
// that, a page that the process may not touch: a driver that writes past even the room faults
// inside its own call rather than spoiling memory unseen. The room holds a pattern, so that
// what the driver wrote there can be counted, up to the last byte it changed.
class GuardedCopy {
 public:
  GuardedCopy(const char *caller, size_t size) : size_(size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    usable_ = (size + kRoom + page - 1) / page * page;
    base_ = static_cast<char *>(
        VirtualAlloc(nullptr, usable_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ && !VirtualProtect(base_ + usable_, page, PAGE_NOACCESS, &old)) {
      VirtualFree(base_, 0, MEM_RELEASE);
      base_ = nullptr;
    }
    if (!base_)
      return;
    std::memcpy(base_, caller, size);
    for (size_t i = size; i < usable_; ++i) base_[i] = Pattern(i);
  }
  ~GuardedCopy() {
    if (base_)
      VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedCopy(const GuardedCopy &) = delete;
  GuardedCopy &operator=(const GuardedCopy &) = delete;

  // nullptr when the memory could not be had: the caller's buffer then goes to the driver.
  char *data() const {
    return base_;
  }

  // The bytes the driver wrote past the caller's size.
  uint64_t Overrun() const {
    size_t end = usable_;
    while (end > size_ && base_[end - 1] == Pattern(end - 1)) --end;
    return end - size_;
  }

 private:
  // Never 0, so that a terminator written in the room counts, and never ASCII, which a text is.
  static char Pattern(size_t i) {
    return static_cast<char>(0x80 | ((i * 37 + 11) & 0x7f));
  }

  size_t size_;
  size_t usable_ = 0;
  char *base_ = nullptr;
};

// Whether a 64-bit driver that reads the extra argument as 32 bits gets the address whole.
bool FitsInt32(intptr_t address) {
  return static_cast<intptr_t>(static_cast<int32_t>(address)) == address;
}

// The call's line, with its time, code and, for an array request, the bytes that came back.
// A failing call's text is not asked for here: the program asks for it next, and that call's
// line holds it.
void Finish(TraceCall &call, int32_t code, uint64_t micros) {
  call.micros = micros;
  call.code = code;
  Append(call);
}

// ePut and eGet alike: the array's bytes before and after the call go into the trace. The
// real driver fills a guarded copy of the array, and the program gets back only the array's
// own bytes.
template <typename Forward>
int32_t Request(TraceCall &call, intptr_t extra, Forward forward) {
  const size_t size = TraceArrayBytes(call.ioType, call.channel);
  call.extra = extra == 0 ? TraceExtra::kZero : size > 0 ? TraceExtra::kArray : TraceExtra::kOther;
  char *array = reinterpret_cast<char *>(extra);
  if (call.extra != TraceExtra::kArray) {
    const bool loaded = TheReal().put != nullptr;
    const uint64_t start = Now();
    const int32_t code = loaded ? forward(extra) : kNotLoaded;
    Finish(call, code, Micros(start, Now()));
    return code;
  }
  call.before.assign(array, size);
  const GuardedCopy copy(array, size);
  // An address that the program's own binding let through must reach a narrow driver whole
  // too; when ours would not, the program's array goes to the driver as it is.
  const intptr_t guarded = reinterpret_cast<intptr_t>(copy.data());
  const bool useCopy = copy.data() && (FitsInt32(guarded) || !FitsInt32(extra));
  // Loading the real driver, at the first call, is ours and not the call's time.
  const bool loaded = TheReal().put != nullptr;
  const uint64_t start = Now();
  const int32_t code = loaded ? forward(useCopy ? guarded : extra) : kNotLoaded;
  const uint64_t end = Now();
  if (useCopy) {
    std::memcpy(array, copy.data(), size);
    call.overrun = copy.Overrun();
  }
  call.after.assign(array, size);
  Finish(call, code, Micros(start, end));
  return code;
}

}  // namespace

extern "C" {

int32_t LJ_STDCALL OpenLabJack(int32_t deviceType, int32_t connectionType, const char *address,
                               int32_t firstFound, int32_t *handle) {
  TraceCall call;
  call.function = TraceFunction::kOpen;
  call.deviceType = deviceType;
  call.connectionType = connectionType;
  call.hasAddress = address != nullptr;
  if (address)
    call.address.assign(address, strnlen(address, ERROR_TEXT_SIZE));
  call.firstFound = firstFound;
  call.hasHandleOut = handle != nullptr;
  const Real &real = TheReal();
  const uint64_t start = Now();
  const int32_t code =
      real.open ? real.open(deviceType, connectionType, address, firstFound, handle) : kNotLoaded;
  const uint64_t end = Now();
  if (handle)
    call.handleOut = *handle;
  Finish(call, code, Micros(start, end));
  return code;
}

int32_t LJ_STDCALL ePut(int32_t handle, int32_t ioType, int32_t channel, double value,
                        intptr_t extra) {
  TraceCall call;
  call.function = TraceFunction::kPut;
  call.handle = handle;
  call.ioType = ioType;
  call.channel = channel;
  call.valueIn = value;
  return Request(call, extra, [&](intptr_t passed) {
    return TheReal().put(handle, ioType, channel, value, passed);
  });
}

int32_t LJ_STDCALL eGet(int32_t handle, int32_t ioType, int32_t channel, double *value,
                        intptr_t extra) {
  TraceCall call;
  call.function = TraceFunction::kGet;
  call.handle = handle;
  call.ioType = ioType;
  call.channel = channel;
  call.hasValue = value != nullptr;
  if (value)
    call.valueIn = *value;
  call.valueOut = call.valueIn;
  return Request(call, extra, [&](intptr_t passed) {
    const int32_t result = TheReal().get(handle, ioType, channel, value, passed);
    if (value)
      call.valueOut = *value;
    return result;
  });
}

void LJ_STDCALL ErrorToString(int32_t code, char *text) {
  TraceCall call;
  call.function = TraceFunction::kErrorText;
  call.textCode = code;
  call.hasTextBuffer = text != nullptr;
  const Real &real = TheReal();
  if (!real.text) {
    if (text)
      CopyText(OwnText(code), text);
  } else if (!text) {
    const uint64_t start = Now();
    real.text(code, text);  // the program's own null, passed on as it is
    call.micros = Micros(start, Now());
  } else {
    // The driver writes into ample room; the program gets at most ERROR_TEXT_SIZE - 1 bytes of
    // it and a terminator, whatever length the driver wrote.
    const GuardedCopy copy(text, ERROR_TEXT_SIZE);
    char *out = copy.data() ? copy.data() : text;
    const uint64_t start = Now();
    real.text(code, out);
    call.micros = Micros(start, Now());
    if (copy.data()) {
      call.overrun = copy.Overrun();
      std::memcpy(text, out, ERROR_TEXT_SIZE);
    }
    if (std::memchr(text, '\0', ERROR_TEXT_SIZE) == nullptr)
      text[ERROR_TEXT_SIZE - 1] = '\0';
  }
  call.hasText = text != nullptr;
  if (text)
    call.text.assign(text, strnlen(text, ERROR_TEXT_SIZE));
  Append(call);
}

}  // extern "C"
