# Prints the name-based UUID (SHA-1) of NAME under the namespace NAMESPACE, as
# build-msi.sh names the package's product code:
#   cmake -D NAMESPACE=UUID -D NAME=TEXT -P product_code.cmake
string(UUID code NAMESPACE "${NAMESPACE}" NAME "${NAME}" TYPE SHA1 UPPER)
if(NOT code)
  message(FATAL_ERROR "product_code.cmake: '${NAMESPACE}' is not a UUID")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "{${code}}")
