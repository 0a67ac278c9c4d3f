# kp_version_resource(TARGET DESCRIPTION): gives a Windows program or DLL of the
# project a version resource like KpPoolManager.dll's (the project's four version
# fields, its maker, the file's own name and description), so that an installer
# can tell the file by its version.
function(kp_version_resource target description)
  get_target_property(_kp_type ${target} TYPE)
  if(_kp_type STREQUAL "EXECUTABLE")
    set(KP_VR_TYPE VFT_APP)
    set(KP_VR_FILE ${target}.exe)
  else()
    set(KP_VR_TYPE VFT_DLL)
    set(KP_VR_FILE ${target}.dll)
  endif()
  set(KP_VR_NAME ${target})
  set(KP_VR_DESCRIPTION "${description}")
  set(_kp_rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${_kp_rc} @ONLY)
  target_sources(${target} PRIVATE ${_kp_rc})
  set_source_files_properties(${_kp_rc} PROPERTIES
    OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/generated/kp/version.h)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
