# Fails unless a shipped DLL is built as it ships: the GUI subsystem, as a DLL
# carries it, and beside it a program that stays a console one (EXE). With SPLIT,
# the DLL holds no debug information but names NAME.dll.debug, which holds it, and
# an address in DllGetClassObject reads back through the stripped DLL as that
# function and a source line, as a crash report would be read.
#   -DDLL= -DEXE= -DSPLIT=ON|OFF -DOBJDUMP= -DNM= -DADDR2LINE=
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect_subsystem file number name)
  run(headers ${OBJDUMP} -p ${file})
  if(NOT headers MATCHES "\nSubsystem[ \t]+0*${number}[ \t]+\\(${name}\\)")
    string(REGEX MATCH "\nSubsystem[ \t][^\n]*" found "${headers}")
    string(STRIP "${found}" found)
    message(FATAL_ERROR "${file}: subsystem should be ${number} (${name}), is '${found}'")
  endif()
endfunction()

expect_subsystem(${DLL} 2 "Windows GUI")
expect_subsystem(${EXE} 3 "Windows CUI")
if(NOT SPLIT)
  return()
endif()

run(sections ${OBJDUMP} -h ${DLL})
if(sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${DLL} still holds debug sections")
endif()
if(NOT sections MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${DLL} has no .gnu_debuglink")
endif()
# The link is followed by name from the DLL's folder: the stripped DLL must lead
# addr2line to the lines.
run(symbols ${NM} ${DLL}.debug)
if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) T _?DllGetClassObject(@[0-9]+)?\n")
  message(FATAL_ERROR "${DLL}.debug has no symbol DllGetClassObject")
endif()
math(EXPR address "0x${CMAKE_MATCH_2} + 4" OUTPUT_FORMAT HEXADECIMAL)
run(where ${ADDR2LINE} -f -e ${DLL} ${address})
if(NOT where MATCHES "^_?DllGetClassObject(@[0-9]+)?\n[^\n]+\\.cpp:[0-9]+")
  message(FATAL_ERROR "${address} in ${DLL} reads as '${where}', not DllGetClassObject in a source line")
endif()
