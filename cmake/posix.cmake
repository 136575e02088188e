# POSIX: the program is linked with the simulated driver.
target_link_libraries(ljtdac PRIVATE ljtdac_sim)
include(cmake/sim_library.cmake)

# g++ links libm for the C++ runtime's sake, and GNU ld keeps it even once section garbage
# collection has removed the last reference to it; loading it is a sixth of a short run's
# instructions. Nothing the programs keep needs it, so they get the runtime's other libraries
# alone (as g++ gives them with -static-libstdc++ -static-libgcc).
# The runtime's libraries come from the bottom library, which every other one links, so that
# the linker sees them after all of ours.
if(LJTDAC_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_target_properties(ljtdac ljtdac-sim PROPERTIES LJTDAC_OWN_RUNTIME ON)
  target_link_options(ljtdac PRIVATE -nodefaultlibs)
  target_link_options(ljtdac-sim PRIVATE -nodefaultlibs)
  set(runtime -Wl,-Bstatic stdc++ -Wl,-Bdynamic gcc gcc_eh c gcc gcc_eh)
  target_link_libraries(ljtdac_layout INTERFACE
                        "$<$<BOOL:$<TARGET_PROPERTY:LJTDAC_OWN_RUNTIME>>:${runtime}>")
  # The inspector rounds recorded values with libm; its start-up is not what is measured.
  target_link_libraries(ljtdac-sim PRIVATE m)
endif()

# Nothing of ours throws or catches: an exception from the C++ runtime (out of memory) ends
# the program with the same message either way. Without landing pads and exception tables
# the stripped program is 8 KB smaller.
foreach(target IN LISTS LJTDAC_LIBRARIES ITEMS ljtdac ljtdac-sim)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endforeach()

# The tar.gz's programs: the same two, built from the same sources with the same flags, linked
# as static PIEs (the C library and the C++ runtime inside), so that they need no loader and no
# shared library and run on any x86-64 Linux, whatever its C library. They go to static/ under
# the same names. A function that a static C library warns about (user or host look-ups,
# locales, dlopen) fails their link. The .deb keeps the dynamic ones, as Debian wants.
# Builds that keep the runtimes out (the sanitizers' presets) make none.
set(LJTDAC_PROGRAMS ljtdac ljtdac-sim)
if(LJTDAC_STATIC_RUNTIME)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie LJTDAC_STATIC_PIE)
endif()
if(LJTDAC_STATIC_RUNTIME AND LJTDAC_STATIC_PIE)
  foreach(program ljtdac ljtdac-sim)
    set(twin ${program}-static)
    get_target_property(sources ${program} SOURCES)
    add_executable(${twin} ${sources})
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_target_property(value ${program} ${property})
      if(value)
        set_property(TARGET ${twin} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    # The project's libraries alone: the C and C++ runtimes come whole with -static-pie.
    get_target_property(libraries ${program} LINK_LIBRARIES)
    foreach(library IN LISTS libraries)
      if(TARGET ${library})
        target_link_libraries(${twin} PRIVATE ${library})
      endif()
    endforeach()
    target_link_options(${twin} PRIVATE -static-pie -Wl,--fatal-warnings)
    set_target_properties(${twin} PROPERTIES OUTPUT_NAME ${program} LJTDAC_STATIC_PIE ON
                                             RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
    list(APPEND LJTDAC_PROGRAMS ${twin})
  endforeach()
  install(TARGETS ljtdac-static ljtdac-sim-static RUNTIME DESTINATION bin COMPONENT static
          EXCLUDE_FROM_ALL)
else()
  set(LJTDAC_STATIC_PIE OFF)
  message(STATUS "no static PIEs in this build: the programs build, the tar.gz does not")
endif()

# The compiler's and the C runtime's version notes (.comment) say nothing to a user and vary
# with the build machine's toolchain.
foreach(program IN LISTS LJTDAC_PROGRAMS)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${program}>
    VERBATIM)
endforeach()

install(TARGETS ljtdac ljtdac-sim RUNTIME DESTINATION bin COMPONENT programs)
