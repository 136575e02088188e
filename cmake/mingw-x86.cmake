# 32-bit Windows with mingw-w64. Nothing from it runs here: 32-bit programs cannot run on
# these machines, so its binaries are only inspected.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
