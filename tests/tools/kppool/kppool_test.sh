#!/usr/bin/env bash
# End-to-end cases of kppool, one per call: kppool_test.sh CASE KPPOOL PEER_LIB POOL_LIB WORKROOT.
# Every case runs in a fresh folder with its own HOME, store, settings and data
# source, so the user's own are never read or touched.
set -euo pipefail
# Folders made here must not be group-writable, or every reader refuses what they hold.
umask 022

case_name=$1 kppool=$2 peer_lib=$3 pool_lib=$4 root=$5
work="$root/$case_name"
rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_STATE_HOME XDG_CONFIG_HOME KP_DATA_SOURCE
export KP_REGISTRY="$work/registry.toml"
export KP_SECURITY_SETTINGS="$work/kpsecurity.toml"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# run NAME CMD...: output in $work/NAME.out, status in $status.
run() {
  local name=$1; shift
  set +e
  "$@" >"$work/$name.out" 2>&1
  status=$?
  set -e
  echo "--- $name (exit $status): $*"
  cat "$work/$name.out"
}
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1"; }
# expect_line NAME REGEX: some line of the output matches (extended regex).
expect_line() { grep -Eq -- "$2" "$work/$1.out" || fail "$1: no line matches /$2/"; }
expect_no_line() { ! grep -Eq -- "$2" "$work/$1.out" || fail "$1: a line matches /$2/"; }
# No key of a settings file appears in an output.
expect_no_keys() {
  local settings=$1 name=$2 key
  for key in $(sed -nE 's/^key_(first|second) *= *"([0-9A-Fa-f]+)".*/\2/p' "$settings"); do
    grep -qi -- "${key:0:16}" "$work/$name.out" && fail "$name: shows key bytes of $settings"
  done
  return 0
}
# A valid private settings file, made by the demo's own set-up in a side folder.
make_settings() {
  (KP_REGISTRY="$work/side/registry.toml" "$kppool" demo --workdir "$work/side" \
     --peer-library "$peer_lib" --pool-library "$pool_lib" >/dev/null)
  cp "$work/side/kpsecurity.toml" "$KP_SECURITY_SETTINGS"
  chmod 600 "$KP_SECURITY_SETTINGS"
}

case "$case_name" in
  demo_first_run)
    run demo "$kppool" demo --workdir "$work/demo"
    expect_status 0 demo
    expect_line demo 'settings .*created with fresh keys, mode 0600'
    expect_line demo 'KpDataServices\.Data +registered: '
    expect_line demo 'Add 7 +raised 0x80042CED \(-2147210003\)'
    expect_line demo 'source +KpPoolManager\.ComponentSecurity\.Security-Check'
    expect_line demo 'description +Secured component is locked\.'
    expect_line demo '^ +IsBound +True$'
    expect_line demo 'Add 9 +data object #3, IsConnected True'
    expect_line demo 'CheckOut 7 again +Nothing'
    expect_line demo 'IsConnected after +False \(Remove closed the data source\)'
    expect_line demo 'Remove 7 +False \(no such entry'
    expect_line demo 'Add 8 +raised 0x000001C9'
    expect_line demo 'IsConnected +True on data object #3'
    expect_line demo '^All [0-9]+ steps went as expected'
    [ "$(stat -c %a "$work/demo/kpsecurity.toml")" = 600 ] || fail "demo settings are not 0600"
    # The demo's variables were its own: the caller's store and settings are untouched.
    [ ! -e "$KP_REGISTRY" ] || fail "the demo wrote the caller's store"
    [ ! -e "$KP_SECURITY_SETTINGS" ] || fail "the demo wrote the caller's settings"
    expect_no_keys "$work/demo/kpsecurity.toml" demo
    # Under a umask that leaves new folders open to the group, the folders the demo
    # makes are not, or the components would refuse what it puts in them.
    run grouped bash -c "umask 002 && exec \"\$0\" demo --workdir \"\$1\"" "$kppool" "$work/new/demo"
    expect_status 0 grouped
    [ "$(stat -c %a "$work/new")" = 755 ] || fail "the demo made $work/new open to its group"
    ;;
  demo_reuses_setup)
    run first "$kppool" demo --workdir "$work/demo"
    expect_status 0 first
    cp "$work/demo/kpsecurity.toml" "$work/settings.before"
    run second "$kppool" demo --workdir "$work/demo"
    expect_status 0 second
    expect_line second 'settings .*\(reused\)'
    expect_line second 'KpPoolManager\.Pool +reused: '
    expect_line second 'KpDataServices\.Data +reused: '
    expect_line second 'data source .*reused: table visits holds 1 row\)'
    expect_line second '^ +with 7: 2 '
    expect_no_line second 'registered: '
    cmp -s "$work/settings.before" "$work/demo/kpsecurity.toml" || fail "the settings were replaced"
    # Unusable settings in the folder (open to others) are replaced, and the demo goes on.
    chmod 644 "$work/demo/kpsecurity.toml"
    run third "$kppool" demo --workdir "$work/demo"
    expect_status 0 third
    expect_line third 'settings .*replaced with fresh keys'
    [ "$(stat -c %a "$work/demo/kpsecurity.toml")" = 600 ] || fail "replaced settings are not 0600"
    ;;
  demo_fails_clearly)
    run demo "$kppool" demo --workdir "$work/demo" --peer-library "$work/no-such-library.so"
    expect_status 1 demo
    expect_line demo "^kppool demo: set-up failed: the library $work/no-such-library.so does not exist"
    expect_line demo "KP_REGISTRY=$work/demo/registry.toml .*kppool doctor"
    expect_no_line demo '^All [0-9]+ steps'
    ;;
  doctor_empty_store)
    make_settings
    run doctor "$kppool" doctor --peer-library "$peer_lib" --pool-library "$pool_lib"
    expect_status 1 doctor
    expect_line doctor "OK +store +$KP_REGISTRY: not made yet"
    expect_line doctor "FAIL +registered +not in $KP_REGISTRY"
    expect_line doctor "fix: kppool register $(realpath "$peer_lib")\$"
    expect_line doctor 'Pool\.Add raises 0x80040494 "A component failed to start\. Please locate and register KpDataServices\.dll"'
    expect_line doctor "fix: kppool register $(realpath "$pool_lib")\$"
    expect_line doctor '^[0-9]+ of [0-9]+ checks failed\.$'
    ;;
  doctor_after_register)
    make_settings
    run reg_peer "$kppool" register "$peer_lib"
    expect_status 0 reg_peer
    expect_line reg_peer '^  KpDataServices\.Data  \{D0DF0FF8-4A18-4433-9953-D55E62BC701C\}$'
    run peer_only "$kppool" doctor
    expect_status 1 peer_only
    expect_line peer_only '^  OK +binds +a client'"'"'s bind'
    expect_line peer_only 'FAIL +registered +not in'
    run reg_pool "$kppool" register "$pool_lib"
    expect_status 0 reg_pool
    run doctor "$kppool" doctor
    expect_status 0 doctor
    expect_no_line doctor 'FAIL'
    expect_line doctor '^  OK +registered +'"$(realpath "$peer_lib")"'$'
    expect_line doctor '^  OK +creatable +createObject\("KpDataServices\.Data"\)'
    expect_line doctor '^  OK +secured +IsSecure True'
    expect_line doctor '^  OK +adds +Add 1 made, bound and filed'
    expect_line doctor '^All [0-9]+ checks passed\.$'
    expect_no_keys "$KP_SECURITY_SETTINGS" doctor
    expect_no_line doctor 'WARN +reference time'
    # A file of an earlier release, without [handshake]: it still binds, and the
    # doctor says to regenerate it, as kpsecurity check does.
    cp "$KP_SECURITY_SETTINGS" "$work/with-reference.toml"
    kept=$(grep -v -e '^\[handshake\]' -e '^reference_time' "$KP_SECURITY_SETTINGS")
    printf '%s\n' "$kept" >"$KP_SECURITY_SETTINGS"
    run no_reference "$kppool" doctor
    expect_status 0 no_reference
    expect_line no_reference '^  WARN +reference time +no \[handshake\] reference_time, so the bind counter counts from the instant every such file shares; regenerate the file$'
    expect_line no_reference '^ +fix: kpsecurity keygen --out .*kpsecurity\.toml --force$'
    expect_line no_reference '^  OK +adds +Add 1 made, bound and filed'
    cp "$work/with-reference.toml" "$KP_SECURITY_SETTINGS"
    # A data source the peer cannot open: Pool.Add's start-up failure, with its real cause.
    run bad_source env KP_DATA_SOURCE="$work/no-such-folder/demo.sqlite" "$kppool" doctor
    expect_status 1 bad_source
    expect_line bad_source 'FAIL +creatable +.*Cannot open the data source'
    expect_line bad_source 'fix: the peer opens KP_DATA_SOURCE='
    expect_line bad_source 'FAIL +adds +0x80040494 "A component failed to start\. Please locate and register KpDataServices\.dll"'
    # --settings wins over KP_SECURITY_SETTINGS, for the checks and for every component.
    mv "$KP_SECURITY_SETTINGS" "$work/chosen.toml"
    run chosen "$kppool" doctor --settings "$work/chosen.toml"
    expect_status 0 chosen
    expect_line chosen "^Settings \(--settings"
    expect_line chosen "OK +file +$work/chosen.toml: found"
    ;;
  doctor_open_settings)
    make_settings
    "$kppool" register "$peer_lib" >/dev/null
    "$kppool" register "$pool_lib" >/dev/null
    chmod 644 "$KP_SECURITY_SETTINGS"
    run doctor "$kppool" doctor
    expect_status 1 doctor
    expect_line doctor "FAIL +permissions +mode 0644: open to group or others"
    expect_line doctor "fix: chmod 600 $KP_SECURITY_SETTINGS\$"
    expect_line doctor 'OK +content +format 1, every relation holds'
    expect_line doctor "FAIL +binds +this program's own settings cannot be used"
    # Broken content: one line per broken relation, never a key.
    sed -i -E 's/^code_high = .*/code_high = 60/' "$KP_SECURITY_SETTINGS"
    chmod 600 "$KP_SECURITY_SETTINGS"
    run broken "$kppool" doctor --settings "$KP_SECURITY_SETTINGS"
    expect_status 1 broken
    expect_line broken 'FAIL +content +.*code_high'
    expect_no_keys "$KP_SECURITY_SETTINGS" broken
    ;;
  register_unregister)
    run reg "$kppool" register "$peer_lib"
    expect_status 0 reg
    run unreg "$kppool" unregister "$peer_lib"
    expect_status 0 unreg
    expect_line unreg 'KpDataServices\.Data'
    grep -q 'KpDataServices.Data' "$KP_REGISTRY" && fail "the store still names the peer"
    # A store reached through a link is written where the link leads.
    mkdir "$work/real"
    mv "$KP_REGISTRY" "$work/real/registry.toml"
    ln -s real/registry.toml "$KP_REGISTRY"
    run linked "$kppool" register "$peer_lib"
    expect_status 0 linked
    [ -L "$KP_REGISTRY" ] || fail "the register replaced the link with a file"
    grep -q 'KpDataServices.Data' "$work/real/registry.toml" || fail "the link's file lacks the peer"
    run missing "$kppool" register "$work/no-such-library.so"
    expect_status 1 missing
    expect_line missing 'no such library'
    echo 'not a library' >"$work/junk.so"
    run junk "$kppool" register "$work/junk.so"
    expect_status 1 junk
    expect_line junk 'cannot be loaded'
    # A device is no library: said so, with no advice to change its mode.
    run device "$kppool" register /dev/zero
    expect_status 1 device
    expect_line device '^kppool register: the library /dev/zero is not a regular file'
    expect_no_line device 'chmod'
    ;;
  bad_store)
    # Nested past what the parser's stack takes (about 100 KB): a clear error, not a crash.
    { echo 'format = 1'; printf 'a.%.0s' $(seq 50000); echo 'b = 1'; } >"$KP_REGISTRY"
    run reg "$kppool" register "$peer_lib"
    expect_status 1 reg
    expect_line reg "^kppool register: registration store $KP_REGISTRY is corrupt: nested more than 8 levels deep"
    run doctor "$kppool" doctor
    expect_status 1 doctor
    expect_line doctor "FAIL +store +cannot be read: .*nested more than 8 levels deep"
    expect_line doctor "fix: mv $KP_REGISTRY $KP_REGISTRY.bad"
    # Larger than the cap: the same.
    { echo 'format = 1'; head -c 1100000 /dev/zero | tr '\0' '#'; echo; } >"$KP_REGISTRY"
    run big "$kppool" doctor
    expect_status 1 big
    expect_line big "FAIL +store +cannot be read: .*larger than 1048576 bytes"
    ;;
  doctor_skipped_record)
    make_settings
    "$kppool" register "$peer_lib" >/dev/null
    "$kppool" register "$pool_lib" >/dev/null
    printf '[class."{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE}"]\nserver = "relative/lib.so"\n' >>"$KP_REGISTRY"
    run doctor "$kppool" doctor
    expect_status 1 doctor
    expect_line doctor 'FAIL +record +skipped: class \{3B05E4D7-B165-46EB-944D-F1CDB5ED4ABE\}\.server is not an absolute path'
    expect_line doctor "fix: edit $KP_REGISTRY: correct or remove that record of \[class\]"
    # The rest of the store still serves.
    expect_line doctor '^  OK +creatable +createObject\("KpPoolManager\.Pool"\)'
    expect_line doctor '^  OK +adds +Add 1 made, bound and filed'
    expect_line doctor '^1 of [0-9]+ checks failed\.$'
    # A register keeps the record for a person to correct.
    run reg "$kppool" register "$peer_lib"
    expect_status 0 reg
    grep -q 'relative/lib.so' "$KP_REGISTRY" || fail "the register dropped the skipped record"
    # A record that is not even TOML (a string never closed) costs that record only,
    # and a register keeps its text exactly.
    printf '[class."{5C4B3A29-1807-4F6E-9D5C-4B3A29180706}"]\nserver = "/opt/lib/libx.so\n' >>"$KP_REGISTRY"
    run broken "$kppool" doctor
    expect_status 1 broken
    expect_line broken 'FAIL +record +skipped: line [0-9]+ is not valid TOML'
    expect_line broken '^  OK +adds +Add 1 made, bound and filed'
    expect_line broken '^2 of [0-9]+ checks failed\.$'
    run reg_broken "$kppool" register "$pool_lib"
    expect_status 0 reg_broken
    grep -qxF 'server = "/opt/lib/libx.so' "$KP_REGISTRY" || fail "the register changed the broken record"
    ;;
  doctor_writable)
    make_settings
    cp "$peer_lib" "$work/libpeer.so"
    "$kppool" register "$work/libpeer.so" >/dev/null
    "$kppool" register "$pool_lib" >/dev/null
    chmod g+w "$work/libpeer.so"
    run doctor "$kppool" doctor
    expect_status 1 doctor
    expect_line doctor "FAIL +loads +the library $work/libpeer.so is writable by group or others"
    expect_line doctor "fix: chmod go-w $work/libpeer.so\$"
    run reg "$kppool" register "$work/libpeer.so"
    expect_status 1 reg
    expect_line reg "^kppool register: the library $work/libpeer.so is writable by group or others .*chmod go-w"
    chmod go-w "$work/libpeer.so"
    chmod o+w "$KP_REGISTRY"
    run store "$kppool" doctor
    expect_status 1 store
    expect_line store "FAIL +permissions +mode 0646: writable by group or others"
    expect_line store "fix: chmod go-w $KP_REGISTRY\$"
    run reg_store "$kppool" register "$pool_lib"
    expect_status 1 reg_store
    expect_line reg_store "is writable by group or others .*chmod go-w $KP_REGISTRY"
    ;;
  doctor_foreign)
    # Files another user could change or replace: the file's owner, or a folder on
    # its way that others may write; a sticky folder leaves it to the next step.
    make_settings
    "$kppool" register "$peer_lib" >/dev/null
    "$kppool" register "$pool_lib" >/dev/null
    mkdir -m 0777 "$work/open"
    chmod 0777 "$work/open"
    cp -p "$KP_SECURITY_SETTINGS" "$work/open/kpsecurity.toml"
    run open_settings "$kppool" doctor --settings "$work/open/kpsecurity.toml"
    expect_status 1 open_settings
    expect_line open_settings "FAIL +folders +$work/open/kpsecurity.toml is under $work/open, a folder writable by group or others \(mode 0777: its group and other write bits are set, and its sticky bit is not\), so every component refuses the file"
    expect_line open_settings "fix: chmod go-w $work/open\$"
    expect_line open_settings "OK +owner +belongs to this user or to root"
    cp -p "$KP_REGISTRY" "$work/open/registry.toml"
    run open_store env KP_REGISTRY="$work/open/registry.toml" "$kppool" doctor
    expect_status 1 open_store
    expect_line open_store "FAIL +folders +$work/open/registry.toml is under $work/open, a folder writable .*so creation refuses the store"
    run reg_open env KP_REGISTRY="$work/open/registry.toml" "$kppool" register "$peer_lib"
    expect_status 1 reg_open
    expect_line reg_open "registration store $work/open/registry.toml is under $work/open, a folder writable by group or others .*so it is not used; run chmod go-w $work/open"
    chmod 1777 "$work/open"
    run sticky env KP_REGISTRY="$work/open/registry.toml" "$kppool" doctor --settings "$work/open/kpsecurity.toml"
    expect_status 0 sticky
    if [ "$(id -u)" -eq 0 ]; then
      chown nobody "$KP_SECURITY_SETTINGS"
      run theirs "$kppool" doctor
      expect_status 1 theirs
      expect_line theirs "FAIL +owner +owned by another user \(uid 65534\); it must belong to this user or to root, so every component refuses the file"
      expect_line theirs "fix: chown root $KP_SECURITY_SETTINGS\$"
      expect_line theirs "OK +permissions +mode 0600"
      expect_line theirs "FAIL +binds +this program's own settings cannot be used: .*owned by another user"
      chown root "$KP_SECURITY_SETTINGS"
      chown nobody "$KP_REGISTRY"
      run their_store "$kppool" doctor
      expect_status 1 their_store
      expect_line their_store "FAIL +owner +owned by another user \(uid 65534\).*so creation refuses the store"
      chown root "$KP_REGISTRY"
      cp "$peer_lib" "$work/libpeer.so"
      "$kppool" register "$work/libpeer.so" >/dev/null
      chown nobody "$work/libpeer.so"
      run their_library "$kppool" doctor
      expect_status 1 their_library
      expect_line their_library "FAIL +loads +the library $work/libpeer.so is owned by another user \(uid 65534\)"
    fi
    ;;
  register_guards)
    # The settings named as the store by mistake: neither rewritten nor opened up.
    make_settings
    cp -p "$KP_SECURITY_SETTINGS" "$work/settings.before"
    run reg env KP_REGISTRY="$KP_SECURITY_SETTINGS" "$kppool" register "$peer_lib"
    expect_status 1 reg
    expect_line reg "^kppool register: $KP_SECURITY_SETTINGS is not a registration store: it has no line kind = \"kppool registration store\", and line [0-9]+ holds the table \[text_cipher\]"
    cmp -s "$work/settings.before" "$KP_SECURITY_SETTINGS" || fail "the register rewrote the settings"
    [ "$(stat -c %a "$KP_SECURITY_SETTINGS")" = 600 ] || fail "the settings' mode changed"
    run doctor env KP_REGISTRY="$KP_SECURITY_SETTINGS" "$kppool" doctor
    expect_status 1 doctor
    expect_line doctor "FAIL +store +$KP_SECURITY_SETTINGS is not a registration store"
    # A store its owner keeps private stays private.
    "$kppool" register "$peer_lib" >/dev/null
    chmod 600 "$KP_REGISTRY"
    run private "$kppool" register "$pool_lib"
    expect_status 0 private
    [ "$(stat -c %a "$KP_REGISTRY")" = 600 ] || fail "the register widened the store's mode"
    [ "$(stat -c %a "$KP_REGISTRY.lock")" = 600 ] || fail "the lock is not private"
    # A lock held by someone else: the register gives up in bounded time, naming it.
    exec 9<"$KP_REGISTRY.lock"
    flock 9
    run held "$kppool" register "$peer_lib"
    exec 9<&-
    expect_status 1 held
    expect_line held "cannot lock the registration store \($KP_REGISTRY\.lock\): held by another process"
    # The settings file is read with the component's own bound, however large it is.
    truncate -s 64M "$KP_SECURITY_SETTINGS"
    run large "$kppool" doctor
    expect_status 1 large
    expect_line large "FAIL +content +$KP_SECURITY_SETTINGS: larger than 16384 bytes"
    ;;
  register_refusals)
    # A writer never writes what its readers refuse, says the system's reason, and
    # names the command that repairs a store no reader takes; the store stays as it was.
    "$kppool" register "$peer_lib" >/dev/null
    # Just under the read limit, with room for less than the pool's records.
    fill=$((1048576 - 64 - $(stat -c %s "$KP_REGISTRY") - 16))
    { printf '\n[filler]\nx = "'; head -c "$fill" /dev/zero | tr '\0' 'x'; printf '"\n'; } >>"$KP_REGISTRY"
    cp -p "$KP_REGISTRY" "$work/store.before"
    run large "$kppool" register "$pool_lib"
    expect_status 1 large
    expect_line large "^kppool register: DllRegisterServer of .* failed with 0x8007001B \(the store $KP_REGISTRY would be larger than 1048576 bytes, which no reader takes; it is left as it was\)$"
    cmp -s "$work/store.before" "$KP_REGISTRY" || fail "the refused register changed the store"
    run after "$kppool" doctor
    expect_line after '^  OK +store +'
    # A library path that is not UTF-8 is refused, not stored under another name.
    odd="$work/lib-$(printf '\xff').so"
    cp "$pool_lib" "$odd"
    run odd "$kppool" register "$odd"
    expect_status 1 odd
    expect_line odd '^kppool register: the path of the library is not valid UTF-8, and the store keeps only UTF-8 paths; rename the library or the folder on its way$'
    cmp -s "$work/store.before" "$KP_REGISTRY" || fail "the refused register changed the store"
    # A store no reader takes: the refusal gives the command that repairs it.
    { echo 'format = 1'; printf 'a.%.0s' $(seq 20); echo 'b = 1'; } >"$KP_REGISTRY"
    run deep "$kppool" register "$peer_lib"
    expect_status 1 deep
    expect_line deep "is corrupt: nested more than 8 levels deep, at line 2; no reader or writer takes it: remove it \(sed -i '2d' '$KP_REGISTRY'\)$"
    sed -i '2d' "$KP_REGISTRY"
    run repaired "$kppool" register "$peer_lib"
    expect_status 0 repaired
    { echo 'format = 1'; head -c 1100000 /dev/zero | tr '\0' '#'; echo; } >"$KP_REGISTRY"
    run big "$kppool" unregister "$peer_lib"
    expect_status 1 big
    expect_line big "is corrupt: larger than 1048576 bytes; no reader or writer takes it: set it aside and register the libraries again \(mv '$KP_REGISTRY' '$KP_REGISTRY.bad'\)$"
    mv "$KP_REGISTRY" "$KP_REGISTRY.bad"
    run fresh "$kppool" register "$peer_lib"
    expect_status 0 fresh
    # A lock held: the writer's own wait is named.
    exec 9<"$KP_REGISTRY.lock"
    flock 9
    run held "$kppool" register "$peer_lib"
    exec 9<&-
    expect_status 1 held
    expect_line held "held by another process for more than 5 seconds \(fuser -v $KP_REGISTRY\.lock shows which\)"
    # Nothing is made in a folder where every reader would refuse the store.
    mkdir -m 0777 "$work/open" && chmod 0777 "$work/open"
    run open env KP_REGISTRY="$work/open/registry.toml" "$kppool" register "$peer_lib"
    expect_status 1 open
    expect_line open "registration store $work/open/registry.toml would be under $work/open, a folder writable by group or others \(mode 0777: .*; run chmod go-w $work/open\)$"
    [ -z "$(ls -A "$work/open")" ] || fail "the refused register made $(ls -A "$work/open") in the open folder"
    # A full disk: the system's reason (root only: a small file system of its own).
    mkdir "$work/full"
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=256k tmpfs "$work/full" 2>/dev/null; then
      KP_REGISTRY="$work/full/registry.toml" "$kppool" register "$peer_lib" >/dev/null
      dd if=/dev/zero of="$work/full/fill" bs=4k 2>/dev/null || true
      run full env KP_REGISTRY="$work/full/registry.toml" "$kppool" register "$pool_lib"
      umount "$work/full"
      expect_status 1 full
      expect_line full "\(the store $work/full/registry\.toml could not be written: No space left on device\)$"
    else
      echo "(the full disk is not tried: only root can mount a small file system for it)"
    fi
    ;;
  register_concurrently)
    # Two registers at once, again and again: each keeps the other's records.
    for round in $(seq 30); do
      export KP_REGISTRY="$work/registry-$round.toml"
      "$kppool" register "$peer_lib" >"$work/peer-$round.out" 2>&1 &
      peer=$!
      "$kppool" register "$pool_lib" >"$work/pool-$round.out" 2>&1 &
      pool=$!
      wait "$peer" || fail "round $round: register of the peer failed"
      wait "$pool" || fail "round $round: register of the pool failed"
      grep -q '"KpDataServices.Data"\|KpDataServices\.Data' "$KP_REGISTRY" || fail "round $round: the peer's ProgID was lost"
      grep -q 'KpPoolManager\.Pool' "$KP_REGISTRY" || fail "round $round: the pool's ProgID was lost"
    done
    ;;
  doctor_settings_readers)
    # Who else may read the settings file, named row by row: by its access list
    # (whose mask the group bits show, so chmod 600 masks it off), and by its owner.
    make_settings
    settings=$KP_SECURITY_SETTINGS
    run private "$kppool" doctor
    expect_line private 'OK +readers +only this account \((root|uid [0-9]+ .*and root, which reads every file)'
    if command -v setfacl >/dev/null && setfacl -m u:nobody:r "$settings" 2>/dev/null; then
      run listed "$kppool" doctor
      expect_line listed 'FAIL +permissions +mode 0640'
      expect_line listed 'WARN +readers +also readable by user uid [0-9]+ \(nobody\) \(its access list\); whoever reads it can bind every component'
      expect_line listed "fix: setfacl -b $settings && chmod 600 $settings\$"
      chmod 600 "$settings"
      run masked "$kppool" doctor
      expect_line masked 'OK +permissions +mode 0600'
      expect_line masked 'OK +readers +only this account'
      setfacl -b "$settings"
    else
      echo "setfacl cannot set an access list here: that part is skipped"
    fi
    if [ "$(id -u)" -eq 0 ]; then
      chown nobody "$settings"
      run owned "$kppool" doctor
      expect_line owned 'WARN +readers +also readable by its owner uid [0-9]+ \(nobody\);'
      expect_line owned "fix: chown 0 $settings && chmod 600 $settings\$"
      chown 0 "$settings"
    fi
    chmod 604 "$settings"
    run everyone "$kppool" doctor
    expect_line everyone 'WARN +readers +also readable by every account;'
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if ((failures)); then
  echo "$case_name: $failures expectation(s) failed" >&2
  exit 1
fi
echo "$case_name: passed"
