# The programs of the project, read from the one list of them,
# variants/variants.json: per program its name, title, switches, file
# version (its own for good: the packages' version is theirs, kept in
# installer/build_msi.py), and the verb and caption of its context-menu
# entry. The first is the main program.
#
# Sets VELNOK_PROGRAMS (the program names, in the list's order) and, per
# program, VELNOK_<name>_TITLE and VELNOK_<name>_VERSION; writes each
# program's variant.h into ${VELNOK_VARIANT_DIR}/<name>/, and into
# ${VELNOK_VARIANT_DIR} variant_list.h, which declares every program's
# LaunchVariant for the code that names them (the tests), and
# listed_variants.h, each program's title and switches as the list gives
# them, from which the tests take what they expect.
#
# VELNOK_VARIANT_LIST may name another list (a host build whose tests must
# follow a changed copy of it does).

set(VELNOK_VARIANT_LIST ${PROJECT_SOURCE_DIR}/variants/variants.json CACHE FILEPATH
  "The list of programs the build reads")
set(VELNOK_VARIANT_DIR ${PROJECT_BINARY_DIR}/variants)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VELNOK_VARIANT_LIST} ${PROJECT_SOURCE_DIR}/variants/variant.h.in)

# The text at a path in the list (entry index, field, ...); it goes
# unescaped into C and resource strings, so it may hold no quote, no
# backslash and nothing outside printable ASCII.
function(velnok_variant_text out)
  string(JSON text GET "${velnok_variant_json}" ${ARGN})
  if(NOT text MATCHES "^[ -~]+$" OR text MATCHES "[\"\\]")
    message(FATAL_ERROR "variants.json, at ${ARGN}: \"${text}\" "
      "must be printable ASCII without quotes or backslashes")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text between the player's path and the file name: one blank, the
# switches separated by single blanks, one blank.
function(velnok_switch_text out index)
  string(JSON count LENGTH "${velnok_variant_json}" ${index} switches)
  set(text " ")
  set(listed)
  math(EXPR last "${count} - 1")
  foreach(switch RANGE ${last})
    velnok_variant_text(one ${index} switches ${switch})
    if(one MATCHES " ")
      message(FATAL_ERROR "variants.json, entry ${index}: switch \"${one}\" holds a blank")
    endif()
    string(APPEND text "${one} ")
    list(APPEND listed "\"${one}\"")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
  list(JOIN listed ", " listed)
  set(${out}_LISTED "${listed}" PARENT_SCOPE)
endfunction()

file(READ ${VELNOK_VARIANT_LIST} velnok_variant_json)
string(JSON velnok_variant_count LENGTH "${velnok_variant_json}")
math(EXPR velnok_variant_last "${velnok_variant_count} - 1")
set(VELNOK_PROGRAMS)
set(velnok_declarations)
set(velnok_listed)
foreach(index RANGE ${velnok_variant_last})
  velnok_variant_text(VARIANT_PROGRAM_NAME ${index} program)
  if(NOT VARIANT_PROGRAM_NAME MATCHES "^[A-Za-z][A-Za-z0-9]*$")
    message(FATAL_ERROR "variants.json: program \"${VARIANT_PROGRAM_NAME}\" "
      "must be a letter and then letters or digits")
  endif()
  velnok_variant_text(VARIANT_TITLE ${index} title)
  velnok_switch_text(VARIANT_SWITCH_TEXT ${index})
  velnok_variant_text(VARIANT_VERSION_TEXT ${index} version)
  if(NOT VARIANT_VERSION_TEXT MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "variants.json: version \"${VARIANT_VERSION_TEXT}\" "
      "of ${VARIANT_PROGRAM_NAME} must have four numbers")
  endif()
  string(REPLACE "." ", " VARIANT_VERSION "${VARIANT_VERSION_TEXT}")
  set(VARIANT_IDENTIFIER ${VARIANT_PROGRAM_NAME}Variant)
  configure_file(${PROJECT_SOURCE_DIR}/variants/variant.h.in
    ${VELNOK_VARIANT_DIR}/${VARIANT_PROGRAM_NAME}/variant.h @ONLY)
  list(APPEND VELNOK_PROGRAMS ${VARIANT_PROGRAM_NAME})
  set(VELNOK_${VARIANT_PROGRAM_NAME}_TITLE "${VARIANT_TITLE}")
  set(VELNOK_${VARIANT_PROGRAM_NAME}_VERSION "${VARIANT_VERSION_TEXT}")
  string(APPEND velnok_declarations
    "extern const LaunchVariant ${VARIANT_IDENTIFIER};  // ${VARIANT_TITLE}\n")
  string(APPEND velnok_listed
    "inline const ListedVariant Listed${VARIANT_PROGRAM_NAME}{\"${VARIANT_TITLE}\", "
    "\"${VARIANT_SWITCH_TEXT}\", {${VARIANT_SWITCH_TEXT_LISTED}}};\n")
endforeach()

file(CONFIGURE OUTPUT ${VELNOK_VARIANT_DIR}/listed_variants.h CONTENT
"// Each program's title and switches as variants/variants.json gives them,
// made by the build for the tests and the fuzz targets: what they expect of
// a program comes from the list, so that a change to it needs none to them.
#pragma once

#include <string>
#include <vector>

namespace velnok::testing {

struct ListedVariant {
  std::string Title;
  // One blank, the switches separated by single blanks, one blank.
  std::string SwitchText;
  std::vector<std::string> Switches;
};

${velnok_listed}
}  // namespace velnok::testing
" @ONLY)

file(CONFIGURE OUTPUT ${VELNOK_VARIANT_DIR}/variant_list.h CONTENT
"// Every program's LaunchVariant, made by the build from
// variants/variants.json; launcher/launch_variant.h includes it.
#pragma once

namespace velnok {

${velnok_declarations}
}  // namespace velnok
" @ONLY)

# The LaunchVariant of `program`, defined in an object library of its own,
# velnok_variant_<program>, compiled with the program's variant.h.
function(velnok_variant_object program)
  add_library(velnok_variant_${program} OBJECT ${PROJECT_SOURCE_DIR}/variants/variant.cpp)
  target_include_directories(velnok_variant_${program} PRIVATE
    ${VELNOK_VARIANT_DIR}/${program})
  target_link_libraries(velnok_variant_${program} PRIVATE velnok_core)
endfunction()
