# Included by the scripts that read the type library source at build time
# (idl_ids.cmake, iid_resources.cmake): sets `idl` to the text of ${IDL} made fit
# for CMake's regular expressions.
file(READ "${IDL}" idl)
# Comments out, so that nothing in them reads as a declaration.
string(REGEX REPLACE "//[^\n]*" "" idl "${idl}")
# CMake lists split at ";" and keep "[...]" whole: take both out of the way, so an
# attribute list [...] reads as <...>.
string(REPLACE ";" "`" idl "${idl}")
string(REPLACE "[" "<" idl "${idl}")
string(REPLACE "]" ">" idl "${idl}")
