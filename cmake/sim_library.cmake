# The simulated driver as a shared library for users' own programs: libljtdac-sim.so.1. It is
# built from the sources of the simulator and the layers below it, compiled again as
# position-independent code, so that the programs keep their own objects as they are. It
# shows only the driver's four functions and LjtdacSim* (a version script), and carries the C++
# runtime inside, hidden, so that a C program needs nothing beyond the C library.
# Not in a sanitizer's build (the asan preset): its runtime would be one more library it needs.
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  return()
endif()
set(sim_library_sources)
foreach(library ljtdac_platform ljtdac_common ljtdac_module ljtdac_sim_objects)
  get_target_property(sources ${library} SOURCES)
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
  list(APPEND sim_library_sources ${sources})
endforeach()
set(sim_map ${CMAKE_SOURCE_DIR}/sim/posix/libljtdac-sim.map)
add_library(ljtdac_sim_shared SHARED ${sim_library_sources})
target_include_directories(ljtdac_sim_shared PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
set_target_properties(ljtdac_sim_shared PROPERTIES
                      OUTPUT_NAME ljtdac-sim VERSION ${PROJECT_VERSION} SOVERSION 1
                      LINK_DEPENDS ${sim_map} LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_compile_options(ljtdac_sim_shared PRIVATE -fno-exceptions)
target_link_options(ljtdac_sim_shared PRIVATE -Wl,--version-script=${sim_map}
                    -Wl,--exclude-libs,ALL -Wl,--as-needed -Wl,-z,defs
                    $<$<BOOL:${LJTDAC_STATIC_RUNTIME}>:-static-libstdc++ -static-libgcc>)
ljtdac_warnings(ljtdac_sim_shared)

# The library in one package, what a build needs in another (Debian's split): the headers, the
# link, the pkg-config file and the CMake package, found from where they lie.
install(TARGETS ljtdac_sim_shared LIBRARY DESTINATION lib COMPONENT simlib
        NAMELINK_COMPONENT simdev)
install(FILES include/ljtdac/labjackud.h include/ljtdac/sim.h DESTINATION include/ljtdac
        COMPONENT simdev)
configure_file(packaging/sim/ljtdac-sim.pc.in ${CMAKE_BINARY_DIR}/packaging/ljtdac-sim.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ljtdac-sim.pc DESTINATION lib/pkgconfig
        COMPONENT simdev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ljtdac-sim-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES packaging/sim/ljtdac-sim-config.cmake
              ${CMAKE_BINARY_DIR}/packaging/ljtdac-sim-config-version.cmake
        DESTINATION lib/cmake/ljtdac-sim COMPONENT simdev)
