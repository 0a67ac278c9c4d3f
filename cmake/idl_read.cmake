# The one reader of the type library sources (KpPoolManager.idl and the IDL-like
# descriptions of the classes that publish no type library). Included by the
# generator (idl_ids.cmake, run at build time) and by the build files that need the
# entry order at configure time; nothing else reads an IDL.
#
#   kp_idl_read(<file> <prefix>)
#
# sets, in the caller's scope:
#   <prefix>_LIBRARY         the library's name
#   <prefix>_LIBRARY_ATTRS   its attributes, a list of "name" or "name(value)"
#   <prefix>_ENTRIES         the entries in source order (interfaces, coclasses and
#                            enums; forward declarations skipped), as ids E0 E1 ...
# and for each entry id E:
#   <prefix>_E_KIND          interface, coclass or enum
#   <prefix>_E_NAME, <prefix>_E_ATTRS
#   <prefix>_E_BASE          an interface's base ("IDispatch")
#   <prefix>_E_MEMBERS       an interface's members in slot order, ids E_M0 E_M1 ...
#   <prefix>_E_FACES         a coclass's interfaces, each "name" or "default:name"
#   <prefix>_E_VALUES        an enum's constants, each "name=value"
# and for each member id M: <prefix>_M_ATTRS, _RESULT, _NAME, _PARAMS (ids M_P0 ...),
# and for each parameter id P: <prefix>_P_ATTRS, _TYPE (blanks out: "long*"),
# _NAME ("" for a parameter the source leaves unnamed).
#
# The shapes read are the ones these sources use: attribute lists in [...], one
# declaration each, at most one level of parentheses in a parameter's type
# (SAFEARRAY(VARIANT)). A source that
# does not read fails the build with the file's name.

# `text` made fit for CMake's regular expressions: comments out, so that nothing in
# them reads as a declaration; ";" (a list separator) as "`", "[" and "]" (kept whole
# by lists) as "<" and ">".
macro(kp_idl_text file text)
  file(READ "${file}" ${text})
  string(REGEX REPLACE "//[^\n]*" "" ${text} "${${text}}")
  string(REPLACE ";" "`" ${text} "${${text}}")
  string(REPLACE "[" "<" ${text} "${${text}}")
  string(REPLACE "]" ">" ${text} "${${text}}")
endmacro()

# "uuid(X), version(1.0), hidden" -> the list uuid(X);version(1.0);hidden
function(kp_idl_attributes text out)
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*([ \t\r\n]*\\([^)]*\\))?" items "${text}")
  set(list "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "[ \t\r\n]+\\(" "(" item "${item}")
    list(APPEND list "${item}")
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

# The value of attribute `name` in the list `attrs`; `out` is unset when it is absent
# and "" for a bare flag.
function(kp_idl_attribute attrs name out)
  unset(${out} PARENT_SCOPE)
  foreach(a IN LISTS attrs)
    if(a STREQUAL name)
      set(${out} "" PARENT_SCOPE)
      return()
    elseif(a MATCHES "^${name}\\((.*)\\)$")
      string(STRIP "${CMAKE_MATCH_1}" v)
      set(${out} "${v}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

macro(kp_idl_read _file _p)
  kp_idl_text("${_file}" _idl)
  set(_ws "[ \t\r\n]")
  set(_id "[A-Za-z_][A-Za-z_0-9]*")
  if(NOT _idl MATCHES "<([^>]*)>${_ws}*library${_ws}+(${_id})")
    message(FATAL_ERROR "${_file}: no library declared")
  endif()
  set(${_p}_LIBRARY "${CMAKE_MATCH_2}")
  kp_idl_attributes("${CMAKE_MATCH_1}" ${_p}_LIBRARY_ATTRS)

  # Each declaration with its attribute list: [typedef] [...] kind Name [: Base] {...}
  string(REGEX MATCHALL
    "(typedef${_ws}*)?<[^>]*>${_ws}*(interface|coclass|enum)${_ws}+${_id}[^{`]*{[^}]*}"
    _decls "${_idl}")
  set(${_p}_ENTRIES "")
  set(_e 0)
  foreach(_decl IN LISTS _decls)
    string(REGEX MATCH "<([^>]*)>${_ws}*(interface|coclass|enum)${_ws}+(${_id})([^{]*){(.*)}$" _ "${_decl}")
    set(_E "E${_e}")
    math(EXPR _e "${_e} + 1")
    list(APPEND ${_p}_ENTRIES ${_E})
    kp_idl_attributes("${CMAKE_MATCH_1}" ${_p}_${_E}_ATTRS)
    set(${_p}_${_E}_KIND "${CMAKE_MATCH_2}")
    set(${_p}_${_E}_NAME "${CMAKE_MATCH_3}")
    set(_head "${CMAKE_MATCH_4}")
    set(_body "${CMAKE_MATCH_5}")
    set(${_p}_${_E}_BASE "")
    set(${_p}_${_E}_MEMBERS "")
    set(${_p}_${_E}_FACES "")
    set(${_p}_${_E}_VALUES "")
    if(${_p}_${_E}_KIND STREQUAL "interface")
      if(_head MATCHES ":${_ws}*(${_id})")
        set(${_p}_${_E}_BASE "${CMAKE_MATCH_1}")
      endif()
      set(_args "\\(([^()]*(\\([^()]*\\)[^()]*)*)\\)")
      string(REGEX MATCHALL "<[^>]*>${_ws}*${_id}${_ws}+${_id}${_ws}*${_args}" _members "${_body}")
      set(_m 0)
      foreach(_member IN LISTS _members)
        string(REGEX MATCH "^<([^>]*)>${_ws}*(${_id})${_ws}+(${_id})${_ws}*${_args}$" _ "${_member}")
        set(_M "${_E}_M${_m}")
        math(EXPR _m "${_m} + 1")
        list(APPEND ${_p}_${_E}_MEMBERS ${_M})
        kp_idl_attributes("${CMAKE_MATCH_1}" ${_p}_${_M}_ATTRS)
        set(${_p}_${_M}_RESULT "${CMAKE_MATCH_2}")
        set(${_p}_${_M}_NAME "${CMAKE_MATCH_3}")
        set(${_p}_${_M}_PARAMS "")
        string(REGEX MATCHALL "<[^>]*>[^,<]*" _params "${CMAKE_MATCH_4}")
        set(_n 0)
        foreach(_param IN LISTS _params)
          string(REGEX MATCH "^<([^>]*)>(.*)$" _ "${_param}")
          set(_P "${_M}_P${_n}")
          math(EXPR _n "${_n} + 1")
          list(APPEND ${_p}_${_M}_PARAMS ${_P})
          kp_idl_attributes("${CMAKE_MATCH_1}" ${_p}_${_P}_ATTRS)
          string(STRIP "${CMAKE_MATCH_2}" _decl_text)
          string(REGEX REPLACE ",$" "" _decl_text "${_decl_text}")
          string(STRIP "${_decl_text}" _decl_text)
          # "long* lSequenceKey": a type, then the name; "VARIANT" or "long*" alone:
          # an unnamed parameter.
          if(_decl_text MATCHES "^(.*[^A-Za-z_0-9])(${_id})$")
            set(_type "${CMAKE_MATCH_1}")
            set(${_p}_${_P}_NAME "${CMAKE_MATCH_2}")
          else()
            set(_type "${_decl_text}")
            set(${_p}_${_P}_NAME "")
          endif()
          string(REGEX REPLACE "${_ws}" "" ${_p}_${_P}_TYPE "${_type}")
          if(${_p}_${_P}_TYPE STREQUAL "")
            message(FATAL_ERROR "${_file}: a parameter of ${${_p}_${_M}_NAME} has no type")
          endif()
        endforeach()
      endforeach()
    elseif(${_p}_${_E}_KIND STREQUAL "coclass")
      string(REGEX MATCHALL "(<[^>]*>)?${_ws}*interface${_ws}+${_id}" _faces "${_body}")
      foreach(_face IN LISTS _faces)
        string(REGEX MATCH "(${_id})$" _ "${_face}")
        set(_fname "${CMAKE_MATCH_1}")
        if(_face MATCHES "^<[^>]*default[^>]*>")
          list(APPEND ${_p}_${_E}_FACES "default:${_fname}")
        else()
          list(APPEND ${_p}_${_E}_FACES "${_fname}")
        endif()
      endforeach()
    else()
      string(REGEX MATCHALL "${_id}${_ws}*=${_ws}*-?[0-9]+" _values "${_body}")
      foreach(_v IN LISTS _values)
        string(REGEX REPLACE "${_ws}" "" _v "${_v}")
        list(APPEND ${_p}_${_E}_VALUES "${_v}")
      endforeach()
    endif()
  endforeach()
  if(NOT ${_p}_ENTRIES)
    message(FATAL_ERROR "${_file}: no entries declared")
  endif()
endmacro()

# The names of the entries in source order: the order the type library publishes.
macro(kp_idl_entry_names _p _out)
  set(${_out} "")
  foreach(_E IN LISTS ${_p}_ENTRIES)
    list(APPEND ${_out} "${${_p}_${_E}_NAME}")
  endforeach()
endmacro()
