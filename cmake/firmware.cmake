# Build rules shared by every directory.
#
#   sm_firmware_library(NAME [SOURCES...])
#       A static library of firmware code: no exceptions, no RTTI, warnings
#       are errors, includes relative to the repository root. More sources
#       can be added later with target_sources().
#
#   sm_unit_test(NAME SOURCES ... [LIBS ...])
#       A GoogleTest executable under tests/unit, registered with CTest case
#       by case (discovery runs at test time, so it works under qemu too).
#
#   sm_link_whole(TARGET LIB...)
#       Links every object of the static libraries into TARGET (or, for a
#       library target, into whatever links it): for code that is reached
#       only through weak references (interrupt vectors) or that registers
#       itself from a static constructor (the board's device models).
#       CMake's WHOLE_ARCHIVE link feature cannot be used for this: it
#       refuses a library that is also linked plainly elsewhere in the graph.

add_library(sm_warnings INTERFACE)
target_compile_options(sm_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)

add_library(sm_firmware_options INTERFACE)
target_link_libraries(sm_firmware_options INTERFACE sm_warnings)
target_include_directories(sm_firmware_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(sm_firmware_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

add_library(sm_host_options INTERFACE)
target_link_libraries(sm_host_options INTERFACE sm_warnings)
target_include_directories(sm_host_options INTERFACE ${PROJECT_SOURCE_DIR})

function(sm_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC sm_firmware_options)
endfunction()

function(sm_link_whole target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope INTERFACE)
  endif()
  foreach(lib IN LISTS ARGN)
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

# Firmware libraries are assembled from fragments: every directory includes
# its *.cmake files, each naming the sources it adds to a library, so that
# several areas can feed one deliverable (system_services, for instance)
# without editing a shared list. sm_finalize_libraries() then creates them.
#
#   sm_sources(LIB file...)     add sources (relative to the fragment's folder)
#   sm_links(LIB lib...)        LIB depends on these (cycles are fine: static)
#   sm_defs(LIB def...)         private compile definitions
function(sm_sources lib)
  set(abs)
  foreach(f IN LISTS ARGN)
    get_filename_component(p ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})
    list(APPEND abs ${p})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SM_SRC_${lib} ${abs})
  get_property(libs GLOBAL PROPERTY SM_LIBS)
  if(NOT lib IN_LIST libs)
    set_property(GLOBAL APPEND PROPERTY SM_LIBS ${lib})
  endif()
endfunction()

function(sm_links lib)
  set_property(GLOBAL APPEND PROPERTY SM_DEP_${lib} ${ARGN})
endfunction()

function(sm_defs lib)
  set_property(GLOBAL APPEND PROPERTY SM_DEF_${lib} ${ARGN})
endfunction()

macro(sm_include_fragments)
  file(GLOB _sm_frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _sm_frags)
  foreach(_f IN LISTS _sm_frags)
    include(${_f})
  endforeach()
endmacro()

function(sm_finalize_libraries)
  get_property(libs GLOBAL PROPERTY SM_LIBS)
  foreach(lib IN LISTS libs)
    get_property(src GLOBAL PROPERTY SM_SRC_${lib})
    sm_firmware_library(${lib} ${src})
    get_property(defs GLOBAL PROPERTY SM_DEF_${lib})
    if(defs)
      target_compile_definitions(${lib} PRIVATE ${defs})
    endif()
  endforeach()
  foreach(lib IN LISTS libs)
    # Every firmware library may call the peripheral library.
    if(NOT lib STREQUAL "platform" AND TARGET platform)
      target_link_libraries(${lib} PUBLIC platform)
    endif()
    get_property(deps GLOBAL PROPERTY SM_DEP_${lib})
    foreach(d IN LISTS deps)
      if(TARGET ${d})
        target_link_libraries(${lib} PUBLIC ${d})
      endif()
    endforeach()
  endforeach()
endfunction()
