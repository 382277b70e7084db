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

# Precompiled headers for the test programs: the headers nearly every test
# file reads (GoogleTest, GMock, QTest; Qt Widgets and QCoro for the window
# suites) are parsed once per build, in the test main library of each kind,
# and every suite of that kind reuses the result. A suite must compile with
# every macro its main library defines, which linking that library gives it.
# Off by default until the whole tree and the sanitizer build have been
# compiled with it (docs/DEVELOPING.md, "A fast first build").
option(CORVALEN_PCH "Precompiled headers for the test programs" OFF)
# Qt Test without its folder macros (QT_TESTCASE_BUILDDIR and _SOURCEDIR,
# absolute paths of each suite's folders; no test uses QFINDTESTDATA): they
# would keep the shared header out, and with a precompiled header the
# compiler cache compares the macros too, so a checkout in another folder
# would miss every test file.
if(CORVALEN_PCH)
  add_library(corvalen_qt_test INTERFACE)
  target_link_libraries(corvalen_qt_test INTERFACE $<LINK_ONLY:Qt6::Test>)
  target_include_directories(corvalen_qt_test SYSTEM INTERFACE
    $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(corvalen_qt_test INTERFACE QT_TESTLIB_LIB)
  set(CORVALEN_QT_TEST corvalen_qt_test)
else()
  set(CORVALEN_QT_TEST Qt6::Test)
endif()
set(CORVALEN_TEST_PCH_CORE
  <gtest/gtest.h> <gmock/gmock.h> <QTest> <QSignalSpy> <QObject> <QString> <QList> <QHash>
  <QJsonObject> <QJsonArray> <QJsonDocument> <QUrl> <QDir> <QTemporaryDir> <QTimer>)
set(CORVALEN_TEST_PCH_GUI ${CORVALEN_TEST_PCH_CORE}
  <QApplication> <QWidget> <QLabel> <QPushButton> <QToolButton> <QLineEdit> <QMenu>
  <QVBoxLayout> <QPainter> <QPointer> <QCoroTask>)

# Unity builds of the test programs: CORVALEN_UNITY_BATCH test files compile
# as one, sharing the headers' parsing and the inline code they instantiate.
option(CORVALEN_UNITY_TESTS "Compile the test programs' files in batches (unity build)" OFF)
set(CORVALEN_UNITY_BATCH 4 CACHE STRING "Test files per batch of a unity build")

# corvalen_test_suite(<name> [SERIAL] [NO_PCH] MAIN <core|gui> DEPS <targets...>)
# One GoogleTest executable from every *.cpp in the folder; each test becomes
# its own ctest entry. SERIAL: each test runs with nothing else beside it
# (real sound servers and media connections whose timing a busy machine
# breaks). NO_PCH: a suite whose Qt modules differ from its main's kind (the
# precompiled header would not fit).
function(corvalen_test_suite name)
  cmake_parse_arguments(T "SERIAL;NO_PCH" "MAIN" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} corvalen_test_main_${T_MAIN}
                        GTest::gtest GTest::gmock ${CORVALEN_QT_TEST})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  corvalen_warnings(${name})
  target_compile_options(${name} PRIVATE ${CORVALEN_TEST_COMPILE_OPTIONS})
  if(CORVALEN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${CORVALEN_UNITY_BATCH})
    # A batch includes the test files as headers, so each test derived from a
    # fixture in an unnamed namespace would be reported.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CORVALEN_PCH AND NOT T_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM corvalen_test_main_${T_MAIN})
    # Lets the compiler cache compare the preprocessed file (which names the
    # header it uses) when the command line differs.
    target_compile_options(${name} PRIVATE -fpch-preprocess)
  endif()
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
