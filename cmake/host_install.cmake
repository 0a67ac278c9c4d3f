# The Linux form's installation (GNUInstallDirs layout) and its Debian package.
#   bin/kppool, bin/kpsecurity                      the tools
#   lib/kppoolmanager/libKpPoolManager.so           the component libraries, in a
#   lib/kppoolmanager/libKpDataServices.so          folder of their own
#   share/doc/kppoolmanager/README.md, samples/vbscript
# The component libraries are loaded by path from the registration store, never
# linked, so they keep out of the linker's folder; kppool finds them from its own
# place, by the relative path from the one folder to the other.
include(GNUInstallDirs)
set(KP_INSTALL_COMPONENTDIR ${CMAKE_INSTALL_LIBDIR}/kppoolmanager)
set(KP_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kppoolmanager)
file(RELATIVE_PATH KP_INSTALL_BIN_TO_COMPONENTS ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/kppoolmanager)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KP_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/vbscript DESTINATION ${KP_INSTALL_DOCDIR}/samples)

# cpack --preset host-release: build/host-release/kppoolmanager_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kppoolmanager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KpPoolManager developers <kppoolmanager@example.org>"
  CACHE STRING "The package's maintainer, as Debian writes it")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "secured in-process component that keeps keyed pools of data-access objects")
set(CPACK_PACKAGE_DESCRIPTION "The pool library (libKpPoolManager.so), its SQLite data-access
peer (libKpDataServices.so), the tools kppool (demo, doctor, register) and
kpsecurity (settings: keygen, check, cipher operations), and the VBScript
client sample.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the files link (libsqlite3-0, libstdc++6, libc6...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
