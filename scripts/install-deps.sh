#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips the
# download when everything is already there.
#   install-deps.sh [--host]
# With --host only what the Linux build and `kppool demo` need (scripts/run-demo.sh):
# no Windows toolchains, no Wine, no i386 architecture, no deb-src entries, no
# locale. Without it the whole set: the Windows build runs its tests under 32-bit
# Wine, so the i386 architecture is added when it is missing; the 64-bit build
# (windows64-tests.sh) uses the x86-64 compiler and 64-bit Wine.
# Every check runs as the calling user; root (or sudo, for another user) is asked
# for only to change something, so a user without sudo rights runs it once the
# machine is set up. KP_APT_DIR (default /etc/apt) names apt's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/fail-trap.sh
host_only=0
case ${1:-} in
  --host) host_only=1 ;;
  "") ;;
  *)
    echo "usage: install-deps.sh [--host]" >&2
    exit 2
    ;;
esac
apt_dir=${KP_APT_DIR:-/etc/apt}
packages=(
  cmake ninja-build g++
  libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev libsqlite3-dev
  libcli11-dev libssl-dev
)
if ((!host_only)); then
  packages+=(
    clang libclang-rt-14-dev clang-format clang-tidy
    g++-mingw-w64-i686 mingw-w64-tools locales
    wine wine32:i386 libwine-dev
    g++-mingw-w64-x86-64 wine64
    dpkg-dev file tcl
    wixl msitools acl osslsigncode openssl
  )
fi

# Runs a command that changes the machine: as it is for root, else through sudo;
# without sudo it stops, saying what needs root.
as_root() {
  local why=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "install-deps: $why needs root, and there is no sudo: run scripts/install-deps.sh" \
      "as root once (or install sudo), then again as this user" >&2
    exit 1
  fi
}

if ((!host_only)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture"
  as_root "adding the i386 architecture" dpkg --add-architecture i386
  added_arch=1
fi
# The Windows build compiles SQLite from Debian's source package (apt-get source),
# so the release's deb-src entries are added when no source list names one.
added_src=0
if ((!host_only)) && [ "$(scripts/lib/add-deb-src.sh --check "$apt_dir")" != present ]; then
  src_state=$(as_root "adding deb-src entries to $apt_dir" scripts/lib/add-deb-src.sh "$apt_dir")
  echo "deb-src entries for the source package $src_state"
  added_src=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ((added_src)) || ((${added_arch:-0})); then
  as_root "installing ${missing[*]:-the package lists}" apt-get update
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  as_root "installing ${missing[*]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
# A locale whose decimal separator is a comma, so the tests can show that number
# text does not follow the process's locale.
if ((!host_only)) && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  as_root "generating the locale de_DE.UTF-8" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
