#include <gtest/gtest.h>

#include "platform/windows/device_name.h"

namespace {

// The names that Windows opens as a device wherever they stand, and their near misses, which
// are plain files.
TEST(DeviceName, ReservedNamesAndDevicePathsAreDevices) {
  const wchar_t *devices[] = {L"NUL",
                              L"nul",
                              L"Nul.trace",
                              L"nul.tar.gz",
                              L"NUL:",
                              L"nul .trace",
                              L"C:\\runs\\nul.trace",
                              L"C:/runs/CON",
                              L"con",
                              L"PRN",
                              L"aux.txt",
                              L"CONIN$",
                              L"conout$",
                              L"COM1",
                              L"com9.trace",
                              L"LPT1",
                              L"lpt9",
                              L"COM\u00b9",
                              L"lpt\u00b3.log",
                              L"C:NUL",
                              L"\\\\.\\NUL",
                              L"\\\\.\\C:\\runs\\run.trace",
                              L"//./pipe/x",
                              L"\\\\.\\PhysicalDrive0"};
  for (const wchar_t *path : devices) EXPECT_TRUE(IsDeviceName(path)) << path;
  const wchar_t *files[] = {L"run.trace",
                            L"NULL",
                            L"nul1",
                            L"connect.trace",
                            L"COM0",
                            L"COM10",
                            L"LPT",
                            L"xnul.trace",
                            L"C:\\nul\\run.trace",
                            L"\\\\?\\C:\\runs\\run.trace",
                            L"\\\\server\\share\\run.trace",
                            L"COM\u2074",
                            L"C:\\runs\\aux_2.trace",
                            L""};
  for (const wchar_t *path : files) EXPECT_FALSE(IsDeviceName(path)) << path;
}

}  // namespace
