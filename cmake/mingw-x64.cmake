# 64-bit Windows with mingw-w64; its programs run here under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(LJTDAC_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs the test programs")
set(LJTDAC_WINESERVER /usr/lib/wine/wineserver64 CACHE FILEPATH "Wine server for the tests' prefix")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
