# The simulated driver as a shared library for users' own programs: libljtdac-sim.so.1. It is
# built from the sources of the simulator and the layers below it, compiled again as
# position-independent code, so that the programs keep their own objects as they are. It
# shows only the functions of the export table (a version script), and carries the C++
# runtime inside, hidden, so that a C program needs nothing beyond the C library.
# Not in a sanitizer's build (the asan preset): its runtime would be one more library it needs.
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  return()
endif()
ljtdac_simulator_sources(sim_library_sources)
set(sim_map ${LJTDAC_SIM_MAP})  # from the export table (cmake/exports.cmake)
# With glibc, the library loads with the C library of Debian 11 too (see the file).
include(CheckSymbolExists)
check_symbol_exists(__GLIBC__ features.h LJTDAC_GLIBC)
if(LJTDAC_GLIBC AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  list(APPEND sim_library_sources ${CMAKE_SOURCE_DIR}/platform/posix/old_glibc.c)
endif()
# Its unload lets go of the module and of what the C++ runtime inside it holds.
list(APPEND sim_library_sources ${CMAKE_SOURCE_DIR}/sim/posix/unload.cpp)
add_library(ljtdac_sim_shared SHARED ${sim_library_sources})
target_include_directories(ljtdac_sim_shared PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
set_target_properties(ljtdac_sim_shared PROPERTIES
                      OUTPUT_NAME ljtdac-sim VERSION ${PROJECT_VERSION} SOVERSION 1
                      LINK_DEPENDS ${sim_map} LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_compile_options(ljtdac_sim_shared PRIVATE -fno-exceptions)
target_compile_definitions(ljtdac_sim_shared PRIVATE LJTDAC_VERSION="${PROJECT_VERSION}")
if(LJTDAC_STATIC_RUNTIME)
  target_compile_definitions(ljtdac_sim_shared PRIVATE LJTDAC_OWN_CXX_RUNTIME)
endif()
# The unwinder's thread functions are weak references: set to nothing, they ask for no 2.34
# versions, and the unwinder then takes no locks (platform/posix/old_glibc.c says why).
if(LJTDAC_GLIBC AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  target_link_options(ljtdac_sim_shared PRIVATE -Wl,--defsym=__pthread_key_create=0
                                                -Wl,--defsym=pthread_once=0)
endif()
target_link_options(ljtdac_sim_shared PRIVATE -Wl,--version-script=${sim_map}
                    -Wl,--exclude-libs,ALL -Wl,--as-needed -Wl,-z,defs
                    $<$<BOOL:${LJTDAC_STATIC_RUNTIME}>:-static-libstdc++ -static-libgcc>)
ljtdac_warnings(ljtdac_sim_shared)

# The library in one package, what a build needs in another (Debian's split): the headers, the
# link, the pkg-config file and the CMake package, each finding the others from where it lies.
# The .deb has them in the multiarch folder, as Debian wants (lib/x86_64-linux-gnu); an
# install and the tar.gz in lib/.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ljtdac-sim-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
function(ljtdac_install_sim libdir library_component dev_component)
  set(all ${ARGN})  # EXCLUDE_FROM_ALL: for a package only
  # How many folders up from libdir/pkgconfig the prefix is.
  string(REGEX REPLACE "[^/]+" ".." LJTDAC_SIM_UP "${libdir}")
  set(LJTDAC_SIM_LIBDIR ${libdir})
  set(out ${CMAKE_BINARY_DIR}/packaging/${dev_component})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/sim/ljtdac-sim.pc.in ${out}/ljtdac-sim.pc @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/sim/ljtdac-sim-config.cmake.in
                 ${out}/ljtdac-sim-config.cmake @ONLY)
  install(TARGETS ljtdac_sim_shared LIBRARY DESTINATION ${libdir}
          COMPONENT ${library_component} NAMELINK_COMPONENT ${dev_component} ${all})
  install(FILES ${CMAKE_SOURCE_DIR}/include/ljtdac/labjackud.h
                ${CMAKE_SOURCE_DIR}/include/ljtdac/sim.h
          DESTINATION include/ljtdac COMPONENT ${dev_component} ${all})
  install(FILES ${out}/ljtdac-sim.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${dev_component}
          ${all})
  install(FILES ${out}/ljtdac-sim-config.cmake
                ${CMAKE_BINARY_DIR}/packaging/ljtdac-sim-config-version.cmake
          DESTINATION ${libdir}/cmake/ljtdac-sim COMPONENT ${dev_component} ${all})
endfunction()
ljtdac_install_sim(lib simlib simdev)
if(CMAKE_LIBRARY_ARCHITECTURE)
  ljtdac_install_sim(lib/${CMAKE_LIBRARY_ARCHITECTURE} debsimlib debsimdev EXCLUDE_FROM_ALL)
endif()
# Debian updates the library cache with its ldconfig trigger, not from maintainer scripts
# (packaging/post-build.cmake takes out the ones CPack writes).
set(LJTDAC_DEB_LIBRARY_CONTROL ${CMAKE_SOURCE_DIR}/packaging/sim/triggers)

# The packages' own parts: the .deb's library and -dev packages each have Debian's copyright
# file and changelog, and the -dev one the examples among its documents; the tar.gz has the
# examples at its top.
set(sim_examples examples/bench.c examples/bench.py examples/test_bench.py
                 examples/CMakeLists.txt examples/bench.trace examples/station.c
                 examples/test_station.py)
foreach(package IN ITEMS libljtdac-sim1 libljtdac-sim-dev)
  string(REPLACE "-" "" component ${package}doc)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${sim_examples} DESTINATION share/doc/libljtdac-sim-dev/examples
        COMPONENT libljtdacsimdevdoc EXCLUDE_FROM_ALL)
install(FILES ${sim_examples} DESTINATION examples COMPONENT examples EXCLUDE_FROM_ALL)

# As for the programs: no compiler version notes in the library.
add_custom_command(TARGET ljtdac_sim_shared POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:ljtdac_sim_shared>
  VERBATIM)
