# SPDX-License-Identifier: GPL-3.0-or-later
# The layer check on a tree that crosses its layers: the build of layer_check
# fails and names each crossing include, and only those.
# Run as: cmake -DTAMRISK_SOURCE_DIR=<root> -DWORK=<folder> -P CheckLayersTest.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/fixture -B ${WORK} -DTAMRISK_SOURCE_DIR=${TAMRISK_SOURCE_DIR}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fixture does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target layer_check
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(faults "")
if(built EQUAL 0)
  string(APPEND faults "layer_check passed a tree that crosses its layers\n")
endif()
foreach(expected
    "low/Low.h (fixture_low) includes high/High.h of fixture_high, which fixture_low does not link"
    "low/Low.cpp (fixture_low) includes stray/Stray.h, which belongs to no library"
    "2 include(s) against the layers")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND faults "missing: ${expected}\n")
  endif()
endforeach()
# Allowed: a library's own headers, a linked one's, and one linked through
# another; an include found nowhere in the tree (a generated header).
foreach(allowed "top/Top.cpp" "high/High.h (" "high/High.cpp" "NotInTheTree.h")
  string(FIND "${out}" "${allowed}" at)
  if(NOT at EQUAL -1)
    string(APPEND faults "reported although allowed: ${allowed}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}the check said:\n${out}")
endif()
