# Joins VBScript files into one script that runs on its own, since Wine's script
# host can include no file from another: Option Explicit first, a note on where
# the parts come from, then each part in turn, with Windows line ends.
#   cmake -DOUT=FILE -DPARTS="A.vbs;B.vbs" -P join_vbscript.cmake
set(_text "Option Explicit\n")
set(_names "")
foreach(_part IN LISTS PARTS)
  get_filename_component(_name ${_part} NAME)
  list(APPEND _names ${_name})
endforeach()
list(JOIN _names " and " _names)
string(APPEND _text "' Made by the build from ${_names}, joined in that order: edit those.\n\n")
foreach(_part IN LISTS PARTS)
  file(READ ${_part} _body)
  string(REPLACE "\r\n" "\n" _body "${_body}")
  string(APPEND _text "${_body}\n")
endforeach()
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${OUT}.part "${_text}")
file(RENAME ${OUT}.part ${OUT})
