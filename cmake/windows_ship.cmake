# The DLLs and tools that ship to Windows users. A DLL carries the GUI subsystem,
# as the system's own do; the programs stay console programs. In a release build
# (KP_SPLIT_DEBUG) each shipped file is stripped after linking and its debug
# information kept beside it in NAME.dll.debug or NAME.exe.debug, named by its
# .gnu_debuglink, so a crash address still reads as a function and a line.
option(KP_SPLIT_DEBUG "Strip the shipped files, keeping their debug information in NAME.debug" OFF)
if(KP_SPLIT_DEBUG AND (NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP))
  message(FATAL_ERROR "KP_SPLIT_DEBUG needs the toolchain's objcopy and strip")
endif()

# In a release build (KP_SPLIT_DEBUG), strips a shipped DLL or program after linking
# and keeps its debug information beside it in NAME.debug, named by its
# .gnu_debuglink.
function(kp_split_debug target)
  if(NOT KP_SPLIT_DEBUG)
    return()
  endif()
  # The path spelt out rather than as $<TARGET_FILE>, which a by-product may not
  # name: the shipped files go to one folder under their own names.
  get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(_file ${_dir}/${_name}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(_file ${_dir}/${_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  get_filename_component(_shown ${_file} NAME)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_file}.debug
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${_file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_file}.debug ${_file}
    BYPRODUCTS ${_file}.debug
    COMMENT "Stripping ${_shown}, its debug information beside it"
    VERBATIM)
endfunction()

function(kp_shipped_dll target)
  target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
  kp_split_debug(${target})
endfunction()
