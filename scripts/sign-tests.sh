#!/usr/bin/env bash
# The signed package of one Windows build:
#   sign-tests.sh [PRESET]        (mingw32-release unless named; any Windows preset)
# - makes a throwaway certificate authority and a code-signing certificate under
#   it with openssl, in a private temporary folder that is removed at the end (no
#   key is kept anywhere else);
# - runs msi-tests.sh with that certificate: every DLL and tool, and the package,
#   built signed by build-msi.sh, are installed and pass the package's usual tests;
# - checks each signed file with osslsigncode verify against that authority, and
#   that a file changed after signing, or checked against another authority,
#   fails; that each DLL and tool still names its .debug file with its checksum;
# - builds once more without a certificate: unsigned, said in one line, and the
#   build tree is left as a plain build leaves it.
set -euo pipefail
. "$(dirname "$0")/lib/fail-trap.sh"
cd "$(dirname "$0")/.."
preset=${1:-mingw32-release}
build=$PWD/build/$preset
work=$build/sign-test
rm -rf "$work"
mkdir -p "$work"
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
fail() {
  echo "sign-tests: $*" >&2
  exit 1
}
for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# A CA and a signer it certifies; the PKCS#12 file is locked with a random password.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$1.key" -out "$1.pem" \
    -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
(
  umask 077
  make_ca "$keys/ca" "KpPoolManager test CA"
  make_ca "$keys/other-ca" "Another test CA"
  openssl req -newkey rsa:2048 -nodes -keyout "$keys/signer.key" -out "$keys/signer.csr" \
    -subj "/CN=KpPoolManager test signer" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$keys/signer.ext"
  openssl x509 -req -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
    -days 2 -extfile "$keys/signer.ext" -out "$keys/signer.pem" 2>/dev/null
  openssl rand -base64 24 >"$keys/password"
  openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" -certfile "$keys/ca.pem" \
    -passout "file:$keys/password" -out "$keys/signer.p12"
) || fail "openssl could not make the test certificates"

# 1. The package's tests on the signed build.
KP_SIGN_PKCS12=$keys/signer.p12 KP_SIGN_PASSWORD_FILE=$keys/password \
  scripts/msi-tests.sh "$preset" 2>&1 | tee "$work/msi-tests.log"
grep -qx 'build-msi.sh: signing with .*signer.p12' "$work/msi-tests.log" ||
  fail "build-msi.sh did not say that it signs"
if grep -qF "$(cat "$keys/password")" "$work/msi-tests.log"; then
  fail "the password shows in the output"
fi
# shellcheck source=/dev/null
. "$build/packaging/msi.env"
msi=$build/KpPoolManager-$KP_PROJECT_VERSION-$KP_MSI_ARCH.msi
stage=$build/msi-stage
mapfile -t pe_files < <(find "$stage/bin" -maxdepth 1 \( -name '*.dll' -o -name '*.exe' \) | sort)
((${#pe_files[@]} >= 2)) || fail "the staging tree holds ${#pe_files[@]} DLLs and tools"

# 2. Each signed file against the test CA.
verify() { osslsigncode verify -CAfile "$2" -in "$1"; }
for f in "${pe_files[@]}" "$msi"; do
  out=$work/verify-$(basename "$f").txt
  verify "$f" "$keys/ca.pem" >"$out" 2>&1 || { cat "$out" >&2; fail "$(basename "$f") does not verify"; }
  grep -q '^Signature verification: ok' "$out" && grep -q 'Subject: /CN=KpPoolManager test signer' "$out" ||
    { cat "$out" >&2; fail "$(basename "$f"): no verified signature of the test signer"; }
  echo "== $(basename "$f"): signed by the test signer, verified against the test CA"
done
# The package holds signed files: those it unpacks to verify as well.
msiextract -C "$work/unpacked" "$msi" >/dev/null
for f in "${pe_files[@]}"; do
  packed=$(find "$work/unpacked" -type f -name "$(basename "$f")")
  [ -n "$packed" ] || fail "the package holds no $(basename "$f")"
  verify "$packed" "$keys/ca.pem" >"$work/verify-packed.txt" 2>&1 ||
    { cat "$work/verify-packed.txt" >&2; fail "$(basename "$f") in the package does not verify"; }
done
echo "== the ${#pe_files[@]} DLLs and tools in the package verify as well"
echo "== osslsigncode verify of KpPoolManager.dll:"
sed "s|$keys/|<test keys>/|g" "$work/verify-KpPoolManager.dll.txt"

# 3. What must not verify: another CA, a byte changed in the code, a row added
# to the package.
dll=$stage/bin/KpPoolManager.dll
# Each refused for its own reason: a chain to no trusted CA, a digest that differs.
refused() {
  if verify "$1" "$2" >"$work/$3.txt" 2>&1 || ! grep -q "$4" "$work/$3.txt"; then
    cat "$work/$3.txt" >&2
    fail "$5"
  fi
}
refused "$dll" "$keys/other-ca.pem" other-ca '^Signature verification: failed' \
  "KpPoolManager.dll is not refused against a CA that did not certify its signer"
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
read -r text_size text_offset < <("$objdump" -h "$dll" | awk '$2 == ".text" { print $3, $6 }')
cp "$dll" "$work/changed.dll"
offset=$((0x$text_offset + 0x$text_size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/changed.dll" | tr -d ' ')
printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" |
  dd of="$work/changed.dll" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$dll" "$work/changed.dll" && fail "the changed copy equals the DLL"
refused "$work/changed.dll" "$keys/ca.pem" changed-dll 'MISMATCH' \
  "KpPoolManager.dll with one byte of its code changed is not refused for its digest"
cp "$msi" "$work/changed.msi"
msibuild "$work/changed.msi" -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('KPCHANGED', '1')"
refused "$work/changed.msi" "$keys/ca.pem" changed-msi 'MISMATCH' \
  "the package with a row added is not refused for its digest"
echo "== refused: KpPoolManager.dll against another CA, with one byte of code changed; the package with a row added"

# 4. Signing leaves the link to the debug information as it was: the name and
# checksum in .gnu_debuglink match the .debug file, which addr2line follows.
objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$build/CMakeCache.txt")
split=$(sed -n 's/^KP_SPLIT_DEBUG:BOOL=//p' "$build/CMakeCache.txt")
if [ "$split" = ON ]; then
  for f in "${pe_files[@]}"; do
    name=$(basename "$f")
    "$objcopy" --dump-section .gnu_debuglink="$work/link" "$f" "$work/scratch" 2>/dev/null ||
      fail "$name has no .gnu_debuglink after signing"
    linked=$(tr '\0' '\n' <"$work/link" | head -n 1)
    [ "$linked" = "$name.debug" ] || fail "$name links to '$linked', not $name.debug"
    # The CRC-32 follows the name, its NUL and padding to four bytes; gzip's
    # trailer holds the same CRC-32 of the .debug file, both little-endian.
    crc_at=$(((${#linked} + 1 + 3) / 4 * 4))
    linked_crc=$(od -An -tx1 -j $crc_at -N4 "$work/link" | tr -d ' \n')
    file_crc=$(gzip -c <"$build/bin/$name.debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
    [ "$linked_crc" = "$file_crc" ] ||
      fail "$name names $name.debug with CRC $linked_crc, the file's is $file_crc"
  done
  # The build's own check of a shipped DLL, on the signed copy with its .debug beside it.
  mkdir "$work/debuglink"
  cp "$dll" "$build/bin/KpPoolManager.dll.debug" "$work/debuglink/"
  cmake -DDLL="$work/debuglink/KpPoolManager.dll" -DEXE="$stage/bin/kpsecurity.exe" -DSPLIT=ON \
    -DOBJDUMP="$objdump" -DNM="$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build/CMakeCache.txt")" \
    -DADDR2LINE="$(sed -n 's/^CMAKE_ADDR2LINE:FILEPATH=//p' "$build/CMakeCache.txt")" \
    -P tests/component/com/check_shipped.cmake || fail "the signed KpPoolManager.dll fails the shipped-DLL check"
  echo "== after signing, each of the ${#pe_files[@]} DLLs and tools names its .debug file with its CRC-32; an address reads back as a source line"
fi

# 5. Without a certificate: unsigned, in one line, and no signature.
env -u KP_SIGN_PKCS12 scripts/build-msi.sh "$preset" >"$work/unsigned.out" 2>"$work/unsigned.err"
cat "$work/unsigned.err"
[ "$(wc -l <"$work/unsigned.err")" = 1 ] && grep -q '^build-msi.sh: unsigned' "$work/unsigned.err" ||
  fail "an unsigned build should say so in one line"
refused "$dll" "$keys/ca.pem" unsigned-verify '^No signature found' \
  "the unsigned build's KpPoolManager.dll has a signature"
echo "sign-tests: all passed"
