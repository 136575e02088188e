# The zip's README.txt says which width it is.
math(EXPR LJTDAC_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")

# Windows: the program loads labjackud.dll at run time through our binding. The simulated
# driver is built as a DLL of that name, but installed apart from the program, so that an
# installed ljtdac.exe finds the real driver.
add_library(ljtdac_binding STATIC driver/windows/address_guard.cpp driver/windows/binding.cpp
                                  driver/windows/binding_text.cpp)
target_link_libraries(ljtdac_binding PUBLIC ljtdac_platform ljtdac_api)
ljtdac_warnings(ljtdac_binding)
target_link_libraries(ljtdac PRIVATE ljtdac_binding)

# Embeds the programs' application manifest (UTF-8 code page, long paths, Windows 7 to 11).
# MSVC's linker writes a manifest of its own; given ours as a source, CMake has it merged
# into that one, so the program still carries exactly one. Ours says asInvoker already, so
# the linker is told to leave that part out.
enable_language(RC)
set_property(SOURCE cmake/windows/manifest.rc PROPERTY
             OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/ljtdac.manifest)
function(ljtdac_manifest target)
  if(MSVC)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/windows/ljtdac.manifest)
    target_link_options(${target} PRIVATE /MANIFESTUAC:NO)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/windows/manifest.rc)
    # The .rc names the manifest without a folder; windres finds it on the include path.
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/windows)
  endif()
endfunction()
ljtdac_manifest(ljtdac)
ljtdac_manifest(ljtdac-sim)

# The 64-bit program is built not large-address-aware, so that Windows keeps all of its
# addresses below 2 GB: any array address it passes survives a driver that reads the extra
# argument as a 32-bit integer. GNU ld cannot clear the flag for 64-bit images.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  if(MSVC)
    target_link_options(ljtdac PRIVATE /LARGEADDRESSAWARE:NO)
  else()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_custom_command(TARGET ljtdac POST_BUILD
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/clear_large_address_aware.py
              $<TARGET_FILE:ljtdac>
      VERBATIM)
  endif()
endif()

# At x86 the simulated DLL exports the decorated names too (_ePut@24), so that a user's program
# linked against either form of import library loads it. Both .def files come from the export
# table (cmake/exports.cmake).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(sim_def ${LJTDAC_SIM_DEF_X86})
else()
  set(sim_def ${LJTDAC_SIM_DEF_X64})
endif()
# Its DllMain lets go of the module at an unload (FreeLibrary).
add_library(labjackud SHARED ${sim_def} sim/windows/dll_main.cpp)
set_target_properties(labjackud PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/sim)
target_link_libraries(labjackud PRIVATE ljtdac_sim_objects)
ljtdac_warnings(labjackud)

# The recording driver: another labjackud.dll, which forwards to the real one and writes a
# trace of the calls. It too stays apart from the program, in rec/.
add_library(labjackud_rec SHARED rec/recorder.cpp rec/real_driver.cpp rec/trace_file.cpp
                                  rec/labjackud.def)
set_target_properties(labjackud_rec PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rec)
target_compile_definitions(labjackud_rec PRIVATE LJTDAC_VERSION="${PROJECT_VERSION}")
target_link_libraries(labjackud_rec PRIVATE ljtdac_trace ljtdac_platform ljtdac_api)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(labjackud_rec PRIVATE -Wl,--enable-stdcall-fixup)
endif()
ljtdac_warnings(labjackud_rec)

install(TARGETS ljtdac RUNTIME DESTINATION bin)
install(TARGETS labjackud_rec RUNTIME DESTINATION rec ARCHIVE EXCLUDE_FROM_ALL)
install(TARGETS labjackud ljtdac-sim RUNTIME DESTINATION sim ARCHIVE EXCLUDE_FROM_ALL)

if(LJTDAC_WINE32)
  include(cmake/wine32.cmake)
endif()
# Where no loader can run this build's programs, they are built and inspected, not run; the
# reason stays in wine-unavailable.txt, which scripts/test.sh reports.
file(REMOVE ${CMAKE_BINARY_DIR}/wine-unavailable.txt)
if(LJTDAC_WINE)
  execute_process(COMMAND ${LJTDAC_WINE} --version RESULT_VARIABLE wine_status
                  OUTPUT_QUIET ERROR_VARIABLE wine_error)
  if(NOT wine_status EQUAL 0)
    string(STRIP "${LJTDAC_WINE} --version failed: ${wine_error}" wine_error)
    message(WARNING "${wine_error}\nThe ${CMAKE_SYSTEM_PROCESSOR} programs are built and "
                    "inspected, not run.")
    file(WRITE ${CMAKE_BINARY_DIR}/wine-unavailable.txt "${wine_error}\n")
    set(LJTDAC_WINE "")
    file(REMOVE ${CMAKE_BINARY_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-server.sh)
  endif()
endif()
if(LJTDAC_WINE)
  set(LJTDAC_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  configure_file(cmake/wine-server.sh.in ${CMAKE_BINARY_DIR}/wine-server.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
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
ljtdac_version_resource(labjackud_rec "Recording LabJack driver for ljtdac: forwards to the real one (not the vendor's)")

# sdk\: what a user's own program builds against: the headers, the .def file and the import
# libraries, made from that .def file with the decoration removed, so that a program imports
# the plain names, which the vendor's driver has as well. The MSVC one needs llvm-dlltool.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(sdk_def ${LJTDAC_SDK_DEF_X86})
  set(sdk_machine i386)
else()
  set(sdk_def ${LJTDAC_SDK_DEF_X64})
  set(sdk_machine i386:x86-64)
endif()
set(sdk_lib ${CMAKE_BINARY_DIR}/sdk/lib)
find_program(LJTDAC_DLLTOOL NAMES ${MINGW_TRIPLE}-dlltool dlltool REQUIRED)
find_program(LJTDAC_LLVM_DLLTOOL NAMES llvm-dlltool)
set(sdk_outputs ${sdk_lib}/labjackud.def ${sdk_lib}/liblabjackud.dll.a)
set(sdk_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sdk_lib}
    COMMAND ${CMAKE_COMMAND} -E copy ${sdk_def} ${sdk_lib}/labjackud.def
    # dlltool names the library's symbols and members after its output path and its own temporary
    # names: given in the library's folder, with a prefix of ours, they are the same in any build.
    COMMAND ${CMAKE_COMMAND} -E chdir ${sdk_lib}
            ${LJTDAC_DLLTOOL} -k -t labjackud -d ${sdk_def} -l liblabjackud.dll.a)
if(LJTDAC_LLVM_DLLTOOL)
  list(APPEND sdk_commands COMMAND ${LJTDAC_LLVM_DLLTOOL} -m ${sdk_machine} -k -d ${sdk_def}
                                   -l ${sdk_lib}/labjackud.lib)
  list(APPEND sdk_outputs ${sdk_lib}/labjackud.lib)
endif()
add_custom_command(OUTPUT ${sdk_outputs} ${sdk_commands} DEPENDS ${sdk_def} VERBATIM)
add_custom_target(ljtdac_sdk ALL DEPENDS ${sdk_outputs})
install(FILES ${sdk_outputs} DESTINATION sdk/lib)
install(FILES ${CMAKE_SOURCE_DIR}/include/ljtdac/labjackud.h ${CMAKE_SOURCE_DIR}/include/ljtdac/sim.h
        DESTINATION sdk/include/ljtdac)
install(FILES ${CMAKE_SOURCE_DIR}/examples/bench.c ${CMAKE_SOURCE_DIR}/examples/bench.py
              ${CMAKE_SOURCE_DIR}/examples/test_bench.py ${CMAKE_SOURCE_DIR}/examples/bench.trace
        DESTINATION examples)
