# Shared build helpers: warnings, sanitizers, test and benchmark registration.

# With PELORIN_WARNINGS_AS_ERRORS (CI sets it), a warning anywhere in the tree fails the build,
# g++ and clang alike.
option(PELORIN_WARNINGS_AS_ERRORS "Build the project's code with warnings as errors" OFF)

function(pelorin_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(PELORIN_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# What keeps a cold build short on a small machine (each measured on two cores):
# - unity builds: the sources of a target compiled a batch at a time, so the Qt, GoogleTest and
#   Boost headers are read and their templates instantiated once per batch, not once per file;
# - line tables only (-g1): backtraces and the debugger still name functions, files and lines,
#   and the objects are a quarter of the size;
# - lld instead of the default linker.
macro(pelorin_apply_build_speed_options)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  add_compile_options(-g1)
  add_link_options(-fuse-ld=lld)
endmacro()

macro(pelorin_apply_sanitizers)
  if(PELORIN_SANITIZE STREQUAL "address")
    # -O1, as the sanitizers advise: a clear report, and a build a good deal faster than -O2.
    add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang 14 cannot assemble the function-type check of some inline functions ("Cannot represent
      # a difference across sections"); the check concerns only calls through a function pointer of
      # another type.
      add_compile_options(-fno-sanitize=function)
    endif()
  elseif(PELORIN_SANITIZE STREQUAL "thread")
    add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer)
    # g++ warns that ThreadSanitizer does not see std::atomic_thread_fence, which Boost.Asio's
    # headers use: a remark on a library's header, not a fault of ours, so it never fails a build
    # with warnings as errors.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-Wno-tsan)
    endif()
    add_link_options(-fsanitize=thread)
  elseif(PELORIN_SANITIZE)
    message(FATAL_ERROR "PELORIN_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endmacro()

# How our shared libraries are linked, for every target of the tree. Calls from a library to its
# own functions are bound when it is linked (-Bsymbolic-functions): no symbol is looked up for them
# at start or at the first call, and the library carries no PLT entries and jump-slot relocations
# for them. Data keeps the default binding (copy relocations in programs stay correct). No program
# of the tree replaces a library's function by its own definition: the desktop services are
# compiled once, into their shared library, and their fakes are test libraries of their own.
macro(pelorin_apply_library_options)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic-functions>"
                   LINKER:-O1)
endmacro()

# pelorin_keep_template_code_private(target): a shared library that the program loads exports no
# code instantiated from the standard library's, Boost's or Qt's private templates
# (private-templates.map): a third fewer names for the loader to look up at start and for the
# process to keep. Type identities stay whole (the C++ runtime and Qt compare them by name), but
# Boost.Asio's services are told apart by such instantiations: never for a library that shares its
# I/O objects with another.
function(pelorin_keep_template_code_private target)
  set(map ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/private-templates.map)
  target_link_options(${target} PRIVATE LINKER:--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# The test labels the ThreadSanitizer suite runs (`./dev test tsan` reads them from
# <build>/thread-suite-labels.txt), and the target that builds only their programs.
set(PELORIN_THREAD_SUITE_LABELS framework core libs platform appcore appthreads service)
list(JOIN PELORIN_THREAD_SUITE_LABELS "|" labels)
file(WRITE ${CMAKE_BINARY_DIR}/thread-suite-labels.txt "${labels}\n")
add_custom_target(thread_suite)
# The AddressSanitizer suite runs every program but those on the desktop harness (label harness,
# given to every DESKTOP program) and those needing the web engine; the target builds only those.
add_custom_target(address_suite)

# The suite's two lanes. `./dev test` runs CTest with a resource file (written into the build
# folder) of two kinds of slot: "cpu", one per job, which every test takes one of; and "waiting", for the
# programs whose tests spend most of their time waiting out real time (outages, links limited in
# rate) and take one of those instead, so that they wait beside the others rather than hold a
# core's slot idle for minutes. A plain `ctest` without the file ignores both.
set(PELORIN_TEST_CPU_SLOT "cpu:1")
set(PELORIN_TEST_WAITING_SLOT "waiting:1")

# The test programs' shared precompiled headers, with clang (the AddressSanitizer build): every test
# program reads GoogleTest's, Qt's and the standard headers alike; two precompiled headers (with Qt
# and without) are made once and read by every test program (pelorin_add_gtest): a fifth less
# compile for the test programs. g++ is left without: its precompiled header must be made with
# exactly each program's macros, and reading one saves a quarter of those headers' time where
# clang's saves five sixths. Call once, in the folder of the tests, after its compile options are
# set: a program reusing a header must compile with the same optimisation, sanitizers and code model.
function(pelorin_add_test_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(standard <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <filesystem> <fstream> <functional>
               <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
  set(host ${CMAKE_CURRENT_BINARY_DIR}/test_precompiled_header_host.cpp)
  file(WRITE ${host} "// Compiled only to make the test programs' precompiled headers.\n")
  add_library(pelorin_test_pch OBJECT ${host})
  target_link_libraries(pelorin_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(pelorin_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${standard})
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  add_library(pelorin_test_pch_qt OBJECT ${host})
  # Qt Test's headers without its library's definitions: it defines the folder of the program that
  # links it (QT_TESTCASE_BUILDDIR), which differs for every program.
  target_link_libraries(pelorin_test_pch_qt PRIVATE GTest::gtest GTest::gmock Threads::Threads Qt6::Widgets)
  target_include_directories(pelorin_test_pch_qt SYSTEM PRIVATE
                             $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(pelorin_test_pch_qt PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${standard}
    <QApplication> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QImage> <QLabel> <QLineEdit>
    <QPainter> <QPushButton> <QScreen> <QString> <QStringList> <QTemporaryDir> <QTest> <QUrl> <QWidget>)
  foreach(target IN ITEMS pelorin_test_pch pelorin_test_pch_qt)
    pelorin_set_warnings(${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endforeach()
endfunction()

# pelorin_test_takes_a_core(test ...): a test registered outside pelorin_add_gtest takes a "cpu"
# slot as every test of pelorin_add_gtest does.
function(pelorin_test_takes_a_core)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "${PELORIN_TEST_CPU_SLOT}")
endfunction()

# pelorin_add_gtest(NAME name LABELS l1 [l2] SOURCES a.cpp ... LIBS lib ...
#                   [TIMEOUT s] [ENVIRONMENT k=v ...] [QT_MAIN | WIDGETS_MAIN | OWN_MAIN | DESKTOP | WAYLAND]
#                   [ISOLATED] [STORES] [NETWORK] [WAITING] [COST s])
# One test program per component, run whole as one CTest case (--gtest_brief: a failure prints only
# the failing tests): starting a process per TEST cost about half of the suite's time and isolates
# nothing these programs need.
# QT_MAIN runs the tests inside a QGuiApplication, WIDGETS_MAIN inside a QApplication (offscreen) with
# the animations on the platform clock; OWN_MAIN means the sources bring main().
# DESKTOP runs them in a QApplication on xcb inside the desktop test harness (tests/support/desktop),
# every TEST its own CTest case in its own process, so that each gets its own Xvfb and session bus
# (DISPLAY and DBUS_SESSION_BUS_ADDRESS set by the harness): services registered on a bus, a tray's
# items and a notification server's notices outlive a test within one process.
# WAYLAND runs them the same way, but on Qt's Wayland platform, on weston in a window of the
# harness's X server (the desktop test main, tests/support/desktop/src/DesktopTestMain.cpp). ISOLATED runs any other program
# a process per TEST too, where its tests need it (the reason stands beside it).
# STORES runs the program a second time, as NAME_postgresql, with the service's records on
# PostgreSQL (PELORIN_TEST_STORE=postgresql: the program starts a private cluster,
# tests/support/include/test_postgres); the first run keeps them in SQLite. NETWORK runs it once
# more, as NAME_network, with the core of its programs on a real pelorin-service on that cluster
# (PELORIN_TEST_STORE=network, tests/support/include/test_service). WAITING puts the program's
# tests in the waiting lane (above): say beside it what its tests wait for and what CPU they use.
# COST, for the few programs that take far longer than the rest: about the seconds it runs on two
# cores. CTest starts the costliest first (a fresh clone has no timings of earlier runs), so that
# none is started last and left running alone on one core while the other has nothing to do.
function(pelorin_add_gtest)
  cmake_parse_arguments(T "QT_MAIN;WIDGETS_MAIN;OWN_MAIN;DESKTOP;WAYLAND;ISOLATED;STORES;NETWORK;WAITING" "NAME;TIMEOUT;COST" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  set(slot "${PELORIN_TEST_CPU_SLOT}")
  if(T_WAITING)
    set(slot "${PELORIN_TEST_WAITING_SLOT}")
  endif()
  if(T_DESKTOP OR T_WAYLAND)
    list(APPEND T_LABELS harness)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  pelorin_set_warnings(${T_NAME})
  if(T_QT_MAIN)
    set(main Pelorin::test_qtmain)
  elseif(T_WIDGETS_MAIN)
    set(main Pelorin::test_widgetsmain)
  elseif(T_OWN_MAIN)
    set(main "")
  elseif(T_DESKTOP OR T_WAYLAND)
    set(main Pelorin::test_desktop_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main} Threads::Threads)
  if(TARGET pelorin_test_pch)
    # The shared headers are compiled as position-independent code (as Qt's users compile, which
    # most test programs are), and a program that reads them must compile the same way.
    target_compile_options(${T_NAME} PRIVATE -fPIC)
    # The programs that run in a Qt application read Qt's headers too.
    if(T_QT_MAIN OR T_WIDGETS_MAIN OR T_DESKTOP OR T_WAYLAND)
      target_precompile_headers(${T_NAME} REUSE_FROM pelorin_test_pch_qt)
    else()
      target_precompile_headers(${T_NAME} REUSE_FROM pelorin_test_pch)
    endif()
  endif()
  if(T_DESKTOP OR T_WAYLAND OR T_ISOLATED)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 120)
    endif()
    set(platform offscreen)
    if(T_DESKTOP)
      set(platform xcb)
    elseif(T_WAYLAND)
      set(platform wayland)
    endif()
    # The test's own entries go on the command line through env(1), for the discovery and every
    # test alike: gtest_discover_tests passes its properties through two argument parses and a
    # command line, and an ENVIRONMENT list of several entries arrives split (only the first would
    # be set).
    if(T_ENVIRONMENT)
      set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR env ${T_ENVIRONMENT})
    endif()
    # The discovered tests' properties are set by a script of ours that CTest reads after their
    # list: given to gtest_discover_tests, the list of labels arrived as two words, which shifted
    # the property names from there on (no test had the label harness, its time-out or its
    # platform).
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS)
    set(properties ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    file(WRITE ${properties}
         "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT}\n"
         "                       ENVIRONMENT \"QT_QPA_PLATFORM=${platform}\" RESOURCE_GROUPS \"${slot}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
  else()
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 600)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RESOURCE_GROUPS "${slot}" COST ${T_COST}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
    if(T_STORES)
      add_test(NAME ${T_NAME}_postgresql COMMAND ${T_NAME} --gtest_brief=1)
      set_tests_properties(${T_NAME}_postgresql PROPERTIES LABELS "${T_LABELS};postgresql" TIMEOUT ${T_TIMEOUT}
                           RESOURCE_GROUPS "${slot}" COST ${T_COST}
                           ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELORIN_TEST_STORE=postgresql;${T_ENVIRONMENT}")
    endif()
    if(T_NETWORK)
      add_test(NAME ${T_NAME}_network COMMAND ${T_NAME} --gtest_brief=1)
      set_tests_properties(${T_NAME}_network PROPERTIES LABELS "${T_LABELS};network" TIMEOUT ${T_TIMEOUT}
                           RESOURCE_GROUPS "${slot}" COST ${T_COST}
                           ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELORIN_TEST_STORE=network;${T_ENVIRONMENT}")
    endif()
  endif()
  if(NOT "harness" IN_LIST T_LABELS AND NOT "webengine" IN_LIST T_LABELS)
    add_dependencies(address_suite ${T_NAME})
  endif()
  # The ThreadSanitizer suite runs only these labels, and none of the programs labelled network
  # (`./dev test tsan`), so its build needs only their programs.
  if("network" IN_LIST T_LABELS)
    return()
  endif()
  foreach(label IN LISTS T_LABELS)
    if(label IN_LIST PELORIN_THREAD_SUITE_LABELS)
      add_dependencies(thread_suite ${T_NAME})
      break()
    endif()
  endforeach()
endfunction()

# pelorin_add_bench(NAME name SOURCES ... LIBS ...)
function(pelorin_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  pelorin_set_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PELORIN_BENCHES ${B_NAME})
endfunction()

# pelorin_add_fuzzer(NAME fuzz_x SOURCES ... LIBS ...)
# A libFuzzer target, built only in the fuzz build (PELORIN_FUZZ=ON with clang); every
# fuzzer hangs off the umbrella target `fuzzers`, which `./dev fuzz` builds and runs.
function(pelorin_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT PELORIN_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY PELORIN_FUZZERS ${F_NAME})
endfunction()

# Writes <build>/fuzzers.txt, the programs of every fuzz target, one path a line: `./dev fuzz`
# runs exactly these and fails when one of them is missing or did not fuzz.
function(pelorin_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY PELORIN_FUZZERS)
  set(paths "")
  foreach(name IN LISTS names)
    list(APPEND paths "$<TARGET_FILE:${name}>")
  endforeach()
  list(JOIN paths "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()
