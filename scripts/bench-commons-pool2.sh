#!/usr/bin/env bash
# Our typed CheckOut+CheckIn (pool_bench's BM_CheckOutCheckIn_Typed/100) beside
# commons-pool2's keyed borrowObject(key)+returnObject(key, obj) with one key
# (bench/java/KeyedPoolBench.java), on this machine in one run. Not part of the tests.
#   scripts/bench-commons-pool2.sh [ROUNDS]      # default 5
# Installs Debian's libcommons-pool2-java (and a JDK) when missing, builds the
# host-release pool_bench, then runs ROUNDS rounds, each one pool_bench process (one
# repetition) and one JVM (its own warm-up, then the median of its timed rounds),
# in alternating order so neither always runs on the warmer machine. Prints each
# round, the medians and the ratio commons-pool2 / ours (ns per pair, wall clock).
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
name=bench-commons-pool2
rounds=${1:-5}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
build=$PWD/build/host-release
work=$PWD/build/commons-pool2-bench
jar=/usr/share/java/commons-pool2.jar
mkdir -p "$work"
fail() {
  echo "$name: $1" >&2
  [ -n "${2:-}" ] && tail -n 20 "$2" >&2
  exit 1
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_install() {
  local log=$work/apt.log
  echo "$name: installing $*"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "$@" \
    >"$log" 2>&1 && return 0
  # The package lists may be missing or stale: refresh them and try once more.
  { "${sudo_cmd[@]}" apt-get update &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "$@"; } \
    >>"$log" 2>&1 || fail "apt-get install $* failed" "$log"
}
[ -f "$jar" ] || apt_install libcommons-pool2-java
{ command -v javac && command -v java; } >/dev/null || apt_install openjdk-17-jdk-headless

# Ours: configured (with the build's packages) the first time, brought up to date always,
# so the figures are of the sources in this tree.
if [ ! -f "$build/CMakeCache.txt" ]; then
  scripts/install-deps.sh >"$work/deps.log" 2>&1 || fail "scripts/install-deps.sh failed" "$work/deps.log"
  cmake --preset host-release >"$work/configure.log" 2>&1 ||
    fail "cmake --preset host-release failed" "$work/configure.log"
fi
cmake --build "$build" --target pool_bench ${KP_JOBS:+-j "$KP_JOBS"} >"$work/build.log" 2>&1 ||
  fail "building pool_bench failed" "$work/build.log"

# Theirs: compiled again whenever the source is newer than the class.
src=bench/java/KeyedPoolBench.java
classes=$work/classes
if [ ! -f "$classes/KeyedPoolBench.class" ] || [ "$src" -nt "$classes/KeyedPoolBench.class" ]; then
  rm -rf "$classes"
  javac --release 17 -Xlint:all -Werror -cp "$jar" -d "$classes" "$src" >"$work/javac.log" 2>&1 ||
    fail "javac $src failed" "$work/javac.log"
fi

# ns per CheckOut+CheckIn from one pool_bench run (JSON; real time, in any unit).
ours() {
  "$build/bench/pool_bench" --benchmark_filter='Typed/100$' --benchmark_repetitions=1 \
    --benchmark_format=json >"$work/ours.json" 2>"$work/ours.log" ||
    fail "pool_bench failed" "$work/ours.log"
  awk -F'[:,]' '
    /"name":/ { n++; name = $2 }
    /"real_time":/ { t = $2 + 0 }
    /"time_unit":/ { u = $2; gsub(/[" ]/, "", u) }
    END {
      f = (u == "ns") ? 1 : (u == "us") ? 1e3 : (u == "ms") ? 1e6 : (u == "s") ? 1e9 : 0
      if (n != 1 || name !~ /BM_CheckOutCheckIn_Typed\/100"/ || f == 0) exit 1
      printf "%.2f\n", t * f
    }' "$work/ours.json" || fail "pool_bench did not report BM_CheckOutCheckIn_Typed/100 alone" "$work/ours.json"
}
# ns per borrow+return pair from one JVM: the median of its timed rounds.
theirs() {
  java -cp "$classes:$jar" KeyedPoolBench >"$work/theirs.out" 2>"$work/theirs.log" ||
    fail "KeyedPoolBench failed" "$work/theirs.log"
  awk '$1 == "median_ns" { print $2; found = 1 } END { exit !found }' "$work/theirs.out" ||
    fail "KeyedPoolBench printed no median" "$work/theirs.out"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pool_version=$(dpkg-query -W -f='${Version}' libcommons-pool2-java 2>/dev/null || echo "?")
java_version=$(java -version 2>&1 | sed -n '1s/.*version "\([^"]*\)".*/\1/p')
echo "commons-pool2 $pool_version (GenericKeyedObjectPool, defaults, one key) on Java $java_version"
echo "beside BM_CheckOutCheckIn_Typed/100 (build/host-release); ns per pair, $rounds rounds"
ours_all=()
theirs_all=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    o=$(ours)
    t=$(theirs)
  else
    t=$(theirs)
    o=$(ours)
  fi
  ours_all+=("$o")
  theirs_all+=("$t")
  printf 'round %d: ours %8.2f   commons-pool2 %8.2f\n' "$r" "$o" "$t"
done
om=$(printf '%s\n' "${ours_all[@]}" | median)
tm=$(printf '%s\n' "${theirs_all[@]}" | median)
printf 'median:  ours %8.2f   commons-pool2 %8.2f   commons-pool2 / ours = %.1fx\n' "$om" "$tm" \
  "$(awk -v t="$tm" -v o="$om" 'BEGIN { print t / o }')"
