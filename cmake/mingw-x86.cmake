# 32-bit Windows with mingw-w64; its programs run here under the 32-bit Wine loader, through
# cmake/wine32.sh.in. Its prefix is a 64-bit one, served by the 64-bit server, as 64-bit
# Windows runs 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
set(LJTDAC_WINE32 /usr/lib/wine/wine CACHE FILEPATH "32-bit Wine loader that runs the test programs")
set(LJTDAC_WINESERVER /usr/lib/wine/wineserver64 CACHE FILEPATH "Wine server for the tests' prefix")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
