#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time on a small
# seed corpus made here; fails on any crash, leak or sanitizer report.
# Usage: fuzz/run_all.sh [seconds per target, default 30]
set -euo pipefail
seconds=${1:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"

cmake --preset fuzz -S "$top" >/dev/null
cmake --build "$build" --target fuzz_decrypt fuzz_decrypt_bytes fuzz_settings fuzz_bind_reply kpsecurity

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: a few texts for the decryptions and BindReply, and settings files made by
# kpsecurity (a fresh valid one) and the shape of one with keys too short.
for t in fuzz_decrypt fuzz_decrypt_bytes fuzz_bind_reply; do
  mkdir -p "$work/$t"
  printf '\000abcdefghijklmnopqrstuvwxyz0123456789' >"$work/$t/plain"
  printf '\001\000a\000b\000|\000;\000' >"$work/$t/wide"
  printf '\001[|[1:|:2^.^123' >"$work/$t/challenge"
  printf '' >"$work/$t/empty"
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

status=0
for t in fuzz_decrypt fuzz_decrypt_bytes fuzz_settings fuzz_bind_reply; do
  echo "== $t (${seconds}s)"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$t" -max_total_time="$seconds" \
        -print_final_stats=1 -max_len=4096 "$work/$t" >"$work/$t.log" 2>&1); then
    echo "$t FAILED; its log:"
    tail -n 60 "$work/$t.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$t.log" || true
  fi
done
exit $status
