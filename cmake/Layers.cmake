# SPDX-License-Identifier: GPL-3.0-or-later
# The layers, stated by the libraries' links and enforced on their includes.
#
# tamrisk_library(<name> [SOURCES...]) makes a static library of the project:
# its sources (headers included, so that every header has an owner), the
# project's root as the include folder ("serial/TSerialPort.h") and the
# warnings. Its links, made with target_link_libraries as usual, say which
# other libraries it stands on.
#
# tamrisk_check_layers(<targets...>), called once every target exists, writes
# what each target owns and which targets it links (directly or through
# others), and makes the target `layer_check`, part of every build: a quoted
# include of a header that belongs to a library the including target does not
# link fails the build, and so does an include of a project header that no
# library owns. See CheckLayers.cmake.
set(_TAMRISK_LAYERS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tamrisk_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tamrisk_warnings)
endfunction()

# The project targets that `target` links, directly or through others.
function(_tamrisk_linked_targets target known out)
  set(seen "")
  set(pending "${target}")
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST known AND NOT link IN_LIST seen AND NOT link STREQUAL target)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

function(tamrisk_check_layers)
  set(manifest "${CMAKE_BINARY_DIR}/layers.cmake")
  set(text "set(LAYER_ROOT \"${PROJECT_SOURCE_DIR}\")\nset(LAYER_TARGETS \"${ARGN}\")\n")
  set(all_files "")
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      list(APPEND files "${path}")
    endforeach()
    _tamrisk_linked_targets(${target} "${ARGN}" linked)
    string(APPEND text "set(LAYER_FILES_${target} \"${files}\")\nset(LAYER_LINKS_${target} \"${linked}\")\n")
    list(APPEND all_files ${files})
  endforeach()
  file(WRITE "${manifest}.new" "${text}")
  configure_file("${manifest}.new" "${manifest}" COPYONLY)
  set(stamp "${CMAKE_BINARY_DIR}/layers.checked")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${_TAMRISK_LAYERS_DIR}/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${all_files} "${manifest}" ${_TAMRISK_LAYERS_DIR}/CheckLayers.cmake
    COMMENT "Checking that every include follows the libraries' links"
    VERBATIM)
  add_custom_target(layer_check ALL DEPENDS "${stamp}")
endfunction()
