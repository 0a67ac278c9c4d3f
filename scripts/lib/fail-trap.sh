# Sourced first by every set-up script: when a command fails and stops the script,
# say which one and where, instead of ending without a word.
set -o errtrace
trap 'kp_status=$?; echo "${BASH_SOURCE[0]##*/}: line $LINENO: \"$BASH_COMMAND\" failed (exit status $kp_status)" >&2' ERR
