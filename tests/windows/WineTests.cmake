# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build's test setup: GoogleTest cross-built from Debian's
# googletest sources, and Wine as the emulator that runs each test program in
# a Wine prefix of its own (wine_run.py), copied from a template prefix that
# the fixture test "wine_prefix" makes once per build folder.
set(TAMRISK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAMRISK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAMRISK_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine_run.py)
set(TAMRISK_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine/template)
set(TAMRISK_WINE_SCRATCH ${CMAKE_BINARY_DIR}/wine/runs)
set(TAMRISK_WINE_ARGS --template ${TAMRISK_WINE_TEMPLATE} --scratch ${TAMRISK_WINE_SCRATCH})
set(CMAKE_CROSSCOMPILING_EMULATOR ${Python3_EXECUTABLE} ${TAMRISK_WINE_RUN} ${TAMRISK_WINE_ARGS})

add_test(NAME wine_prefix
         COMMAND ${Python3_EXECUTABLE} ${TAMRISK_WINE_RUN} --template ${TAMRISK_WINE_TEMPLATE} --make-template)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)

# A Linux command run with WINEPREFIX set to a prefix of its own:
# tamrisk_add_wine_host_test(<name> <command...>)
function(tamrisk_add_wine_host_test name)
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${TAMRISK_WINE_RUN} ${TAMRISK_WINE_ARGS} --host-command -- ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 600 LABELS wine)
endfunction()
