#!/usr/bin/env bash
# install-deps.sh as a user who is not root, against a scratch apt folder
# (KP_APT_DIR): it checks everything as that user and asks sudo only to change
# something; without sudo it stops with a clear message. Run as nobody when the
# test runs as root. sudo is a stand-in that records each call, runs add-deb-src.sh
# (into the scratch folder) and pretends the rest succeeded.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/case_lib.sh"
# A copy of the set-up scripts that the user can read wherever the checkout lies.
mkdir -p "$work/repo/scripts/lib" "$work/bin" "$work/home"
cp "$src/scripts/install-deps.sh" "$work/repo/scripts/"
cp "$src/scripts/lib/add-deb-src.sh" "$work/repo/scripts/lib/"
cp "$src/scripts/lib/fail-trap.sh" "$work/repo/scripts/lib/"
cat >"$work/bin/sudo" <<'SUDO'
#!/usr/bin/env bash
echo "$*" >>"$KP_TEST_SUDO_LOG"
case $1 in
  scripts/lib/add-deb-src.sh) exec "$@" ;;
esac
exit 0
SUDO
chmod 755 "$work/bin/sudo"
chmod -R a+rX "$work"
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# apt_dir NAME with|without: a scratch apt folder, with deb-src entries or not.
apt_dir() {
  apt=$work/apt-$1
  mkdir -p "$apt/sources.list.d"
  local types=deb
  [ "$2" = with ] && types="deb deb-src"
  printf 'Types: %s\nURIs: http://deb.example/debian\nSuites: %s\nComponents: main\n' \
    "$types" "$(. /etc/os-release && echo "$VERSION_CODENAME")" >"$apt/sources.list.d/debian.sources"
  chmod -R a+rwX "$apt"
}
# run PATH ARGS...: install-deps.sh as the user, PATH as given.
run() {
  local path=$1
  shift
  : >"$work/sudo.log"
  chmod 666 "$work/sudo.log"
  "${as_user[@]}" env -i HOME="$work/home" PATH="$path" KP_APT_DIR="$apt" \
    KP_TEST_SUDO_LOG="$work/sudo.log" "$work/repo/scripts/install-deps.sh" "$@" \
    >"$work/out" 2>&1 && status=0 || status=$?
}
with_sudo=$work/bin:/usr/bin:/bin:/usr/sbin:/sbin
no_sudo=/usr/bin:/bin:/usr/sbin:/sbin

# The host's set is there wherever these tests were built: nothing to do, no sudo.
case=host-set-up
apt_dir host with
run "$with_sudo" --host
[ "$status" = 0 ] || fail "status $status: $(cat "$work/out")"
[ ! -s "$work/sudo.log" ] || fail "asked sudo for: $(cat "$work/sudo.log")"

# The whole set with the source entries there: the source check needs no root, and
# neither do the architecture and the locale when the machine has them.
case=deb-src-present
apt_dir present with
run "$with_sudo"
grep -q add-deb-src "$work/sudo.log" && fail "asked sudo to add deb-src entries that are there"
if dpkg --print-foreign-architectures | grep -qx i386; then
  grep -q add-architecture "$work/sudo.log" && fail "asked sudo to add i386, which is there"
fi
if locale -a 2>/dev/null | grep -qix de_DE.utf8; then
  grep -q localedef "$work/sudo.log" && fail "asked sudo to make a locale that is there"
fi
if [ ! -s "$work/sudo.log" ]; then
  [ "$status" = 0 ] || fail "status $status: $(cat "$work/out")"
fi
[ ! -e "$apt/sources.list.d/kp-deb-src.sources" ] || fail "wrote deb-src entries"

# Without them: sudo writes them (and updates the lists), nothing else is asked.
case=deb-src-absent
apt_dir absent without
run "$with_sudo"
[ "$status" = 0 ] || fail "status $status: $(cat "$work/out")"
grep -qx "scripts/lib/add-deb-src.sh $apt" "$work/sudo.log" || fail "sudo calls: $(cat "$work/sudo.log")"
grep -qx "apt-get update" "$work/sudo.log" || fail "no apt-get update: $(cat "$work/sudo.log")"
[ -f "$apt/sources.list.d/kp-deb-src.sources" ] || fail "no deb-src entries written"

# And with no sudo at all, it stops saying what needs root.
case=no-sudo
if command -v sudo >/dev/null; then
  echo "skipped [$case]: this machine has sudo"
else
  apt_dir nosudo without
  run "$no_sudo"
  [ "$status" = 1 ] || fail "status $status"
  grep -q "install-deps: adding deb-src entries to $apt needs root, and there is no sudo" "$work/out" ||
    fail "$(cat "$work/out")"
  [ ! -e "$apt/sources.list.d/kp-deb-src.sources" ] || fail "wrote deb-src entries"
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "install-deps: all cases passed as $("${as_user[@]}" id -un)"
