# POSIX: the program is linked with the simulated driver, and the tick count is ours.
target_sources(ljtdac PRIVATE driver/posix/ticks.cpp)
target_link_libraries(ljtdac PRIVATE ljtdac_sim)

install(TARGETS ljtdac ljtdac-sim RUNTIME DESTINATION bin)
