# One refused run of typelib_order: it must fail, say why, and leave no library
# behind, not even one that was there before. Run by ctest as
#   cmake -DRUN=wine-run.sh -DPREFIX=... -DTOOL=... -DIN=... -DOUT=... -DNAMES=a,b
#         -DEXPECT=regex -P typelib_order_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" names "${NAMES}")
file(WRITE "${OUT}" "left from an earlier run")
execute_process(COMMAND "${RUN}" "${PREFIX}" "${TOOL}" "${IN}" "${OUT}" ${names}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "accepted: ${NAMES}")
endif()
if(NOT err MATCHES "${EXPECT}")
  # The exit status and standard output too: a run that Wine could not start
  # says nothing on standard error (its own messages are off).
  message(FATAL_ERROR "expected a message matching '${EXPECT}', got: ${err}\n"
    "exit status: ${rc}\nstandard output: ${out}")
endif()
if(EXISTS "${OUT}")
  message(FATAL_ERROR "a library was left at ${OUT}")
endif()
