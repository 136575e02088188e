#include "trace_file.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/windows/device_name.h"
#include "platform/windows/environment.h"
#include "platform/windows/windows_text.h"

namespace {

struct Trace {
  bool opened = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string shown;     // its path, as messages show it
  uint64_t whole = 0;    // the bytes of the whole lines written, the header's included
  bool stopped = false;  // said once on stderr; nothing more is written
  uint64_t calls = 0;
};

std::string Shown(const std::wstring &path) {
  return ShownPath(Utf8(path.data(), path.size()));
}

void Say(const std::string &message) {
  const std::string line = "ljtdac-rec: " + message + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

void Refuse(Trace &trace, const std::string &problem) {
  trace.stopped = true;
  Say("the trace is not written: " + problem);
}

// Writes text in one write; "" when all of it was written, else why not.
std::string WriteLine(HANDLE file, const std::string &text) {
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return WindowsErrorText(GetLastError());
  if (written == text.size())
    return "";
  // A short write leaves no error behind. Writing the rest says why the system stopped: a full
  // disk fails it with ERROR_DISK_FULL. The line is given up all the same.
  DWORD more = 0;
  if (!WriteFile(file, text.data() + written, static_cast<DWORD>(text.size() - written), &more,
                 nullptr))
    return WindowsErrorText(GetLastError());
  return "the system wrote " + std::to_string(written) + " of its " + std::to_string(text.size()) +
         " bytes";
}

// After a failed write: the file goes back to the end of its last whole line, so that every
// call before stays readable, and nothing more is written.
void Stop(Trace &trace, const std::string &reason) {
  trace.stopped = true;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(trace.whole);
  bool cut = SetFilePointerEx(trace.file, end, nullptr, FILE_BEGIN) && SetEndOfFile(trace.file);
  const DWORD cutError = GetLastError();
  // The cut can fail where there was nothing to cut: Wine fails SetEndOfFile at the file's own
  // size on a full disk. A file that ends at its last whole line is whole all the same.
  LARGE_INTEGER size;
  if (!cut && GetFileSizeEx(trace.file, &size) && size.QuadPart == end.QuadPart)
    cut = true;
  const std::string after =
      cut ? "; nothing more is written to it"
          : "; its last line is left cut short (" + WindowsErrorText(cutError) + ")";
  if (trace.whole == 0) {
    Say("the trace is not written: cannot write " + trace.shown + ": " + reason + after);
    return;
  }
  Say("the trace ends after call " + std::to_string(trace.calls - 1) + ": cannot write call " +
      std::to_string(trace.calls) + " to " + trace.shown + ": " + reason + after);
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
  std::wstring path = WideEnvironment(L"LJTDAC_REC_TRACE");
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!path.empty()) {
    if (IsDeviceName(path)) {
      Refuse(trace, Shown(path) + " names a device, not a file");
      return;
    }
    file = CreateNew(path);
    // A device by a name the rule above does not know (\\?\GLOBALROOT\Device\Null, say).
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
      CloseHandle(file);
      Refuse(trace, Shown(path) + " names a device, not a file");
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
      Refuse(trace, "the program's folder is unknown: " + WindowsErrorText(GetLastError()));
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
    Refuse(trace, "cannot create " + Shown(path) + ": " + WindowsErrorText(GetLastError()));
    return;
  }
  trace.file = file;
  trace.shown = Shown(path);
  const std::string header = TraceHeader(LJTDAC_VERSION, static_cast<int>(8 * sizeof(void *)));
  const std::string failed = WriteLine(file, header);
  if (!failed.empty()) {
    Stop(trace, failed);
    return;
  }
  trace.whole = header.size();
}

}  // namespace

// Straight to the system, without a buffer of ours: a program killed after a call still
// leaves that call's line.
void AppendToTrace(TraceCall &call) {
  static std::mutex lock;
  static Trace trace;
  std::lock_guard<std::mutex> hold(lock);
  call.number = ++trace.calls;
  if (!trace.opened)
    OpenTrace(trace);
  if (trace.stopped)
    return;
  const std::string line = FormatTraceCall(call);
  const std::string failed = WriteLine(trace.file, line);
  if (!failed.empty()) {
    Stop(trace, failed);
    return;
  }
  trace.whole += line.size();
}
