# SQLite for the Windows build: Debian ships none built for mingw, so the
# amalgamation is made from Debian's source package (scripts/lib/fetch-sqlite.sh) into
# a cache folder outside the build tree, kept across builds and presets, and
# compiled here with the cross compiler into the static library kp_sqlite3.
#
# The version is pinned to the one Debian 12 ships; a fetched source of another
# version fails the build instead of slipping in.
set(KP_SQLITE_VERSION 3.40.1)
set(KP_THIRD_PARTY_CACHE ${PROJECT_SOURCE_DIR}/build/third_party
  CACHE PATH "Where sources fetched for the Windows build are kept")
set(KP_SQLITE_DIR ${KP_THIRD_PARTY_CACHE}/sqlite-${KP_SQLITE_VERSION})

add_custom_command(
  OUTPUT ${KP_SQLITE_DIR}/sqlite3.c ${KP_SQLITE_DIR}/sqlite3.h
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/fetch-sqlite.sh ${KP_THIRD_PARTY_CACHE}
          ${KP_SQLITE_VERSION}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/lib/fetch-sqlite.sh
  COMMENT "Making SQLite ${KP_SQLITE_VERSION} from Debian's source package"
  VERBATIM)

add_library(kp_sqlite3 STATIC ${KP_SQLITE_DIR}/sqlite3.c)
target_include_directories(kp_sqlite3 SYSTEM PUBLIC ${KP_SQLITE_DIR})
# No extension loading: a data peer never loads code that a statement names.
target_compile_definitions(kp_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(kp_sqlite3 PRIVATE -w)
