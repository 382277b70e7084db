# Shared build rules for the layers, tests and benchmarks.

function(corvalen_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CORVALEN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# corvalen_layer(<name> DEPS <targets...>)
# A static library from every source file in the current folder. Includes are
# written from src/ ("core/APIClient.h"); a layer links only the layers below
# it, so a wrong-way include fails at link time.
# EXCLUDE_DIR names a subfolder that belongs to another target.
function(corvalen_layer name)
  cmake_parse_arguments(L "" "EXCLUDE_DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(L_EXCLUDE_DIR)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${L_EXCLUDE_DIR}/")
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  corvalen_warnings(${name})
endfunction()

# Extra compile options for the test programs' own files, e.g. "-O0" for the
# sanitizer build (scripts/test-sanitizers): the test files are the costliest
# compiles and run little code, while the libraries and the server under test
# keep the build's optimisation.
set(CORVALEN_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options for the test programs' files")

# corvalen_test_suite(<name> [SERIAL] MAIN <core|gui> DEPS <targets...>)
# One GoogleTest executable from every *.cpp in the folder; each test becomes
# its own ctest entry. SERIAL: each test runs with nothing else beside it
# (real sound servers and media connections whose timing a busy machine
# breaks).
function(corvalen_test_suite name)
  cmake_parse_arguments(T "SERIAL" "MAIN" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} corvalen_test_main_${T_MAIN}
                        GTest::gtest GTest::gmock Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  corvalen_warnings(${name})
  target_compile_options(${name} PRIVATE ${CORVALEN_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Parameter values print as free text (brackets, quotes) that the
    # generated ctest script cannot always hold; test names keep the index.
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    DISCOVERY_TIMEOUT 60
    # One value per property: the properties reach set_tests_properties as a
    # flat list, so a list value ("A=1;B=2") would shift every pair after it
    # (the labels and the timeout were lost that way). The GUI test main picks
    # the offscreen platform itself.
    PROPERTIES ENVIRONMENT "CORVALEN_BUILD_DIR=${PROJECT_BINARY_DIR}"
               TIMEOUT 120
               RUN_SERIAL ${T_SERIAL}
               # The suite's name, so that runs can pick suites (ctest -L / -LE).
               LABELS ${name})
endfunction()

# corvalen_benchmarks(DEPS <targets...>)
# Each *.cpp in the folder becomes its own benchmark program bench_<layer>_<file>.
function(corvalen_benchmarks layer)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(target bench_${layer}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    corvalen_warnings(${target})
  endforeach()
endfunction()

include(GoogleTest)
