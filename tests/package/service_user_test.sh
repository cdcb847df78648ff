#!/usr/bin/env bash
# The index as the installed watch unit makes it (root, the unit's group and umask, a folder of
# the unit's mode), searched by the search service's user while the watch writes, through the
# command the service unit runs before it starts; any other user is shut out. Runs as root.
# Arguments: the installed program, the two units, the service's uid and gid, two media files.
set -euo pipefail

program=$1 unit=$2 serve_unit=$3 uid=$4 gid=$5 first=$6 second=$7
work=$(mktemp -d)
chmod 0755 "$work"
watch_pid='' serve_pid=''
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap 'stop "$serve_pid"; stop "$watch_pid"; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
setting() { sed -n "s/^$1=//p" "$2"; }
eventually() {
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

[ "$(setting Group "$unit")" = daxi ] || fail "the watch unit's Group= is not daxi"
[ "$(setting User "$serve_unit")" = daxi ] || fail "the search service's User= is not daxi"
umask=$(setting UMask "$unit")
mode=$(setting StateDirectoryMode "$unit")
[ -n "$umask" ] && [ -n "$mode" ] || fail "the watch unit sets no UMask= or StateDirectoryMode="
pre_start=$(setting ExecStartPre "$serve_unit")
[[ $pre_start == +* ]] || fail "the search service runs nothing as root before it starts"
pre_start=${pre_start#+}
pre_start=${pre_start//\$\$/\$}
pre_start=${pre_start//%%/%}

media=$work/media state=$work/state
mkdir "$media" "$state"
cp "$first" "$media/"
# The folder as systemd makes it for the watch unit.
chown 0:"$gid" "$state"
chmod "$mode" "$state"
db=$state/music.db

start_watch() {
  setpriv --regid="$gid" --clear-groups sh -c 'umask "$1" && shift && exec "$@"' sh "$umask" \
    env -u LD_LIBRARY_PATH "$program" --quiet --index "$db" --watch "$media" 2>>"$work/watch.log" &
  watch_pid=$!
}
as_user() {
  local user=$1 group=$2
  shift 2
  setpriv --reuid="$user" --regid="$group" --clear-groups env -u LD_LIBRARY_PATH "$program" "$@"
}
found() { [ "$(as_user "$uid" "$gid" --index "$db" --search '' 2>/dev/null | wc -l)" = "$1" ]; }
start_serve() {
  (DAXI_INDEX=$db && eval "$pre_start") || fail "the service's start as root failed: $pre_start"
  : >"$work/serve.log"
  setpriv --reuid="$uid" --regid="$gid" --clear-groups env -u LD_LIBRARY_PATH "$program" \
    --index "$db" --serve 0 2>"$work/serve.log" &
  serve_pid=$!
  eventually grep -q ' at http://' "$work/serve.log" || fail "the service does not answer: $(cat "$work/serve.log")"
  port=$(sed -n 's|^.* at http://[^:]*:\([0-9]*\)/.*$|\1|p' "$work/serve.log")
}
served() {
  local total
  total=$(curl -sf "http://127.0.0.1:$port/api/search?q=" |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["total"])') || return 1
  [ "$total" = "$1" ]
}
file_is() {
  local got
  got=$(stat -c %a:%u:%g "$1")
  [ "$got" = "$2:0:$gid" ] || fail "${1#"$work/"} is $got, not $2:0:$gid"
}

# The watch writes; the index and its log are the group's to read, nobody else's.
start_watch
eventually found 1 || fail "the service's user does not find the first file: $(cat "$work/watch.log")"
file_is "$state" "${mode#0}"
file_is "$db" 640
file_is "$db-wal" 640
start_serve
file_is "$db-shm" 660
eventually served 1 || fail "the service does not serve the first file: $(cat "$work/serve.log")"

# It opens the index and its log read-only, whatever their modes would let it do.
held=0
for fd in /proc/"$serve_pid"/fd/*; do
  target=$(readlink "$fd" || true)
  [ "$target" = "$db" ] || [ "$target" = "$db-wal" ] || continue
  flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$serve_pid/fdinfo/${fd##*/}")
  [ $((8#$flags & 3)) = 0 ] || fail "the service holds ${target##*/} open for writing (flags $flags)"
  held=$((held + 1))
done
[ "$held" -ge 2 ] || fail "the service holds $held of the index and its log open"

# What the watch writes meanwhile is found and served without a restart.
cp "$second" "$media/"
eventually found 2 || fail "the service's user does not find the second file"
eventually served 2 || fail "the service does not serve the second file"

# Any other user is shut out.
if other=$(as_user 65534 65534 --index "$db" --search '' 2>&1); then
  fail "nobody reads the index: $other"
fi
[[ $other == *"ermission denied"* ]] || fail "nobody was refused, but not for want of permission: $other"

# The service started while no watch runs (its log and the log's index gone with the watch)
# still shows what a watch started later writes.
stop "$serve_pid"
serve_pid=''
stop "$watch_pid"
watch_pid=''
[ ! -e "$db-wal" ] && [ ! -e "$db-shm" ] || fail "the last one to close the index left its log"
start_serve
file_is "$db-wal" 640
file_is "$db-shm" 660
eventually served 2 || fail "the service started alone does not serve the two files"
start_watch
cp "$first" "$media/again-${first##*/}"
eventually served 3 || fail "the service started alone does not serve what the watch wrote later"
echo "the service's user searched the watch's index while it was written; nobody was refused"
