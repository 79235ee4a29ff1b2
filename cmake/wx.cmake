# SPDX-License-Identifier: GPL-3.0-or-later
# wxWidgets through wx-config: two interface targets, tamrisk::wxbase (no GUI)
# and tamrisk::wxgui (core + base).
find_program(WX_CONFIG NAMES wx-config wx-config-3.2 REQUIRED)

function(tamrisk_wx_target name libs)
  # The same compile flags for both: wxUSE_GUI=0 from "--cxxflags base" would
  # clash in a program that links both.
  execute_process(COMMAND ${WX_CONFIG} --cxxflags core,base
                  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  set(includes "")
  set(options "")
  foreach(flag IN LISTS cxxflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      list(APPEND options "${flag}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  # System includes: warnings inside the toolkit's headers are not ours.
  set_target_properties(${name} PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_OPTIONS "${options}"
    INTERFACE_LINK_LIBRARIES "${ldflags}")
endfunction()

tamrisk_wx_target(tamrisk::wxbase base)
tamrisk_wx_target(tamrisk::wxgui "core,base")
