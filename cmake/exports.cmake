# The simulated driver's export table (sim/exports.txt), read when the build is configured,
# and the files made from it in exports/: the DLL's .def file for each width, the SDK's, and the
# Linux version script. Each is written only when its text changes, so a configure that changes
# nothing rebuilds nothing.
set(LJTDAC_EXPORTS_TABLE ${CMAKE_SOURCE_DIR}/sim/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LJTDAC_EXPORTS_TABLE})

# LJTDAC_EXPORTS: the exported names in the table's order; LJTDAC_EXPORT_NODES: the version
# nodes, oldest first; per name, LJTDAC_EXPORT_BYTES_<name> and LJTDAC_EXPORT_NODE_<name>.
set(LJTDAC_EXPORTS "")
set(LJTDAC_EXPORT_NODES "")
file(STRINGS ${LJTDAC_EXPORTS_TABLE} rows)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "#.*" "" row "${row}")
  string(STRIP "${row}" row)
  if(row STREQUAL "" OR row MATCHES "^pending[ \t]")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${LJTDAC_EXPORTS_TABLE}: not a row of name, bytes, node, header: ${row}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 bytes)
  list(GET fields 2 node)
  list(APPEND LJTDAC_EXPORTS ${name})
  set(LJTDAC_EXPORT_BYTES_${name} ${bytes})
  set(LJTDAC_EXPORT_NODE_${name} ${node})
  if(NOT node IN_LIST LJTDAC_EXPORT_NODES)
    list(APPEND LJTDAC_EXPORT_NODES ${node})
  endif()
endforeach()

set(exports_dir ${CMAKE_BINARY_DIR}/exports)
function(ljtdac_write_if_changed path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()
set(made "; Made from sim/exports.txt when the build is configured.\n")

# The names as a 32-bit Windows DLL exports them: each under its plain name, as the vendor's
# DLL has it, and under its __stdcall-decorated names, as MSVC (_ePut@24) and mingw-w64
# (ePut@24) write them.
set(plain "")
set(aliases "")
set(decorated "")
set(msvc "")
foreach(name IN LISTS LJTDAC_EXPORTS)
  set(stdcall ${name}@${LJTDAC_EXPORT_BYTES_${name}})
  string(APPEND plain "  ${name}\n")
  string(APPEND aliases "  ${name} = ${stdcall}\n")
  string(APPEND msvc "  _${stdcall} = ${stdcall}\n")
  string(APPEND decorated "  ${stdcall}\n")
endforeach()
set(LJTDAC_SIM_DEF_X64 ${exports_dir}/labjackud.def)
ljtdac_write_if_changed(${LJTDAC_SIM_DEF_X64}
     "; The simulated labjackud.dll at x64: one calling convention, no decoration.\n${made}LIBRARY labjackud.dll\nEXPORTS\n${plain}")
set(LJTDAC_SIM_DEF_X86 ${exports_dir}/labjackud-x86.def)
ljtdac_write_if_changed(${LJTDAC_SIM_DEF_X86}
     "; The simulated labjackud.dll at x86: each function under its plain name, as the vendor's DLL\n; has it, and under its __stdcall-decorated names, as MSVC (_ePut@24) and mingw-w64 (ePut@24)\n; write them, so that a program linked against any form of import library loads it.\n${made}LIBRARY labjackud.dll\nEXPORTS\n${aliases}${msvc}${decorated}")
set(LJTDAC_SDK_DEF_X64 ${exports_dir}/sdk-x64/labjackud.def)
ljtdac_write_if_changed(${LJTDAC_SDK_DEF_X64}
     "; labjackud.dll for a 64-bit program: one calling convention, no decoration.\n${made}LIBRARY labjackud.dll\nEXPORTS\n${plain}")
set(LJTDAC_SDK_DEF_X86 ${exports_dir}/sdk-x86/labjackud.def)
ljtdac_write_if_changed(${LJTDAC_SDK_DEF_X86}
     "; labjackud.dll for a 32-bit program: each function under its __stdcall name (argument bytes\n; after the @). An import library made from this with the decoration removed (dlltool -k, or\n; lib.exe) imports the plain names, which the vendor's driver and the simulated one both have.\n${made}LIBRARY labjackud.dll\nEXPORTS\n${decorated}")

# The Linux version script: each node names its own functions and inherits the one before it;
# the first keeps everything else, the C++ runtime linked inside among it, local.
set(map "/* What the shared library shows: the driver's four functions and the simulator's own\n * control. Everything else, the C++ runtime linked inside it among them, stays local.\n * Made from sim/exports.txt when the build is configured. */\n")
set(previous "")
foreach(node IN LISTS LJTDAC_EXPORT_NODES)
  string(APPEND map "${node} {\n  global:\n")
  foreach(name IN LISTS LJTDAC_EXPORTS)
    if(LJTDAC_EXPORT_NODE_${name} STREQUAL node)
      string(APPEND map "    ${name};\n")
    endif()
  endforeach()
  if(previous STREQUAL "")
    string(APPEND map "  local:\n    *;\n};\n")
  else()
    string(APPEND map "} ${previous};\n")
  endif()
  set(previous ${node})
endforeach()
set(LJTDAC_SIM_MAP ${exports_dir}/libljtdac-sim.map)
ljtdac_write_if_changed(${LJTDAC_SIM_MAP} "${map}")
