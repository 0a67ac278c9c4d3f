#!/usr/bin/env bash
# Adds deb-src entries beside the machine's deb ones for one release, when no
# source list names a deb-src entry for it yet (the Windows build compiles SQLite
# from Debian's source package):
#   add-deb-src.sh [--check] [APT_DIR [CODENAME]]    (defaults: /etc/apt, this system's release)
# Reads both layouts apt knows: one-line entries (sources.list, sources.list.d/*.list)
# and deb822 stanzas (sources.list.d/*.sources); either, both or neither file may be
# there. The new entries mirror the deb ones (same archives, suites, components and
# keys), so nothing is fetched from anywhere the machine does not already use. They
# go to sources.list.d/kp-deb-src.list and kp-deb-src.sources. Prints "added: FILES"
# when it wrote something, "present" when entries were there already; fails when
# there is no deb entry for the release to mirror. With --check it only reads (no
# root needed) and prints "present" or "absent".
set -euo pipefail
. "$(dirname "$0")/fail-trap.sh"
check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi
apt_dir=${1:-/etc/apt}
codename=${2:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
if [ -z "$codename" ]; then
  echo "add-deb-src: this system names no release (VERSION_CODENAME in /etc/os-release)" >&2
  exit 1
fi
shopt -s nullglob
one_line=()
[ -f "$apt_dir/sources.list" ] && one_line+=("$apt_dir/sources.list")
one_line+=("$apt_dir"/sources.list.d/*.list)
stanzas=("$apt_dir"/sources.list.d/*.sources)

# Prints the deb822 stanzas of the files whose Types hold TYPE and whose Suites hold
# the release (or one of its -updates, -security, ... suites), with Types set to
# deb-src; disabled stanzas and comment lines are left out.
deb822_for() {
  local type=$1
  shift
  (($#)) || return 0
  awk -v rel="$codename" -v type="$type" '
    BEGIN { RS = ""; FS = "\n" }
    {
      typed = 0; suite = 0; enabled = 1
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/ && $i ~ ("[[:space:]]" type "([[:space:]]|$)")) typed = 1
        if ($i ~ /^Suites:/ && $i ~ ("[[:space:]]" rel "([[:space:]-]|$)")) suite = 1
        if ($i ~ /^Enabled:[[:space:]]*[Nn][Oo]/) enabled = 0
      }
      if (!typed || !suite || !enabled) next
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^#/) continue
        print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
      }
      print ""
    }' "$@"
}

# Prints the one-line entries of TYPE for the release, written as deb-src.
one_line_for() {
  local type=$1
  shift
  (($#)) || return 0
  sed -nE "s/^[[:space:]]*$type([[:space:]].*[[:space:]]$codename([[:space:]-].*)?)$/deb-src\1/p" "$@"
}

if [ -n "$(one_line_for deb-src "${one_line[@]}")$(deb822_for deb-src "${stanzas[@]}")" ]; then
  echo present
  exit 0
fi
if ((check_only)); then
  echo absent
  exit 0
fi

new_list=$(one_line_for deb "${one_line[@]}")
new_sources=$(deb822_for deb "${stanzas[@]}")
if [ -z "$new_list$new_sources" ]; then
  echo "add-deb-src: no deb entry for $codename in $apt_dir to mirror; add a deb-src entry" \
    "for $codename by hand (see sources.list(5))" >&2
  exit 1
fi
written=()
if [ -n "$new_list" ]; then
  printf '%s\n' "$new_list" >"$apt_dir/sources.list.d/kp-deb-src.list"
  written+=("$apt_dir/sources.list.d/kp-deb-src.list")
fi
if [ -n "$new_sources" ]; then
  printf '%s\n' "$new_sources" >"$apt_dir/sources.list.d/kp-deb-src.sources"
  written+=("$apt_dir/sources.list.d/kp-deb-src.sources")
fi
echo "added: ${written[*]}"
