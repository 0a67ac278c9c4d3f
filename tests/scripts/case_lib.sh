# What the scripts' case tables share, sourced at their start: a scratch folder
# removed at exit, and fail, which names the case ($case) and counts it.
# shellcheck shell=bash
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}
