# The DLLs that ship to Windows users. A DLL carries the GUI subsystem, as the
# system's own do; the executables stay console programs. In a release build
# (KP_SPLIT_DEBUG) each shipped DLL is stripped after linking and its debug
# information kept beside it in NAME.dll.debug, named by the DLL's .gnu_debuglink,
# so a crash address still reads as a function and a line.
option(KP_SPLIT_DEBUG "Strip the shipped DLLs, keeping their debug information in NAME.debug" OFF)
if(KP_SPLIT_DEBUG AND (NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP))
  message(FATAL_ERROR "KP_SPLIT_DEBUG needs the toolchain's objcopy and strip")
endif()

function(kp_shipped_dll target)
  target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
  if(KP_SPLIT_DEBUG)
    # The path spelt out rather than as $<TARGET_FILE>, which a by-product may not
    # name: the DLLs go to one folder under their own names.
    get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(_name ${target} OUTPUT_NAME)
    set(_dll ${_dir}/${_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_dll} ${_dll}.debug
      COMMAND ${CMAKE_STRIP} --strip-unneeded ${_dll}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_dll}.debug ${_dll}
      BYPRODUCTS ${_dll}.debug
      COMMENT "Stripping ${_name}${CMAKE_SHARED_LIBRARY_SUFFIX}, its debug information beside it"
      VERBATIM)
  endif()
endfunction()
