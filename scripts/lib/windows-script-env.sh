# Sourced by the scripts that run a VBScript against the registered DLLs under
# 32-bit Wine (windows-demo.sh, windows-bench-vbs.sh): the build's paths, the
# helpers, and one set-up of a fresh prefix with both DLLs registered and a private
# settings file. The caller sets `name` (for messages), `prefix` and `work` first,
# and `preset` for a build other than mingw32 (the debug one), e.g. mingw32-release.
preset=${preset:-mingw32}
build=$PWD/build/$preset
pool_dll=$build/bin/KpPoolManager.dll
peer_dll=$build/bin/KpDataServices.dll
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
wine_run() { scripts/lib/wine-run.sh "$prefix" "$@"; }

log=$(mktemp)
trap 'rm -f "$log"; scripts/lib/wine-run.sh "$prefix" --stop' EXIT
# Runs a step quietly; on failure shows the end of its output and stops.
step() {
  if ! "$@" >"$log" 2>&1; then
    echo "$name: failed: $*; the last lines of its output:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

# Builds the DLLs, makes a fresh prefix, writes the settings into $work (mode 0600
# in a 0700 folder) and registers both DLLs with regsvr32.
prepare_prefix() {
  # Other scripts configure and build in this tree too (windows-bench.sh): one at
  # a time.
  mkdir -p "$build"
  exec 8>"$build/.bench-build.lock"
  flock 8
  step cmake --preset "$preset"
  step cmake --build --preset "$preset" ${KP_JOBS:+-j "$KP_JOBS"} --target KpPoolManager KpDataServices kp_vbs_peer
  flock -u 8
  step scripts/lib/wine-run.sh "$prefix" --stop
  rm -rf "$prefix" "$work"
  step scripts/lib/wine-run.sh "$prefix" --boot
  mkdir -p "$work"
  chmod 700 "$work"
  # kp_vbs_peer writes fresh settings (and cipher samples these scripts do not read).
  step wine_run "$build/tests/samples/vbscript/kp_vbs_peer.exe" make "$(winpath "$work")"
  chmod 600 "$work/kpsecurity.toml"
  step wine_run regsvr32 /s "$(winpath "$pool_dll")"
  step wine_run regsvr32 /s "$(winpath "$peer_dll")"
}

# Joins kpclient.vbs and a script into one file, since Wine's VBScript cannot
# include one script from another.
join_script() {
  {
    printf 'Option Explicit\r\n'
    cat samples/vbscript/kpclient.vbs
    printf '\r\n'
    cat "$1"
  } >"$2"
}
