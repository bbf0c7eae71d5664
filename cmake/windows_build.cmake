# The Windows programs, their resources and the checks of their form.
enable_language(C RC)
include(${PROJECT_SOURCE_DIR}/cmake/python.cmake)

# Small, static, and the same bytes from every build: no timestamp, no
# build path, no symbols. No exceptions and no type information anywhere in
# the programs, so that no exception runtime or unwinder is linked (the PE
# checks read the link map to prove it).
#
# The smallest code (-Oz; the link repeats it for the whole-program
# optimisation): data aligned only as far as the ABI asks, not wider for
# speed, and the stack kept at the 4-byte alignment that Win32 promises a
# function, without the code that would keep it at 16 (the programs hold
# no SSE data that needs more).
#
# No frame of the programs is larger than 3 KiB, and none grows at run time
# (no variable-length array, no alloca): the compiler refuses to build one
# that is, when it compiles each unit and again when the link has put the
# program together. The system grows a stack one guard page at a time, so a
# frame must never reach past the page below the last one touched; within a
# page it cannot, and the compiler would probe none of these frames anyway.
# The larger texts of a run are kept in static storage instead. With no
# frame to probe, no stack probe is called (-mno-stack-arg-probe), and the
# code pushes each outgoing argument, where the probe's call form needs
# them stored into room set aside in every frame: a tenth of the code.
#
# No frame pointer is kept, as is usual for x86 release code: nothing in
# the programs walks their frames but the one file below. What it costs is a
# debugger's walk of the stack without symbols (none are shipped), which
# then finds the callers by scanning the stack rather than by a chain of
# frame pointers.
set(VELNOK_WIN32_SIZE_OPTIONS -Oz -malign-data=abi -mpreferred-stack-boundary=2
  -mno-stack-arg-probe -fomit-frame-pointer)
set(VELNOK_WIN32_FRAME_OPTIONS -Werror=frame-larger-than=3072 -Werror=vla -Werror=alloca)
set(VELNOK_WIN32_COMPILE_OPTIONS
  ${VELNOK_WIN32_SIZE_OPTIONS} ${VELNOK_WIN32_FRAME_OPTIONS}
  -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti> -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
# The programs' own start-up (win32/startup.c) in place of the C
# run-time's, and a linker script with fewer sections. The symbols are kept
# until the end (VELNOK_WIN32_STRIP), so that a test build can keep them.
set(VELNOK_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/win32/program.ld)
# The line-table build (the own-code preset), which the bench reads
# function by function and file by file: the same code, with line tables
# (-g1) and symbols kept. Debug information changes no instruction, so its
# .text is the shipped one's, byte for byte in size; its script is the
# programs' own, keeping the debug sections in place of dropping them.
option(VELNOK_LINE_TABLES "Build the programs with line tables and symbols, for the bench" OFF)
if(VELNOK_LINE_TABLES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELNOK_LINKER_SCRIPT})
  file(READ ${VELNOK_LINKER_SCRIPT} velnok_script)
  string(REPLACE "    *(.debug*)\n    *(.zdebug*)\n" "" velnok_script "${velnok_script}")
  # After every section of the image, as the toolchain's own script has
  # them: not loaded.
  set(velnok_debug_sections "")
  foreach(part aranges info abbrev line line_str str loclists rnglists frame)
    string(APPEND velnok_debug_sections
      "  .debug_${part} BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_${part}) }\n")
  endforeach()
  string(REGEX REPLACE "}[ \n]*$" "${velnok_debug_sections}}\n" velnok_script "${velnok_script}")
  set(VELNOK_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/program-line-tables.ld)
  file(WRITE ${VELNOK_LINKER_SCRIPT} "${velnok_script}")
  list(APPEND VELNOK_WIN32_COMPILE_OPTIONS -g1)
endif()
# The header names the oldest Windows the programs run on, Vista (6.0): they
# import functions that came with it (SetThreadStackGuarantee).
set(VELNOK_WIN32_LINK_OPTIONS
  ${VELNOK_WIN32_SIZE_OPTIONS}
  -static -nostartfiles
  -Wl,-e,_WinMainCRTStartup
  -Wl,--default-script=${VELNOK_LINKER_SCRIPT}
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  -Wl,--major-os-version,6,--minor-os-version,0
  -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
set(VELNOK_WIN32_STRIP -s)
if(VELNOK_LINE_TABLES)
  list(APPEND VELNOK_WIN32_LINK_OPTIONS -g1)
  set(VELNOK_WIN32_STRIP "")
endif()

target_compile_options(velnok_core PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})

add_library(velnok_win32 STATIC
  win32/caller_context.cpp
  win32/code_location.cpp
  win32/command_line.cpp
  win32/environment.cpp
  win32/error_text.cpp
  win32/exit.cpp
  win32/failure_end.cpp
  win32/fault_handler.cpp
  win32/library_search.cpp
  win32/memory.cpp
  win32/message_box.cpp
  win32/process.cpp
  win32/program_entry.cpp
  win32/registry.cpp
)
target_link_libraries(velnok_win32 PUBLIC velnok_core)
target_compile_options(velnok_win32 PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})
# On x86 the system's RtlCaptureContext takes the registers it gives from its
# caller's frame pointer: the one function that calls it keeps one.
set_source_files_properties(win32/caller_context.cpp PROPERTIES
  COMPILE_OPTIONS -fno-omit-frame-pointer)
target_compile_definitions(velnok_win32 PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(resources)

add_library(velnok_startup OBJECT win32/startup.c win32/c_functions.c)
target_compile_options(velnok_startup PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})
# The library functions written as loops must not become calls of
# themselves.
set_source_files_properties(win32/c_functions.c PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
# What the test programs that call the C run-time DLL add to it.
add_library(velnok_c_runtime_startup OBJECT win32/c_runtime_startup.c)
target_compile_options(velnok_c_runtime_startup PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})

# The system's libraries, right after the project's own. With the own
# start-up nothing asks for an import before the whole-program optimisation
# has run, and ld 2.40 then crashes (signal 11) on some orders of the
# import libraries, such as kernel32 before advapi32 with nothing from
# msvcrt ahead of them, or msvcrt ahead of advapi32 before kernel32; so it
# does with the script given as -T rather than as the default script. The
# programs and the bench's floors call nothing of the C run-time DLL and do
# not import it; the test programs that call the C library (the fault
# probe's C++ strings and operator new) link it, first.
set(VELNOK_SYSTEM_LIBRARIES advapi32 kernel32)
set(VELNOK_SYSTEM_LIBRARIES_WITH_C_RUNTIME msvcrt kernel32 advapi32)

# The run-time replacements, an object of the test programs that use the
# C++ library's strings or operator new, ahead of every library. The
# programs use neither, nor operator delete (the System interface has no
# virtual destructor): should they come to use any, the library's own
# objects come in, which the PE checks of the link map refuse.
set(VELNOK_LEAN_RUNTIME ${PROJECT_SOURCE_DIR}/win32/lean_runtime.cpp)

# A Windows program of this project:
#   velnok_windows_program(<name> SOURCES <file>... [LIBRARIES <lib>...]
#                          [C_RUNTIME] [LARGE_FRAMES])
# its sources and the start-up, then its libraries and the system's (with
# C_RUNTIME the C run-time DLL too, and its start-up), with the programs' options and link,
# and a link map beside it for the checks. With LARGE_FRAMES (a test
# program whose own code needs frames larger than a page) its own sources
# are built with the toolchain's stack probe, and its link does not hold
# frames to the programs' bound; the libraries' code is built as it is for
# the programs, whose links hold it to the bound.
function(velnok_windows_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "C_RUNTIME;LARGE_FRAMES" "" "SOURCES;LIBRARIES")
  add_executable(${name} WIN32 ${ARG_SOURCES} $<TARGET_OBJECTS:velnok_startup>)
  set(system_libraries ${VELNOK_SYSTEM_LIBRARIES})
  if(ARG_C_RUNTIME)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:velnok_c_runtime_startup>)
    set(system_libraries ${VELNOK_SYSTEM_LIBRARIES_WITH_C_RUNTIME})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} ${system_libraries})
  target_compile_options(${name} PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})
  set(frame_options ${VELNOK_WIN32_FRAME_OPTIONS})
  if(ARG_LARGE_FRAMES)
    target_compile_options(${name} PRIVATE -mstack-arg-probe -Wno-frame-larger-than)
    set(frame_options "")
  endif()
  target_link_options(${name} PRIVATE ${VELNOK_WIN32_LINK_OPTIONS} ${frame_options}
    -Wl,-Map,$<TARGET_FILE:${name}>.map)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${VELNOK_LINKER_SCRIPT}
    INTERPROCEDURAL_OPTIMIZATION ON)
endfunction()

# One of the programs of variants/variants.json, stripped: the shared
# variant and entry sources, compiled with the program's variant.h.
function(velnok_program name)
  velnok_windows_program(${name}
    SOURCES variants/variant.cpp variants/main.cpp
    LIBRARIES velnok_win32 ${name}_resources)
  target_include_directories(${name} PRIVATE ${VELNOK_VARIANT_DIR}/${name})
  target_link_options(${name} PRIVATE ${VELNOK_WIN32_STRIP})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

foreach(program ${VELNOK_PROGRAMS})
  velnok_program(${program})
endforeach()

# Whole-program optimisation: a few KiB less, same behaviour.
set_property(TARGET velnok_core velnok_win32
  PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)

add_subdirectory(tests/pe)
add_subdirectory(tests/installer)
add_subdirectory(tests/faults)
add_subdirectory(bench/win32)
add_subdirectory(tests/wine)
