#!/usr/bin/env bash
# check-layers.sh and check-target-graph.sh against planted faults: a scratch tree
# with one include per case, each against or along the direction of the layers,
# a scratch tree with one source file of a given length per case, and graph files
# with and without a cycle or a core library linking a binding. Each check must
# fail on every fault, naming it, and pass everything else; this tree and its host
# graph must pass.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
. "$(dirname "$0")/case_lib.sh"

# file | include line | expected: "pass", or a part of the message naming the fault.
includes='src/platform/com/faces.cpp|#include "pool/pool.h"|the platform reaches pool
src/platform/host/server.cpp|#include "security/settings.h"|the platform reaches security
src/platform/variant.h|#include "component/class_ids.h"|the platform reaches component
src/security/handshake.cpp|#include "pool/pooled_object.h"|security reaches pool
src/security/settings.h|#include "component/pool_server.h"|security reaches component
src/pool/pool.cpp|#include "component/class_ids.h"|the pool reaches the component
src/pool/pool.cpp|#include "../component/class_ids.h"|a relative include
src/platform/clock.cpp|#include <windows.h>|the portable core includes a platform header
src/security/settings.cpp|#include <unistd.h>|the portable core includes a platform header
src/pool/pool.h|#include <sys/stat.h>|the portable core includes a platform header
src/platform/text.h|#include <dlfcn.h>|the portable core includes a platform header
src/security/errors.cpp|  #  include <oleauto.h>|the portable core includes a platform header
src/pool/pooled_object.cpp|#include <objbase.h>|the portable core includes a platform header
src/platform/random.cpp|#include "platform/com/bstr.h"|the portable core reaches a binding
src/security/settings.cpp|#include "platform/host/registry.h"|the portable core reaches a binding
src/pool/pool.cpp|#include "kp/KpPoolManager_h.h"|the Windows header that widl writes
src/platform/com/values.cpp|#include "platform/host/registry.h"|the COM binding reaches the host binding
src/platform/host/loader.cpp|#include "platform/com/com_ptr.h"|the host binding reaches the COM binding
src/platform/com/faces.cpp|#include <windows.h>|pass
src/platform/host/loader.cpp|#include <dlfcn.h>|pass
src/platform/host/files.cpp|#include <sys/stat.h>|pass
src/platform/com/server.cpp|#include "platform/server_description.h"|pass
src/pool/pool.cpp|#include "security/component_security.h"|pass
src/security/settings.cpp|#include <toml++/toml.h>|pass
src/platform/collection.h|#include <boost/unordered/unordered_flat_map.hpp>|pass
src/platform/variant.h|#include <cstdint>|pass
src/component/faces_win.cpp|#include "pool/pool.h"|pass
src/component/server_entry_win.cpp|#include "platform/com/server.h"|pass'

n=0
while IFS='|' read -r file line expect; do
  n=$((n + 1))
  case="$file: $line"
  tree=$work/tree$n
  mkdir -p "$tree/$(dirname "$file")"
  # An include that keeps the rules beside the one under test, so only it is judged.
  printf '#include <cstdint>\n%s\n' "$line" >"$tree/$file"
  out=$("$scripts/check-layers.sh" "$tree" 2>&1) && status=0 || status=$?
  if [ "$expect" = pass ]; then
    [ "$status" -eq 0 ] || fail "refused (status $status): $out"
  else
    [ "$status" -eq 1 ] || fail "status $status, not 1: $out"
    case $out in
      *"$file:2: "*"$expect"*) ;;
      *) fail "the message does not name the include and '$expect': $out" ;;
    esac
  fi
done <<<"$includes"

# file | lines | expected: "pass", or the message naming the file over.
sizes='src/platform/host/registry.cpp|601|src/platform/host/registry.cpp: 601 lines, over the 600
tools/kppool/doctor.h|700|tools/kppool/doctor.h: 700 lines, over the 600
peers/kpdataservices/data.cpp|601|peers/kpdataservices/data.cpp: 601 lines
packaging/windows/msi_actions.cpp|601|packaging/windows/msi_actions.cpp: 601 lines
src/platform/com/files.cpp|600|pass
tests/platform/host/registry_test.cpp|900|pass
bench/pool_bench.cpp|900|pass
fuzz/fuzz_registry.cpp|900|pass
src/platform/com/notes.txt|900|pass'
while IFS='|' read -r file lines expect; do
  n=$((n + 1))
  case="$file of $lines lines"
  tree=$work/tree$n
  mkdir -p "$tree/src" "$tree/$(dirname "$file")"
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) print "// a line" }' >"$tree/$file"
  out=$("$scripts/check-layers.sh" "$tree" 2>&1) && status=0 || status=$?
  if [ "$expect" = pass ]; then
    [ "$status" -eq 0 ] || fail "refused (status $status): $out"
  else
    [ "$status" -eq 1 ] || fail "status $status, not 1: $out"
    case $out in
      *"$expect"*"1 product file(s) over 600 lines"*) ;;
      *) fail "the message does not name '$expect': $out" ;;
    esac
  fi
done <<<"$sizes"

case="this tree"
out=$("$scripts/check-layers.sh" 2>&1) || fail "refused: $out"
case="no src folder"
mkdir "$work/empty"
out=$("$scripts/check-layers.sh" "$work/empty" 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] || fail "status $status, not 2: $out"

# Graphs as cmake --graphviz writes them: nodes, then edges with their comments.
graph() {
  printf 'digraph "KpPoolManager" {\nsubgraph clusterLegend {\n  legendNode0 -> legendNode1 [ style = solid ];\n}\n'
  local i=0 name
  for name in kp_platform kp_security kp_pool kp_platform_com KpPoolManager; do
    printf '    "node%d" [ label = "%s", shape = octagon ];\n' $i "$name"
    i=$((i + 1))
  done
  local edge
  for edge in "$@"; do
    printf '    "node%s" -> "node%s" [ style = dotted ] // edge\n' "${edge%-*}" "${edge#*-}"
  done
  printf '}\n'
}
# name | edges (from-to, by node number) | expected: "pass" or the fault, a cycle as
# the search meets it first (from the first node declared that leads into it)
graphs='layered|1-0 2-1 3-0 4-2 4-3|pass
own post-build step|1-0 4-4 4-2|pass
three libraries|2-1 1-0 0-2 4-2|a cycle: kp_platform -> kp_pool -> kp_security -> kp_platform
two libraries|1-0 0-1|a cycle: kp_platform -> kp_security -> kp_platform
below a product|4-2 2-1 1-2|a cycle: kp_security -> kp_pool -> kp_security
security links a binding|1-0 1-3 3-0 2-1|a core library linking a binding: kp_security -> kp_platform_com
the pool links a binding|1-0 2-1 2-3 3-0|a core library linking a binding: kp_pool -> kp_platform_com'
while IFS='|' read -r case edges expect; do
  # shellcheck disable=SC2086  # the edges are one word each
  graph $edges >"$work/graph.dot"
  out=$("$scripts/check-target-graph.sh" "$work/graph.dot" 2>&1) && status=0 || status=$?
  if [ "$expect" = pass ]; then
    [ "$status" -eq 0 ] || fail "refused (status $status): $out"
  else
    [ "$status" -eq 1 ] || fail "status $status, not 1: $out"
    case $out in
      *"has $expect") ;;
      *) fail "the message does not name the fault '$expect': $out" ;;
    esac
  fi
done <<<"$graphs"

case="not a graph"
printf 'nothing\n' >"$work/not.dot"
out=$("$scripts/check-target-graph.sh" "$work/not.dot" 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] || fail "status $status, not 2: $out"

if [ $failures -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "every planted fault was found, and nothing else"
