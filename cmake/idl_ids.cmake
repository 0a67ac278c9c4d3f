# Writes the C++ form of the type library source's identifiers: the uuid of the
# library, of each interface, class and enum, every dispatch id, and the enum
# values. Run at build time as
#   cmake -DIDL=KpPoolManager.idl -DOUT=idl_ids.h -P idl_ids.cmake
# so that the IDL stays the one place where they are written down.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/idl_text.cmake)

set(out "// Generated from ${IDL} at build time: do not edit.\n#pragma once\n\n")
string(APPEND out "#include <cstdint>\n#include <string_view>\n\nnamespace kp::idl {\n\n")

# uuid(...) followed by its declaration: library, interface, coclass or enum.
string(REGEX MATCHALL
  "uuid\\(([0-9A-Fa-f-]+)\\)[^>]*>[ \t\r\n]*(typedef[ \t\r\n]*<[^>]*>[ \t\r\n]*)?(library|interface|coclass|enum)[ \t\r\n]+[A-Za-z_0-9]+"
  decls "${idl}")
foreach(decl IN LISTS decls)
  string(REGEX MATCH "uuid\\(([0-9A-Fa-f-]+)\\)" _ "${decl}")
  string(TOUPPER "${CMAKE_MATCH_1}" guid)
  string(REGEX MATCH "(library|interface|coclass|enum)[ \t\r\n]+([A-Za-z_0-9]+)$" _ "${decl}")
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(kind STREQUAL "library")
    set(const "kLibId")
  elseif(kind STREQUAL "interface")
    string(REGEX REPLACE "^_" "" bare "${name}")
    set(const "kIid${bare}")
  elseif(kind STREQUAL "coclass")
    set(const "kClsid${name}")
  else()
    set(const "kGuid_${name}")
  endif()
  string(APPEND out "// ${kind} ${name}\ninline constexpr std::string_view ${const} = \"{${guid}}\";\n")
endforeach()

# Each dual interface's dispatch ids, in namespace disp_<interface without its underscore>.
string(REGEX MATCHALL "interface[ \t\r\n]+[A-Za-z_0-9]+[ \t\r\n]*:[ \t\r\n]*IDispatch[ \t\r\n]*{[^}]*}"
  blocks "${idl}")
foreach(block IN LISTS blocks)
  string(REGEX MATCH "^interface[ \t\r\n]+([A-Za-z_0-9]+)" _ "${block}")
  set(iface "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^_" "" bare "${iface}")
  string(APPEND out "\n// The dispatch ids of ${iface}, by member name.\nnamespace disp_${bare} {\n")
  string(REGEX MATCHALL "id\\((0x[0-9A-Fa-f]+|[0-9]+)\\)[^>]*>[ \t\r\n]*HRESULT[ \t\r\n]+[A-Za-z_0-9]+"
    members "${block}")
  set(seen "")
  foreach(member IN LISTS members)
    string(REGEX MATCH "id\\((0x[0-9A-Fa-f]+|[0-9]+)\\)" _ "${member}")
    set(id "${CMAKE_MATCH_1}")
    string(REGEX MATCH "([A-Za-z_0-9]+)$" _ "${member}")
    set(mname "${CMAKE_MATCH_1}")
    # A property with both a get and a put has one id: write it once.
    if(NOT mname IN_LIST seen)
      list(APPEND seen "${mname}")
      string(APPEND out "inline constexpr int32_t ${mname} = static_cast<int32_t>(${id}u);\n")
    endif()
  endforeach()
  string(APPEND out "}  // namespace disp_${bare}\n")
endforeach()

# Enum members: name = value.
string(REGEX MATCHALL "enum[ \t\r\n]+[A-Za-z_0-9]+[ \t\r\n]*{[^}]*}" enums "${idl}")
foreach(e IN LISTS enums)
  string(REGEX MATCH "^enum[ \t\r\n]+([A-Za-z_0-9]+)" _ "${e}")
  string(APPEND out "\n// ${CMAKE_MATCH_1}\n")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*[ \t\r\n]*=[ \t\r\n]*-?[0-9]+" values "${e}")
  foreach(v IN LISTS values)
    string(REGEX MATCH "^([A-Za-z_0-9]+)[ \t\r\n]*=[ \t\r\n]*(-?[0-9]+)$" _ "${v}")
    string(APPEND out "inline constexpr int32_t ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
  endforeach()
endforeach()

string(APPEND out "\n}  // namespace kp::idl\n")
# Rewrite only on a change, so that an unchanged IDL rebuilds nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL out)
  file(WRITE "${OUT}" "${out}")
endif()
