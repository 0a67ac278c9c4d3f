#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips the
# download when everything is already there. The Windows build runs its tests
# under 32-bit Wine, so the i386 architecture is added when it is missing; the
# 64-bit build (windows64-tests.sh) uses the x86-64 compiler and 64-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/fail-trap.sh
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev libsqlite3-dev
  libcli11-dev libssl-dev g++-mingw-w64-i686 mingw-w64-tools locales
  wine wine32:i386 libwine-dev
  g++-mingw-w64-x86-64 wine64
  dpkg-dev file tcl
  wixl msitools acl osslsigncode openssl
)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
# The Windows build compiles SQLite from Debian's source package (apt-get source),
# so the release's deb-src entries are added when no source list names one.
src_state=$("${sudo_cmd[@]}" scripts/add-deb-src.sh)
added_src=0
if [[ $src_state == added:* ]]; then
  echo "deb-src entries for the source package $src_state"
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
