# find_package(ljtdac-sim CONFIG REQUIRED) gives the imported target ljtdac::sim: the simulated
# LabJack driver and its headers. Relocatable: every path is found from where this file lies
# (lib/cmake/ljtdac-sim/).
get_filename_component(_ljtdac_sim_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET ljtdac::sim)
  add_library(ljtdac::sim SHARED IMPORTED)
  set_target_properties(ljtdac::sim PROPERTIES
    IMPORTED_LOCATION "${_ljtdac_sim_prefix}/lib/libljtdac-sim.so.1"
    IMPORTED_SONAME "libljtdac-sim.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${_ljtdac_sim_prefix}/include")
endif()
unset(_ljtdac_sim_prefix)
