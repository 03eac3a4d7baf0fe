# One helper declares a folder's library target with the house warnings.
#
#   diruzu_library(core
#     [SOURCES a.cpp ...]          default: every .cpp/.h in the folder (not recursive)
#     [PUBLIC_LINK ...] [PRIVATE_LINK ...])
#
# creates the static library `diruzu_<name>` with alias `diruzu::<name>`,
# whose include root is src/ so headers are included as "core/Task.h".

function(diruzu_apply_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(DIRUZU_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(diruzu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  endif()
  add_library(diruzu_${name} STATIC ${ARG_SOURCES})
  add_library(diruzu::${name} ALIAS diruzu_${name})
  target_include_directories(diruzu_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(diruzu_${name} PUBLIC ${ARG_PUBLIC_LINK} PRIVATE ${ARG_PRIVATE_LINK})
  diruzu_apply_warnings(diruzu_${name})
endfunction()

# A test executable per folder: every .cpp in the folder, linked with the
# shared test main (event loop, watchdog) and discovered into CTest case by case.
#
#   diruzu_test(core LINK diruzu::core)
function(diruzu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE diruzu::testsupport ${ARG_LINK})
  diruzu_apply_warnings(${name}_tests)
  add_dependencies(${name}_tests diruzu_resources)
  # gtest_discover_tests cannot carry a list in a property, so the test
  # environment (offscreen Qt, source folder) is set up by the shared test
  # main, and the test commands export what must exist before a program loads.
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${name}"
               TIMEOUT 120)
endfunction()
