# Sourced by checks that look for a machine's path in files (deb-tests.sh).
#   files_naming_path PATH FILE-OR-DIR...
# prints each file that names PATH as a whole path: PATH itself or a path under it,
# standing on its own. Not where it is only part of a longer path: with PATH /src,
# ../../src/lib.so, /home/u/src and /srcs do not count; /src and /src/lib.so do.
# Reads bytes (binaries too); PATH is taken literally, blanks and all.
files_naming_path() {
  local path=$1
  shift
  local literal
  literal=$(printf '%s' "$path" | LC_ALL=C sed 's/[][\.*^$+?(){}|]/\\&/g')
  # Before: no character that would make it the tail of a longer path; after: the
  # end of the name, or a folder under it.
  LC_ALL=C grep -rlaE -- "(^|[^[:alnum:]._~+/-])$literal([^[:alnum:]._~+-]|$)" "$@" || true
}
