# The two Windows programs, their resources and the checks of their form.
enable_language(RC)

# Faulting instructions get clean-ups of their own, so that a system fault
# turned into an exception unwinds the frame it arose in.
target_compile_options(velnok_core PUBLIC -fnon-call-exceptions)

# Small, static, and the same bytes from every build: no timestamp, no
# build path, no symbols.
set(VELNOK_WIN32_COMPILE_OPTIONS
  -ffunction-sections -fdata-sections
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
set(VELNOK_WIN32_LINK_OPTIONS
  -static -s
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp)
target_compile_options(velnok_core PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})

add_library(velnok_win32 STATIC
  win32/code_location.cpp
  win32/command_line.cpp
  win32/deliverable.cpp
  win32/environment.cpp
  win32/error_text.cpp
  win32/exit.cpp
  win32/failure_offer.cpp
  win32/fault_frame.cpp
  win32/message_box.cpp
  win32/process.cpp
  win32/registry.cpp
)
target_link_libraries(velnok_win32 PUBLIC velnok_core)
target_compile_options(velnok_win32 PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})
target_compile_definitions(velnok_win32 PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(resources)

function(velnok_program name variant)
  # The run-time replacements go in as an object, ahead of every library.
  add_executable(${name} WIN32
    variants/${variant}.cpp variants/${variant}_main.cpp win32/lean_runtime.cpp)
  target_link_libraries(${name} PRIVATE velnok_win32 ${variant}_resources)
  target_compile_options(${name} PRIVATE ${VELNOK_WIN32_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${VELNOK_WIN32_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

velnok_program(Velnok velnok)
velnok_program(Velnokw velnokw)

# Whole-program optimisation: a few KiB less, same behaviour.
set_property(TARGET velnok_core velnok_win32 Velnok Velnokw
  PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)

add_subdirectory(tests/pe)
add_subdirectory(tests/installer)
add_subdirectory(tests/faults)
add_subdirectory(bench/win32)
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/wine/CMakeLists.txt)
  add_subdirectory(tests/wine)
endif()
