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
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Winvalid-pch)
  if(DIRUZU_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Test programs in the optimised build are compiled at -O1: the code under
# test is in the libraries, still at full optimisation, and the tests' own
# code (assertion macros, coroutine fixtures) costs about half as much to
# build at -O1 as at -O2.
function(diruzu_apply_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# Precompiled headers: two shared ones (cmake/precompiled/), built once each
# and reused by every library and every test program. Reuse needs the same
# compile flags everywhere, which the one warnings helper gives; GCC checks
# the rest and would refuse a mismatching header loudly (-Winvalid-pch).
option(DIRUZU_PRECOMPILED_HEADERS "Build and reuse the shared precompiled headers" ON)

function(diruzu_setup_precompiled_headers)
  if(NOT DIRUZU_PRECOMPILED_HEADERS)
    return()
  endif()
  set(dir "${PROJECT_SOURCE_DIR}/cmake/precompiled")
  add_library(diruzu_pch_common STATIC "${dir}/Empty.cpp")
  target_link_libraries(diruzu_pch_common PRIVATE Qt6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(diruzu_pch_common PRIVATE "${dir}/Common.h")
  diruzu_apply_warnings(diruzu_pch_common)
endfunction()

function(diruzu_setup_test_precompiled_headers)
  if(NOT DIRUZU_PRECOMPILED_HEADERS)
    return()
  endif()
  set(dir "${PROJECT_SOURCE_DIR}/cmake/precompiled")
  add_library(diruzu_pch_tests STATIC "${dir}/Empty.cpp")
  target_link_libraries(diruzu_pch_tests PRIVATE diruzu::testsupport)
  diruzu_apply_test_optimisation(diruzu_pch_tests)
  target_precompile_headers(diruzu_pch_tests PRIVATE "${dir}/Tests.h")
  diruzu_apply_warnings(diruzu_pch_tests)
endfunction()

# Gives `target` the shared precompiled header `kind` (common or tests).
# The file AUTOMOC compiles the target's moc output in is left without it:
# it is empty for most targets, and loading the header alone (some 200 MB
# for the test programs) costs several seconds per file.
function(diruzu_use_precompiled_headers target kind)
  if(DIRUZU_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM diruzu_pch_${kind})
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Unity builds for the test programs: their files each parse the same
# project headers (the precompiled header holds only outside ones), so a
# program's files are compiled a few at a time as one translation unit. A file
# whose file-local names collide with another's opts out in its folder's
# CMakeLists.txt:
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(DIRUZU_UNITY_TESTS "Compile the test programs' files a few at a time as one unit" ON)
set(DIRUZU_UNITY_TESTS_BATCH_SIZE 8 CACHE STRING "Files per unit in the test programs' unity builds")

# The same for the libraries, off by default: the sanitizer build turns it on
# (CMakePresets.json), where GCC's instrumented compile of each file costs
# several times Clang's; the shipped optimised build compiles file by file.
option(DIRUZU_UNITY_LIBRARIES "Compile the libraries' files a few at a time as one unit" OFF)
set(DIRUZU_UNITY_LIBRARIES_BATCH_SIZE 8 CACHE STRING "Files per unit in the libraries' unity builds")

# Turns the unity build on for `target` with `batch_size` files per unit.
function(diruzu_use_unity_build target batch_size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  # GCC takes the files a unit includes for headers, and warns that a
  # coroutine of a header holds a lambda of an anonymous namespace.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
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
  diruzu_use_precompiled_headers(diruzu_${name} common)
  if(DIRUZU_UNITY_LIBRARIES)
    diruzu_use_unity_build(diruzu_${name} ${DIRUZU_UNITY_LIBRARIES_BATCH_SIZE})
  endif()
endfunction()

# A test executable per folder: every .cpp in the folder, linked with the
# shared test main (event loop, watchdog) and discovered into CTest case by case.
#
#   diruzu_test(core LINK diruzu::core [ONE_PROCESS] [FULL_MALLOC_STACKS]
#               [SOURCES a.cpp ...] [LABEL label] [SANITIZED_TIMEOUT seconds] [COST number])
#
# A folder whose cases are mostly pure splits the others off into a second
# program: two calls, each with its SOURCES, the second named apart and
# given the folder's LABEL (default: the name), so that `ctest -L folder`
# still runs the folder's cases.
#
# ONE_PROCESS: the program is one CTest entry that runs all its cases in one
# process, for programs of pure code (no peers, child processes, audio or
# keyring) whose cases need no isolation from each other: a process per case
# costs far more than the cases themselves (Qt and the sanitizer runtimes
# start each time).
#
# SANITIZED_TIMEOUT: a case's limit in the sanitizer build, for programs
# whose cases take longer there than the usual 360 s allows.
#
# COST: CTest starts the cases of a higher cost first. Without it the cases
# start in the order they are declared, and a long case declared late (a
# process walking through windows for minutes under the sanitizers) ends the
# run alone while the other cores stand idle.
#
# FULL_MALLOC_STACKS: in the sanitizer build, record every allocation's whole
# stack. The leak suppressions name a frame inside GIO (tests/lsan.supp) that
# the fast unwinder cannot see through system libraries built without frame
# pointers; the slow unwinder costs about three times the CPU, so only the
# programs that reach libsecret (directly or through the application) use it.
function(diruzu_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS;FULL_MALLOC_STACKS" "FIXED_PORT_TESTS;LABEL;SANITIZED_TIMEOUT;COST" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE diruzu::testsupport ${ARG_LINK})
  diruzu_apply_warnings(${name}_tests)
  diruzu_apply_test_optimisation(${name}_tests)
  diruzu_use_precompiled_headers(${name}_tests tests)
  if(DIRUZU_UNITY_TESTS)
    diruzu_use_unity_build(${name}_tests ${DIRUZU_UNITY_TESTS_BATCH_SIZE})
  endif()
  add_dependencies(${name}_tests diruzu_resources)
  # gtest_discover_tests cannot carry a list in a property, so the test
  # environment (offscreen Qt, source folder) is set up by the shared test
  # main, and the test commands export what must exist before a program loads.
  set(extra_properties "")
  if(DIRUZU_SANITIZE AND ARG_FULL_MALLOC_STACKS)
    set(extra_properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0")
  endif()
  if(ARG_COST)
    list(APPEND extra_properties COST ${ARG_COST})
  endif()
  # Sanitized code runs several times slower (the programs that record full
  # malloc stacks slower still), so a case gets more time there.
  set(timeout 120)
  if(DIRUZU_SANITIZE)
    set(timeout 360)
    if(ARG_SANITIZED_TIMEOUT)
      set(timeout ${ARG_SANITIZED_TIMEOUT})
    endif()
  endif()
  if(ARG_ONE_PROCESS)
    # One entry runs every case: under the sanitizers a program's cases
    # together took longer than one case's limit on a loaded machine.
    if(DIRUZU_SANITIZE)
      set(timeout 900)
    endif()
    add_test(NAME ${name}_tests COMMAND ${name}_tests)
    set_tests_properties(${name}_tests PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${timeout} ${extra_properties})
    return()
  endif()
  # The case list is read from the program before the tests run: a sanitized
  # program of a few hundred MiB takes seconds to start on a loaded machine,
  # more than CTest's five.
  set(discovery_timeout 60)
  # FIXED_PORT_TESTS: a gtest filter naming the cases that listen on fixed
  # loopback ports; every program's such cases share one lock, so that no
  # two of them run at once.
  set(filter "")
  # A parameterised case is named by its instantiation's name generator, or
  # by its index; never by the printed parameter, which for a struct without
  # a printer is its raw bytes (heap addresses among them), so that a case's
  # name would change at every discovery.
  if(ARG_FIXED_PORT_TESTS)
    set(filter TEST_FILTER "-${ARG_FIXED_PORT_TESTS}")
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${discovery_timeout}
      NO_PRETTY_VALUES
      TEST_FILTER "${ARG_FIXED_PORT_TESTS}"
      PROPERTIES LABELS "${ARG_LABEL}"
                 TIMEOUT ${timeout}
                 RESOURCE_LOCK diruzu_fixed_ports
                 ${extra_properties})
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    NO_PRETTY_VALUES
    ${filter}
    PROPERTIES LABELS "${ARG_LABEL}"
               TIMEOUT ${timeout}
               ${extra_properties})
endfunction()
