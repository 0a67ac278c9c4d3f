#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time on a small
# seed corpus made here, twice at once: on the main thread's stack and on a small
# one (KP_FUZZ_STACK_KIB), where recursion too deep for a caller's thread crashes.
# Fails on any crash, leak or sanitizer report; each failing input is kept in
# build/fuzz/artifacts.
# Usage: fuzz/run_all.sh [seconds per target, default 30]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/fail-trap.sh"
seconds=${1:-30}
small_stack_kib=256
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
targets=(fuzz_decrypt fuzz_decrypt_bytes fuzz_settings fuzz_bind_reply fuzz_bind_init
  fuzz_registry fuzz_variant)

cmake --preset fuzz -S "$top" >/dev/null
cmake --build "$build" --target "${targets[@]}" kpsecurity

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

# Seeds: a few texts for the decryptions and both sides of the handshake, settings
# files made by kpsecurity (a fresh valid one) and the shape of one with keys too
# short, a store with each kind of record, and a few values.
for t in fuzz_decrypt fuzz_decrypt_bytes fuzz_bind_reply fuzz_bind_init; do
  mkdir -p "$work/$t"
  printf '\000abcdefghijklmnopqrstuvwxyz0123456789' >"$work/$t/plain"
  printf '\001\000a\000b\000|\000;\000' >"$work/$t/wide"
  printf '\001[|[1:|:2^.^123' >"$work/$t/challenge"
  printf '' >"$work/$t/empty"
done
for a in 0 1 2 3 4 5 6 7 8; do
  printf "\\00$((2 + a % 6))\\00$a\\000012345" >"$work/fuzz_bind_init/answer$a"
done
mkdir -p "$work/fuzz_settings"
cat >"$work/fuzz_settings/shape" <<'TOML'
format = 1
[text_cipher]
code_low = 32
code_high = 124
start_span = 60
noise_modulus = 5
min_cipher_length = 40
bar_escape = 200
semicolon_escape = 201
key_first = "00"
key_control = "01"
key_second = "00"
[byte_cipher]
code_low = 0
code_range = 220
start_span = 70
lead_noise = 230
trail_noise = 231
bar_escape = 240
key_first = "00"
key_separator = "01"
key_second = "00"
TOML
"$build/tools/kpsecurity/kpsecurity" keygen --out "$work/fuzz_settings/generated" 2>/dev/null
mkdir -p "$work/fuzz_registry"
cat >"$work/fuzz_registry/store" <<'TOML'
format = 1
[progid]
"KpDataServices.Data" = "{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}"
[class."{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}"]
progid = "KpDataServices.Data"
server = "/opt/kp/libKpDataServices.so"
threading = "Apartment"
description = "KpDataServices.Data"
typelib = "{0E3E7B2C-58A1-4F0B-9D43-2A8C8A4C1B10}"
[typelib."{0E3E7B2C-58A1-4F0B-9D43-2A8C8A4C1B10}"]
version = "1.0"
description = "KpDataServices"
path = "/opt/kp/libKpDataServices.so"
[interface."{7F1C3D55-0C1E-4A57-8E0B-6B7D5E2A9C11}"]
name = "_Data"
typelib = "{0E3E7B2C-58A1-4F0B-9D43-2A8C8A4C1B10}"
TOML
printf '' >"$work/fuzz_registry/empty"
mkdir -p "$work/fuzz_variant"
printf '\013\000 -12.5e3 ' >"$work/fuzz_variant/text"
printf '\005\377\377\377\177' >"$work/fuzz_variant/long"
printf '\007\000\000\000\000\000\000\340\101' >"$work/fuzz_variant/double"
printf '\012\002\013\000True' >"$work/fuzz_variant/object"

# One run of a target; the small-stack run works on a copy of the seeds.
run() {
  local t=$1 mode=$2 corpus="$work/$1.$2"
  cp -r "$work/$t" "$corpus"
  local env=()
  [ "$mode" = small-stack ] && env=(KP_FUZZ_STACK_KIB=$small_stack_kib)
  (cd "$work" && env "${env[@]}" ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$t" \
    -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    -artifact_prefix="$artifacts/$t.$mode." "$corpus" >"$work/$t.$mode.log" 2>&1)
}

status=0
for t in "${targets[@]}"; do
  echo "== $t (${seconds}s, main stack and ${small_stack_kib} KiB stack at once)"
  run "$t" main-stack &
  main=$!
  run "$t" small-stack &
  small=$!
  for mode in main-stack small-stack; do
    pid=$main
    [ "$mode" = small-stack ] && pid=$small
    if ! wait "$pid"; then
      echo "$t ($mode) FAILED; its log:"
      tail -n 60 "$work/$t.$mode.log"
      status=1
    else
      grep -E '^stat::number_of_executed_units|^Done' "$work/$t.$mode.log" || true
    fi
  done
done
exit $status
