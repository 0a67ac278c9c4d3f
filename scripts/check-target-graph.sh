#!/usr/bin/env bash
# The CMake target graph has no cycle: a library that needs another never ends up,
# through any chain of links, needed by it. And no core library (kp_platform,
# kp_security, kp_pool) links a binding (kp_binding, kp_platform_com, kp_com_base,
# kp_platform_host): each product links its own. Reads graphs written by
# `cmake --graphviz`, or configures the named presets to write them (configure
# only, nothing is built), and fails naming the first fault it meets.
#   check-target-graph.sh FILE.dot...
#   check-target-graph.sh --preset PRESET...
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  echo "usage: check-target-graph.sh FILE.dot... | --preset PRESET..." >&2
  exit 2
fi

# Prints the fault and fails, or prints nothing. Nodes are the graph's "nodeN"
# ids with their labels; the legend's nodes are left out.
fault_in() {
  awk '
    match($0, /^[ \t]*"node[0-9]+" \[ label = "[^"]*"/) {
      text = substr($0, RSTART, RLENGTH)
      id = text; sub(/^[ \t]*"/, "", id); sub(/".*/, "", id)
      name = text; sub(/^[^=]*= "/, "", name); sub(/"$/, "", name)
      label[id] = name
      if (!(id in seen)) { seen[id] = 1; order[++nodes] = id }
      next
    }
    match($0, /^[ \t]*"node[0-9]+" -> "node[0-9]+"/) {
      text = substr($0, RSTART, RLENGTH)
      gsub(/[ \t"]/, "", text)
      split(text, ends, "->")
      # A target that names its own file in a post-build step (as
      # gtest_discover_tests does) points at itself; that is no link.
      if (ends[1] != ends[2]) adj[ends[1], ++deg[ends[1]]] = ends[2]
    }
    END {
      split("kp_platform kp_security kp_pool", names, " ")
      for (i in names) core[names[i]] = 1
      split("kp_binding kp_platform_com kp_com_base kp_platform_host", names, " ")
      for (i in names) binding[names[i]] = 1
      for (i = 1; i <= nodes; ++i) {
        v = order[i]
        if (!(label[v] in core)) continue
        for (j = 1; j <= deg[v]; ++j) {
          if (label[adj[v, j]] in binding) {
            print "a core library linking a binding: " label[v] " -> " label[adj[v, j]]
            exit 1
          }
        }
      }
      # Depth first, iteratively: 1 on the path now walked, 2 done.
      for (i = 1; i <= nodes; ++i) {
        start = order[i]
        if (color[start] != 0) continue
        sp = 1; stack[1] = start; color[start] = 1; pos[start] = 0
        while (sp > 0) {
          v = stack[sp]
          if (pos[v] < deg[v]) {
            w = adj[v, ++pos[v]]
            if (color[w] == 0) {
              stack[++sp] = w; color[w] = 1; pos[w] = 0
            } else if (color[w] == 1) {
              path = ""
              for (k = 1; k <= sp; ++k) if (stack[k] == w) break
              for (; k <= sp; ++k) path = path label[stack[k]] " -> "
              print "a cycle: " path label[w]
              exit 1
            }
          } else {
            color[v] = 2; --sp
          }
        }
      }
    }' "$1"
}

check() {
  local file=$1 what=$2 fault
  if [ ! -s "$file" ]; then
    echo "check-target-graph.sh: no graph in $file" >&2
    return 2
  fi
  if ! grep -q '^digraph' "$file"; then
    echo "check-target-graph.sh: $file is not a graph cmake --graphviz wrote" >&2
    return 2
  fi
  if fault=$(fault_in "$file"); then
    echo "check-target-graph.sh: the target graph of $what has no cycle, and no core library links a binding"
  else
    echo "check-target-graph.sh: the target graph of $what has $fault" >&2
    return 1
  fi
}

status=0
if [ "$1" = --preset ]; then
  shift
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for preset in "$@"; do
    mkdir -p "$work/$preset"
    if ! cmake --preset "$preset" --graphviz="$work/$preset/targets.dot" >"$work/$preset/log" 2>&1; then
      cat "$work/$preset/log" >&2
      echo "check-target-graph.sh: configuring $preset failed" >&2
      exit 2
    fi
    check "$work/$preset/targets.dot" "preset $preset" || status=$?
  done
else
  for file in "$@"; do
    check "$file" "$file" || status=$?
  done
fi
exit $status
