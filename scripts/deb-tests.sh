#!/usr/bin/env bash
# The Debian package of the Linux form: builds host-release and its .deb with
# CPack, checks the package's fields and files, unpacks it into a scratch root and
# runs the installed tools from there with the installed libraries (kppool demo
# and doctor, kpsecurity keygen, check and a cipher round trip), and asks apt for
# a dry run of the install. That part leaves the machine as it was.
#   deb-tests.sh [--apt]
# With --apt it also runs the real `apt-get install ./FILE.deb` as a user would,
# the tools from /usr, and `apt-get remove`, in a private view of the system: /usr,
# /etc and /var overlaid in a mount namespace of its own, so that no other process
# sees a change and every change (files, dpkg's database, ld.so.cache) is gone at
# the end. That needs root and mount namespaces; without them it says it skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/path-in-files.sh

failures=0 checks=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); }
# run NAME CMD...: output in $scratch/NAME.out, status in $status.
run() {
  local name=$1; shift
  set +e
  "$@" >"$scratch/$name.out" 2>&1
  status=$?
  set -e
  echo "--- $name (exit $status): $*"
  cat "$scratch/$name.out"
}
expect_status() { check; [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1"; }
expect_line() { check; grep -Eq -- "$2" "$scratch/$1.out" || fail "$1: no line matches /$2/"; }

# The tools of one installation (its bin folder and its library folder) at work;
# TAG names their outputs.
tools_work() {
  local bin=$1 libs=$2 tag=$3
  run "$tag-demo" "$bin/kppool" demo --workdir "$scratch/$tag-demo"
  expect_status 0 "$tag demo"
  expect_line "$tag-demo" "KpPoolManager\.Pool +registered: $libs/libKpPoolManager\.so$"
  expect_line "$tag-demo" "KpDataServices\.Data +registered: $libs/libKpDataServices\.so$"
  expect_line "$tag-demo" '^All [0-9]+ steps went as expected'
  # The doctor on the demo's store and settings, then on an empty store: its fixes
  # name the installed libraries.
  run "$tag-doctor" env KP_REGISTRY="$scratch/$tag-demo/registry.toml" \
    KP_SECURITY_SETTINGS="$scratch/$tag-demo/kpsecurity.toml" "$bin/kppool" doctor
  expect_status 0 "$tag doctor"
  run "$tag-doctor-empty" env KP_REGISTRY="$scratch/$tag-empty.toml" \
    KP_SECURITY_SETTINGS="$scratch/$tag-demo/kpsecurity.toml" "$bin/kppool" doctor
  expect_status 1 "$tag doctor on an empty store"
  expect_line "$tag-doctor-empty" "fix: kppool register $libs/libKpDataServices\.so$"
  # Without KP_SECURITY_SETTINGS the doctor sends the user to a file of their own,
  # never into the package's folders; its fix, followed, gives a doctor that passes.
  local own=$HOME/.config/kppool/kpsecurity.toml
  rm -f "$own"
  run "$tag-doctor-unset" env -u KP_SECURITY_SETTINGS KP_REGISTRY="$scratch/$tag-demo/registry.toml" \
    "$bin/kppool" doctor
  expect_status 1 "$tag doctor without KP_SECURITY_SETTINGS"
  check; grep -qxF -- "        fix: mkdir -p ${own%/*} && kpsecurity keygen --out $own" \
    "$scratch/$tag-doctor-unset.out" || fail "$tag doctor without KP_SECURITY_SETTINGS: no fix for $own"
  check; ! grep -E -- "keygen --out (/usr|$bin|$libs)" "$scratch/$tag-doctor-unset.out" ||
    fail "$tag doctor without KP_SECURITY_SETTINGS asks for a file in the package's folders"
  mkdir -p "${own%/*}"
  run "$tag-keygen-own" "$bin/kpsecurity" keygen --out "$own"
  run "$tag-doctor-own" env KP_SECURITY_SETTINGS="$own" KP_REGISTRY="$scratch/$tag-demo/registry.toml" \
    "$bin/kppool" doctor
  expect_status 0 "$tag doctor with the settings file its fix made"

  local settings=$scratch/$tag-keys.toml back
  run "$tag-keygen" "$bin/kpsecurity" keygen --out "$settings"
  expect_status 0 "$tag keygen"
  run "$tag-check" "$bin/kpsecurity" check --settings "$settings"
  expect_status 0 "$tag check"
  expect_line "$tag-check" "^$settings: valid$"
  check
  back=$(printf 'visit 42' | "$bin/kpsecurity" encrypt --settings "$settings" |
         "$bin/kpsecurity" decrypt --settings "$settings")
  [ "$back" = 'visit 42' ] || fail "$tag: encrypt then decrypt gave '$back'"
}

# Inside the mount namespace (see --apt): the system overlaid, then the install.
if [ "${1:-}" = --apt-inside ]; then
  deb=$2 scratch=$3
  layers=$scratch/layers
  mkdir -p "$layers"
  mount -t tmpfs kp-deb-tests "$layers"
  for d in usr etc var; do
    mkdir "$layers/$d.up" "$layers/$d.work"
    mount -t overlay kp-deb-tests -o "lowerdir=/$d,upperdir=$layers/$d.up,workdir=$layers/$d.work" "/$d"
  done
  apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y "$@"; }
  apt_get install "$deb"
  tools_work /usr/bin /usr/lib/kppoolmanager apt
  apt_get remove kppoolmanager
  for f in /usr/bin/kppool /usr/bin/kpsecurity /usr/lib/kppoolmanager; do
    check; [ ! -e "$f" ] || fail "$f is still there after apt-get remove"
  done
  echo "$checks $failures" >"$scratch/apt.count"
  exit 0
fi

apt_too=0
[ "${1:-}" = --apt ] && apt_too=1
build=build/host-release
cmake --preset host-release
cmake --build --preset host-release ${KP_JOBS:+-j "$KP_JOBS"}
rm -f "$build"/kppoolmanager_*.deb
cpack --preset host-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$PWD/$build/kppoolmanager_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "deb-tests: no package $deb" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== fields of $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
check; [ "$(field Package)" = kppoolmanager ] || fail "Package is '$(field Package)'"
check; [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
check; [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
check; [[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
depends=$(field Depends)
echo "Depends: $depends"
# The libraries the files link, each by the package Debian ships it in; every one
# must be known to apt, so that apt-get install can fetch it on a fresh machine.
names=$(echo "$depends" | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/')
for p in libc6 libstdc++6 libsqlite3-0 libtomlplusplus3; do
  check; grep -qxF -- "$p" <<<"$names" || fail "Depends names no $p: $depends"
done
for p in $names; do
  check; apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || fail "apt knows no package $p"
done
run apt-dry-run apt-get install -s "$deb"
expect_status 0 "apt-get install -s"
expect_line apt-dry-run '^Inst kppoolmanager '

echo "== files"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files"
for f in /usr/bin/kppool /usr/bin/kpsecurity /usr/lib/kppoolmanager/libKpPoolManager.so \
         /usr/lib/kppoolmanager/libKpDataServices.so /usr/share/doc/kppoolmanager/README.md \
         /usr/share/doc/kppoolmanager/samples/vbscript/kpclient.vbs; do
  check; grep -qx -- "$f" "$scratch/files" || fail "the package holds no $f"
done
check; ! grep -v '^/usr/' "$scratch/files" | grep -q . || fail "files outside /usr: $(grep -v '^/usr/' "$scratch/files")"

echo "== the installed tools, unpacked into $scratch/root"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
# Nothing installed names a place of the machine that built it, nor a path into the
# build tree: the source folder (the build folder lies in it) as a whole path, and
# the paths from the build tree's kppool to the libraries it registers, which that
# copy holds (shown first, so the check is known to see them).
named=$(files_naming_path "$PWD" "$root")
check; [ -z "$named" ] || fail "installed files name the build folder $PWD: $named"
for lib in src/component/libKpPoolManager.so peers/kpdataservices/libKpDataServices.so; do
  rel=$(realpath -m --relative-to="$build/tools/kppool" "$build/$lib")
  check; grep -qaF -- "$rel" "$build/tools/kppool/kppool" || fail "the build tree's kppool holds no $rel"
  check; ! grep -rlaF -- "$rel" "$root" || fail "installed files name the build tree's $rel"
done
# Every library an installed file needs is found (the Depends above), none from the build.
for f in "$root"/usr/bin/* "$root"/usr/lib/kppoolmanager/*.so; do
  ldd "$f" >"$scratch/ldd.out"
  check; ! grep 'not found' "$scratch/ldd.out" || fail "$f: a library not found"
  check; [ -z "$(files_naming_path "$PWD" "$scratch/ldd.out")" ] || fail "$f: a library from the build"
done
# Every run with its own HOME and store, so the user's own are never read.
export HOME=$scratch/home
mkdir -p "$HOME"
unset XDG_STATE_HOME XDG_CONFIG_HOME KP_DATA_SOURCE KP_SECURITY_SETTINGS
export KP_REGISTRY=$scratch/registry.toml
tools_work "$root/usr/bin" "$root/usr/lib/kppoolmanager" unpacked
# Found on PATH, kpsecurity reads the settings beside itself without --settings.
"$root/usr/bin/kpsecurity" keygen --out "$root/usr/bin/kpsecurity.toml" >/dev/null
run unpacked-check-beside env -C "$scratch" PATH="$root/usr/bin:$PATH" kpsecurity check
expect_status 0 "kpsecurity check found on PATH"
expect_line unpacked-check-beside "^$root/usr/bin/kpsecurity\.toml: valid$"

if ((apt_too)); then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "== apt-get install: skipped (needs root and mount namespaces)"
  else
    echo "== apt-get install $deb, the tools from /usr, apt-get remove (in a private overlay of /usr, /etc, /var)"
    check
    unshare --mount --propagation private "$0" --apt-inside "$deb" "$scratch" ||
      fail "apt-get install, the tools or apt-get remove failed"
    if [ -f "$scratch/apt.count" ]; then
      read -r c f <"$scratch/apt.count"
      checks=$((checks + c)) failures=$((failures + f))
    fi
    check; [ ! -e /usr/bin/kppool ] || fail "/usr/bin/kppool is there outside the overlay"
  fi
fi

if ((failures)); then
  echo "deb-tests: $failures of $checks checks failed" >&2
  exit 1
fi
echo "deb-tests: 0 checks failed out of $checks"
