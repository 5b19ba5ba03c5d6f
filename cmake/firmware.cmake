# Build rules shared by every directory.
#
#   sm_firmware_library(NAME [OBJECT] SOURCES file... [DEPENDS lib...])
#       A library of firmware code, its sources relative to the calling
#       folder. Its compile options are private to it (no exceptions, no
#       RTTI, the firmware's warnings as errors) and its only include path
#       is the firmware folders (see SM_FIRMWARE_FOLDERS), so a firmware
#       file cannot reach sim/, the tests or a third-party header. DEPENDS
#       names the firmware libraries it calls; a name that is not a target
#       stops the configure. OBJECT makes an object library, for code that
#       the libraries below call through a link-time seam (the module
#       tables, the image's variant of the stack), so that its objects are
#       in the link whatever the archive order.
#
#   sm_unit_test(NAME SOURCES ... [LIBS ...])
#       A GoogleTest executable under tests/unit, registered with CTest case
#       by case (discovery runs at test time, so it works under qemu too).
#       Tests are ordinary C++ (exceptions, RTTI); they reach the firmware's
#       headers from the repository root.
#
#   sm_link_whole(TARGET LIB...)
#       Links every object of the static libraries into TARGET (or, for a
#       library target, into whatever links it): for code that is reached
#       only through weak references (interrupt vectors) or that registers
#       itself from a static constructor (the board's device models).
#       CMake's WHOLE_ARCHIVE link feature cannot be used for this: it
#       refuses a library that is also linked plainly elsewhere in the graph.
#
#   sm_pytest_test(NAME PATH [WORKING_DIRECTORY DIR] [ENVIRONMENT VAR=VALUE...]
#                  [TIMEOUT SECONDS])
#       A CTest test that runs pytest (Debian's, /usr/bin/python3) on PATH.
#       A run that skipped a test, or collected none, and failed none is
#       reported as skipped, not passed (tests/pytest_plugins/skip_status.py).
#
#   sm_check_firmware_libraries()
#       Called once, after every folder is read: stops the configure on a
#       firmware library that links something other than firmware libraries,
#       on a cycle between firmware libraries, on a link against the layers'
#       direction and on a firmware source that no library lists
#       (tools/layers/check_layers.py holds the rules).
#
# Firmware libraries never link the board: the platform's functions
# (platform/vrx.h) are implemented by sim_core, which only the executables
# link (the unit tests through sm_test_support, the images themselves).

# The folders that hold firmware; tools/layers/check_layers.py names the
# same folders and the direction in which they may include each other.
set(SM_FIRMWARE_FOLDERS platform common system bsp tcpip rondelk)

# The firmware's include path: links to the firmware folders only, so that
# `#include "system/sys_tick.h"` works and `#include "sim/core/sim.h"` does
# not. __FILE__ of a header reached through a link names the source file,
# as it would without the links.
set(SM_FIRMWARE_INCLUDE_DIR ${PROJECT_BINARY_DIR}/firmware_include)
file(MAKE_DIRECTORY ${SM_FIRMWARE_INCLUDE_DIR})
foreach(_f IN LISTS SM_FIRMWARE_FOLDERS)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_f} ${SM_FIRMWARE_INCLUDE_DIR}/${_f} SYMBOLIC)
endforeach()

get_filename_component(SM_LAYERS_TOOL ${CMAKE_CURRENT_LIST_DIR}/../tools/layers/check_layers.py
                       ABSOLUTE)

# Warnings of every target: the simulator, the launcher, the tests.
add_library(sm_warnings INTERFACE)
target_compile_options(sm_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)

# The firmware's own: stricter, because the firmware also runs on a 32-bit
# MIPS core that traps on a misaligned access and where int and long are
# the same width.
add_library(sm_firmware_options INTERFACE)
target_link_libraries(sm_firmware_options INTERFACE sm_warnings)
target_include_directories(sm_firmware_options INTERFACE ${SM_FIRMWARE_INCLUDE_DIR})
target_compile_options(sm_firmware_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -Wshadow -Wconversion -Wundef
  # GCC warns of a cast that raises alignment on every target with =strict;
  # clang (the fuzz build) has only the plain form, which does the same.
  $<$<CXX_COMPILER_ID:GNU>:-Wcast-align=strict> $<$<CXX_COMPILER_ID:Clang>:-Wcast-align>
  -fmacro-prefix-map=${SM_FIRMWARE_INCLUDE_DIR}/=${PROJECT_SOURCE_DIR}/)

add_library(sm_host_options INTERFACE)
target_link_libraries(sm_host_options INTERFACE sm_warnings)
target_include_directories(sm_host_options INTERFACE ${PROJECT_SOURCE_DIR})

# The include check runs before any firmware is compiled, so that the build
# refuses a firmware file that includes a Linux header or includes against
# the layers' direction (the include path alone refuses sim/).
set(_sm_fw_globs)
foreach(_f IN LISTS SM_FIRMWARE_FOLDERS)
  list(APPEND _sm_fw_globs ${PROJECT_SOURCE_DIR}/${_f}/*.h ${PROJECT_SOURCE_DIR}/${_f}/*.cpp
       ${PROJECT_SOURCE_DIR}/${_f}/*.c)
endforeach()
file(GLOB_RECURSE SM_FIRMWARE_FILES CONFIGURE_DEPENDS ${_sm_fw_globs})
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/layers.stamp
  COMMAND /usr/bin/python3 -B ${SM_LAYERS_TOOL} includes --root ${PROJECT_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layers.stamp
  DEPENDS ${SM_LAYERS_TOOL} ${SM_FIRMWARE_FILES}
  COMMENT "Checking the firmware's includes against its layers"
  VERBATIM)
add_custom_target(sm_layers DEPENDS ${PROJECT_BINARY_DIR}/layers.stamp)

function(sm_firmware_library name)
  cmake_parse_arguments(L "OBJECT" "" "SOURCES;DEPENDS" ${ARGN})
  # Sources given before any keyword are taken as SOURCES, the form this
  # function had before it took keywords.
  set(sources ${L_UNPARSED_ARGUMENTS} ${L_SOURCES})
  if(NOT sources)
    message(FATAL_ERROR "firmware library ${name} lists no sources")
  endif()
  if(L_OBJECT)
    add_library(${name} OBJECT ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_link_libraries(${name} PRIVATE sm_firmware_options)
  if(L_DEPENDS)
    target_link_libraries(${name} PUBLIC ${L_DEPENDS})
  endif()
  add_dependencies(${name} sm_layers)
  set(abs)
  foreach(f IN LISTS sources)
    get_filename_component(p ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${p})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SM_FIRMWARE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY SM_FIRMWARE_SOURCES_${name} ${abs})
endfunction()

function(sm_link_whole target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope INTERFACE)
  endif()
  foreach(lib IN LISTS ARGN)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "sm_link_whole(${target}): ${lib} is not a target")
    endif()
    # One option per library, so that CMake's de-duplication of link
    # options keeps each group whole.
    target_link_options(${target} ${scope}
      "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    add_dependencies(${target} ${lib})
  endforeach()
endfunction()

include(GoogleTest)

function(sm_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sm_host_options sm_test_support ${T_LIBS}
                        GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300)
endfunction()

function(sm_pytest_test name path)
  cmake_parse_arguments(P "" "WORKING_DIRECTORY;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT P_WORKING_DIRECTORY)
    set(P_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 -B -m pytest -q -rs -p no:cacheprovider -p skip_status ${path}
           WORKING_DIRECTORY ${P_WORKING_DIRECTORY})
  set(env "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/pytest_plugins" PYTHONDONTWRITEBYTECODE=1
          ${P_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" SKIP_RETURN_CODE 77
                       TIMEOUT ${P_TIMEOUT})
endfunction()

# The link items of a target as names: CMake's markers for links made from
# another folder dropped, $<LINK_ONLY:x> unwrapped.
function(_sm_link_items target out)
  set(items)
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(v ${target} ${prop})
    if(v)
      list(APPEND items ${v})
    endif()
  endforeach()
  set(names)
  foreach(i IN LISTS items)
    if(i MATCHES "^::@")
      continue()
    endif()
    if(i MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(i ${CMAKE_MATCH_1})
    endif()
    list(APPEND names ${i})
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(sm_check_firmware_libraries)
  get_property(libs GLOBAL PROPERTY SM_FIRMWARE_LIBRARIES)
  set(graph "")
  set(errors "")
  foreach(lib IN LISTS libs)
    string(APPEND graph "library ${lib}\n")
    get_property(srcs GLOBAL PROPERTY SM_FIRMWARE_SOURCES_${lib})
    foreach(s IN LISTS srcs)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
      string(APPEND graph "source ${lib} ${rel}\n")
    endforeach()
    _sm_link_items(${lib} deps)
    foreach(d IN LISTS deps)
      if(d STREQUAL "sm_firmware_options")
        continue()
      endif()
      if(NOT TARGET ${d})
        string(APPEND errors "  ${lib} depends on ${d}, which is not a target\n")
      endif()
      string(APPEND graph "link ${lib} ${d}\n")
    endforeach()
  endforeach()
  foreach(s IN LISTS SM_FIRMWARE_FILES)
    if(s MATCHES "\\.(c|cpp)$")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
      string(APPEND graph "file ${rel}\n")
    endif()
  endforeach()
  if(errors)
    message(FATAL_ERROR "unknown dependencies of firmware libraries:\n${errors}")
  endif()
  set(graph_file ${PROJECT_BINARY_DIR}/firmware_libraries.txt)
  file(WRITE ${graph_file} "${graph}")
  execute_process(
    COMMAND /usr/bin/python3 -B ${SM_LAYERS_TOOL} libraries ${graph_file}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the firmware libraries break the layering:\n${out}")
  endif()
endfunction()
