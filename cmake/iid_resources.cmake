# Writes the resources that publish the interface identifiers, from the type library
# source: for each dual interface _Name, a resource of type "_IID_NAME" (upper case),
# number 1, 20 bytes: the length 16 as a little-endian 32-bit number, then the
# identifier in its binary layout (32-bit field, two 16-bit fields, each
# little-endian, then 8 single bytes). Run at build time as
#   cmake -DIDL=KpPoolManager.idl -DOUT=iid_resources.rc -P iid_resources.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/idl_read.cmake)
kp_idl_read("${IDL}" S)

set(out "// Generated from ${IDL} at build time: do not edit.\n")
set(hex "[0-9A-Fa-f]")
set(found 0)
foreach(E IN LISTS S_ENTRIES)
  if(NOT S_${E}_KIND STREQUAL "interface" OR NOT S_${E}_BASE STREQUAL "IDispatch"
     OR NOT S_${E}_NAME MATCHES "^_(.+)$")
    continue()
  endif()
  string(TOUPPER "_IID_${CMAKE_MATCH_1}" type)
  kp_idl_attribute("${S_${E}_ATTRS}" uuid guid)
  if(NOT guid MATCHES "^(${hex}+)-(${hex}+)-(${hex}+)-(${hex}+)-(${hex}+)$")
    message(FATAL_ERROR "${IDL}: malformed identifier of ${S_${E}_NAME}: ${guid}")
  endif()
  set(d1 "${CMAKE_MATCH_1}")
  set(d2 "${CMAKE_MATCH_2}")
  set(d3 "${CMAKE_MATCH_3}")
  set(d4 "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
  string(LENGTH "${d1}${d2}${d3}${d4}" digits)
  if(NOT digits EQUAL 32)
    message(FATAL_ERROR "${IDL}: malformed identifier of ${S_${E}_NAME}: ${guid}")
  endif()
  math(EXPR found "${found} + 1")
  # Raw resource data is written in 16-bit little-endian words ("L": 32-bit), so
  # each pair of the last 8 bytes is swapped into one word.
  set(words "")
  foreach(at RANGE 0 14 4)
    string(SUBSTRING "${d4}" ${at} 2 lo)
    math(EXPR hi_at "${at} + 2")
    string(SUBSTRING "${d4}" ${hi_at} 2 hi)
    string(APPEND words ", 0x${hi}${lo}")
  endforeach()
  string(APPEND out "1 ${type} { 16L, 0x${d1}L, 0x${d2}, 0x${d3}${words} }\n")
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "${IDL}: no dual interface declared")
endif()

set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL out)
  file(WRITE "${OUT}" "${out}")
endif()
