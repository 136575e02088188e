# The simulated driver as a shared library for users' own programs: libljtdac-sim.so.1. It is
# built from the sources of the simulator and the layers below it, compiled again as
# position-independent code, so that the programs keep their own objects as they are. It
# shows only the driver's four functions and LjtdacSim* (a version script), and carries the C++
# runtime inside, hidden, so that a C program needs nothing beyond the C library.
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
