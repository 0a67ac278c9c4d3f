#!/usr/bin/env bash
# Signs Windows files (DLLs, programs, MSIs) in place with Authenticode, through
# osslsigncode, with the builder's certificate:
#   sign-files.sh FILE...
# KP_SIGN_PKCS12           the certificate and its private key, a PKCS#12 file (.pfx, .p12)
# KP_SIGN_PASSWORD_FILE    a file that holds the PKCS#12 password, or
# KP_SIGN_PASSWORD         the password itself (handed on through a pipe, never
#                          on a command line); neither: a file without a password
# KP_SIGN_TIMESTAMP_URL    optional: an RFC 3161 time-stamping server, so that the
#                          signatures stay valid after the certificate expires
# The digest is SHA-256. A DLL or program stays as the build made it except for
# the signature osslsigncode appends, so its .gnu_debuglink still names its .debug
# file with the same checksum.
set -euo pipefail
if [ -z "${KP_SIGN_PKCS12:-}" ]; then
  echo "sign-files.sh: no certificate: set KP_SIGN_PKCS12 to a PKCS#12 file" >&2
  exit 2
fi
[ -r "$KP_SIGN_PKCS12" ] || {
  echo "sign-files.sh: cannot read the certificate $KP_SIGN_PKCS12" >&2
  exit 2
}
if [ -n "${KP_SIGN_PASSWORD_FILE:-}" ] && [ ! -r "$KP_SIGN_PASSWORD_FILE" ]; then
  echo "sign-files.sh: cannot read the password file $KP_SIGN_PASSWORD_FILE" >&2
  exit 2
fi
command -v osslsigncode >/dev/null || {
  echo "sign-files.sh: osslsigncode is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
}

sign_one() {
  local file=$1 out=$1.signing
  local args=(sign -pkcs12 "$KP_SIGN_PKCS12" -h sha256 -n KpPoolManager)
  [ -n "${KP_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$KP_SIGN_TIMESTAMP_URL")
  rm -f "$out"
  if [ -n "${KP_SIGN_PASSWORD_FILE:-}" ]; then
    osslsigncode "${args[@]}" -readpass "$KP_SIGN_PASSWORD_FILE" -in "$file" -out "$out"
  elif [ -n "${KP_SIGN_PASSWORD:-}" ]; then
    # printf is a builtin: the password shows in no process listing.
    osslsigncode "${args[@]}" -readpass <(printf '%s' "$KP_SIGN_PASSWORD") -in "$file" -out "$out"
  else
    osslsigncode "${args[@]}" -in "$file" -out "$out"
  fi
}

for f in "$@"; do
  if ! sign_one "$f" >"$f.signing.log" 2>&1; then
    echo "sign-files.sh: signing $f failed:" >&2
    cat "$f.signing.log" >&2
    rm -f "$f.signing" "$f.signing.log"
    exit 1
  fi
  rm -f "$f.signing.log"
  chmod --reference="$f" "$f.signing"
  mv -f "$f.signing" "$f"
  echo "signed $f"
done
