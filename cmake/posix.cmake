# POSIX: the program is linked with the simulated driver, and the tick count is ours.
target_sources(ljtdac PRIVATE driver/posix/ticks.cpp)
target_link_libraries(ljtdac PRIVATE ljtdac_sim)

# g++ links libm for the C++ runtime's sake, and GNU ld keeps it even once section garbage
# collection has removed the last reference to it; loading it is a sixth of a short run's
# instructions. Nothing the programs keep needs it, so they get the runtime's other libraries
# alone (as g++ gives them with -static-libstdc++ -static-libgcc).
if(LJTDAC_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(program ljtdac ljtdac-sim)
    target_link_options(${program} PRIVATE -nodefaultlibs)
    target_link_libraries(${program} PRIVATE -Wl,-Bstatic stdc++ -Wl,-Bdynamic gcc gcc_eh c
                                             gcc gcc_eh)
  endforeach()
  # The inspector rounds recorded values with libm; its start-up is not what is measured.
  target_link_libraries(ljtdac-sim PRIVATE m)
endif()

# Nothing of ours throws or catches: an exception from the C++ runtime (out of memory) ends
# the program with the same message either way. Without landing pads and exception tables
# the stripped program is 8 KB smaller.
foreach(target ljtdac ljtdac-sim ljtdac_app ljtdac_sim)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endforeach()

# The compiler's and the C runtime's version notes (.comment) say nothing to a user and vary
# with the build machine's toolchain.
foreach(program ljtdac ljtdac-sim)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${program}>
    VERBATIM)
endforeach()

install(TARGETS ljtdac ljtdac-sim RUNTIME DESTINATION bin)
