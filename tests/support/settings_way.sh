# shellcheck shell=bash
# Lays out a settings file on a way through folders and links for one case of the
# folder and link rule (sourced by the Wine tests of the DLL and of
# kpsecurity.exe check):
#   settings_way CASE WORK FILE   moves FILE, a private settings file, under WORK
#                                 and prints its new path; refused cases print
#                                 what the refusal says of the way after it.
# Cases: open_folder (a folder of mode 0777 without the sticky bit),
# others_folder (a folder owned by nobody), others_link (nobody's link in a
# sticky folder), own_folder and sticky_own (this user's file in a sticky
# folder). The two that need another user's files return 77 when not run as
# root, who alone can make them.
settings_way() {
  local name=$1 work=$2 file=$3 way="$2/way"
  mkdir -p "$way"
  case $name in
    open_folder)
      mkdir -m 0777 "$way/open" && chmod 0777 "$way/open"
      mv "$file" "$way/open/kpsecurity.toml"
      echo "$way/open/kpsecurity.toml"
      echo "under $way/open, a folder writable by group or others (mode 0777: its group and other write bits are set, and its sticky bit is not); run chmod go-w $way/open"
      ;;
    others_folder)
      [ "$(id -u)" = 0 ] || return 77
      mkdir -m 0755 "$way/theirs"
      mv "$file" "$way/theirs/kpsecurity.toml"
      chown nobody "$way/theirs"
      echo "$way/theirs/kpsecurity.toml"
      echo "under $way/theirs, a folder owned by another user (uid $(id -u nobody)); run chown 0 $way/theirs"
      ;;
    others_link)
      [ "$(id -u)" = 0 ] || return 77
      mkdir -m 1777 "$way/sticky" && chmod 1777 "$way/sticky"
      mv "$file" "$way/kpsecurity.toml"
      ln -s "$way/kpsecurity.toml" "$way/sticky/kpsecurity.toml"
      chown -h nobody "$way/sticky/kpsecurity.toml"
      echo "$way/sticky/kpsecurity.toml"
      echo "reached through $way/sticky/kpsecurity.toml, a link owned by another user (uid $(id -u nobody)) in a folder others may write; run rm $way/sticky/kpsecurity.toml, and make the link again as 0"
      ;;
    own_folder)
      mkdir -m 0700 "$way/own"
      mv "$file" "$way/own/kpsecurity.toml"
      echo "$way/own/kpsecurity.toml"
      ;;
    sticky_own)
      mkdir -m 1777 "$way/sticky" && chmod 1777 "$way/sticky"
      mv "$file" "$way/sticky/kpsecurity.toml"
      echo "$way/sticky/kpsecurity.toml"
      ;;
    *)
      echo "settings_way: unknown case $name" >&2
      return 2
      ;;
  esac
}
