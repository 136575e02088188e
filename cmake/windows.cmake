# Windows: the program loads labjackud.dll at run time through our binding. The simulated
# driver is built as a DLL of that name, but installed apart from the program, so that an
# installed ljtdac.exe finds the real driver.
target_sources(ljtdac PRIVATE driver/windows/binding.cpp)

add_library(labjackud SHARED ${LJTDAC_SIM_SOURCES} sim/windows/labjackud.def)
set_target_properties(labjackud PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/sim)
target_include_directories(labjackud PRIVATE sim)
target_link_libraries(labjackud PRIVATE ljtdac_driver_api)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def file names the plain exports, as the vendor's DLL has them; let the linker tie
  # them to the decorated __stdcall symbols (OpenLabJack@20) without a warning each.
  target_link_options(labjackud PRIVATE -Wl,--enable-stdcall-fixup)
endif()
ljtdac_warnings(labjackud)

install(TARGETS ljtdac RUNTIME DESTINATION bin)
install(TARGETS labjackud ljtdac-sim RUNTIME DESTINATION sim ARCHIVE EXCLUDE_FROM_ALL)

if(LJTDAC_WINE)
  set(LJTDAC_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()

# Each Windows file names its build under Properties > Details, so that a bench engineer can
# tell which ljtdac they run, and the simulated labjackud.dll from the vendor's.
enable_language(RC)
function(ljtdac_version_resource target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(LJTDAC_RC_FILETYPE VFT_DLL)
    set(LJTDAC_RC_FILE ${prefix}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(LJTDAC_RC_FILETYPE VFT_APP)
    set(LJTDAC_RC_FILE ${name}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  set(LJTDAC_RC_NAME ${name})
  set(LJTDAC_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
ljtdac_version_resource(ljtdac "LJTDAC module exerciser")
ljtdac_version_resource(ljtdac-sim "Simulated LJTDAC module inspector")
ljtdac_version_resource(labjackud "Simulated LabJack driver for testing ljtdac (not the vendor's)")
