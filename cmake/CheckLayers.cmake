# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the includes of every file of every library against the libraries'
# links. Run as: cmake -DMANIFEST=<file> -P CheckLayers.cmake
# The manifest (written by tamrisk_check_layers in Layers.cmake) sets
# LAYER_ROOT, LAYER_TARGETS, and for each target LAYER_FILES_<target> (the
# absolute paths it owns) and LAYER_LINKS_<target> (the targets it links).
#
# A quoted include "dir/Name.h" is looked up under the root, a bare "Name.h"
# beside the including file. A header found there must belong to the
# including file's own target or to one it links; one found but owned by no
# target is an error too. Includes found in neither place (generated headers)
# are not the layers' business.
cmake_minimum_required(VERSION 3.16)
if(NOT MANIFEST)
  message(FATAL_ERROR "CheckLayers.cmake: give -DMANIFEST=<file>")
endif()
include("${MANIFEST}")

foreach(target IN LISTS LAYER_TARGETS)
  foreach(file IN LISTS LAYER_FILES_${target})
    set("OWNER${file}" ${target})
  endforeach()
endforeach()

set(faults 0)
foreach(target IN LISTS LAYER_TARGETS)
  foreach(file IN LISTS LAYER_FILES_${target})
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included MATCHES "/")
        set(header "${LAYER_ROOT}/${included}")
      else()
        get_filename_component(folder "${file}" DIRECTORY)
        set(header "${folder}/${included}")
      endif()
      if(NOT EXISTS "${header}")
        continue()
      endif()
      file(RELATIVE_PATH shown "${LAYER_ROOT}" "${file}")
      set(owner "${OWNER${header}}")
      if(owner STREQUAL "")
        message(NOTICE "${shown} (${target}) includes ${included}, which belongs to no library")
        math(EXPR faults "${faults} + 1")
      elseif(NOT owner STREQUAL target AND NOT owner IN_LIST LAYER_LINKS_${target})
        message(NOTICE "${shown} (${target}) includes ${included} of ${owner}, which ${target} does not link")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers: link the library, or move the code to the layer it belongs to")
endif()
