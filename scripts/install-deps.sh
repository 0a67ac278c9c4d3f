#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips the
# download when everything is already there. The Windows build runs its tests
# under 32-bit Wine, so the i386 architecture is added when it is missing; the
# 64-bit build (windows64-tests.sh) uses the x86-64 compiler and 64-bit Wine.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev libsqlite3-dev
  libcli11-dev libssl-dev libboost1.81-dev g++-mingw-w64-i686 mingw-w64-tools locales
  wine wine32:i386 libwine-dev
  g++-mingw-w64-x86-64 wine64
  dpkg-dev tcl
  wixl msitools
)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
# The Windows build compiles SQLite from Debian's source package (apt-get source),
# so the release's deb-src entry is added when no source list names one.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
has_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -Eq "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$codename[[:space:]]" "$f" && return 0
  done
  # deb822 form: a stanza whose Types name deb-src and whose Suites name the release.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && awk -v rel="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = 0; suite = 0; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/ && $i ~ /[[:space:]]deb-src([[:space:]]|$)/) types = 1
          if ($i ~ /^Suites:/ && $i ~ ("[[:space:]]" rel "([[:space:]]|$)")) suite = 1
          if ($i ~ /^Enabled:[[:space:]]*no/) enabled = 0
        }
        if (types && suite && enabled) found = 1
      }
      END { exit found ? 0 : 1 }' "$f" && return 0
  done
  return 1
}
# The source entries mirror the machine's own binary ones (same archives, suites
# and keys), so nothing is fetched from anywhere the machine does not already use.
added_src=0
if [ -n "$codename" ] && ! has_deb_src; then
  echo "adding deb-src entries for $codename beside the deb ones"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v rel="$codename" '
      BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; suite = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/ && $i ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1
          if ($i ~ /^Suites:/ && $i ~ ("[[:space:]]" rel)) suite = 1
        }
        if (!deb || !suite) next
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
        }
        print ""
      }' "$f"
  done | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/kp-deb-src.sources >/dev/null
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -nE "s/^[[:space:]]*deb([[:space:]].*[[:space:]]$codename([[:space:]-].*)?)$/deb-src\1/p" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/kp-deb-src.list >/dev/null
  added_src=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ((added_src)); then
  "${sudo_cmd[@]}" apt-get update
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# A locale whose decimal separator is a comma, so the tests can show that number
# text does not follow the process's locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
