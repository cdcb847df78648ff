#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg into a throwaway root, runs the installed
# program on the samples, checks the unit, then removes and purges the package and checks that
# nothing of it is left. This machine's own dpkg database and folders are never touched, so the
# test needs no root and leaves nothing behind, whether it passes or fails.
set -euo pipefail

cpack=$1 build=$2 samples=$3 built_program=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack_log=$work/cpack.log
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$cpack_log" 2>&1 ||
  fail "cpack -G DEB: $(cat "$cpack_log")"
debs=("$work"/cpack/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single .deb: ${debs[*]}"
fi
deb=${debs[0]}
package=$(dpkg-deb -f "$deb" Package)

# dpkg-shlibdeps named the libraries we link, and none of our own.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libexiv2 libtag1 libavformat libjsoncpp libboost-regex libseccomp libcpp-httplib libstdc++; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done
# The allocator is linked only outside the sanitizer builds.
if objdump -p "$built_program" | grep -q 'NEEDED *libjemalloc'; then
  [[ $depends == *libjemalloc2* ]] || fail "Depends does not name libjemalloc2: $depends"
fi
[[ $depends != *daxi* ]] || fail "Depends names one of our own libraries: $depends"

lintian --fail-on error,warning "$deb" || fail "lintian on $deb (its tags are above)"

# The throwaway root's dpkg knows the packages of this machine (without their files), so that
# dpkg -i checks the declared dependencies against the libraries the installed program will use.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
cp /var/lib/dpkg/status "$admin/status"
(cd "$admin/info" && dpkg-query -W -f='${binary:Package}.list\n' | xargs touch)
# postinst makes the service's user in the root's /etc, as on a system.
mkdir "$root/etc"
# As root, an index left by the earlier version, root's alone, which postinst hands to the
# service's group.
state=$root/var/lib/daxi-extract
if [ "$(id -u)" = 0 ]; then
  mkdir -m 0700 -p "$state"
  for file in old.db old.db-wal old.db-shm; do install -m 0600 /dev/null "$state/$file"; done
fi
dpkg_log=$work/dpkg.log
in_root() {
  dpkg --root="$root" --log="$work/dpkg-history.log" --force-not-root --force-script-chrootless \
    "$@" >"$dpkg_log" 2>&1 || fail "dpkg $*: $(cat "$dpkg_log")"
}
in_root -i "$deb"
status=$(dpkg-query --admindir="$admin" -W -f='${Status}' "$package")
[ "$status" = "install ok installed" ] || fail "after dpkg -i the package is '$status'"

program=$root/usr/bin/daxi-extract
unit=$root/usr/lib/systemd/system/daxi-extract@.service
serve_unit=$root/usr/lib/systemd/system/daxi-serve@.service
for file in "$program" "$unit" "$serve_unit" "$root/usr/lib/sysusers.d/daxi.conf" \
  "$root/usr/share/man/man1/daxi-extract.1.gz" \
  "$root/usr/share/doc/$package/copyright" "$root/usr/share/doc/$package/examples/daxi-extract.conf"; do
  [ -f "$file" ] || fail "not installed: ${file#"$root"}"
done
plugin=$(find "$root/usr/lib" -name daxiidx_parser.so)
[ -n "$plugin" ] || fail "the plug-in is not installed"
plugin_dir=$(dirname "$plugin")
for library in libdaxiindex.so libdaxiindex_av.so libdaxicontentextract_int.so.6 libdaxiserve.so; do
  [ -f "$plugin_dir/$library" ] || fail "$library is not beside the plug-in in ${plugin_dir#"$root"}"
done

# The program and the plug-in find our two libraries in the installed tree by their RPATH, and
# the service's library finds what it links.
for binary in "$program" "$plugin" "$plugin_dir/libdaxiserve.so"; do
  resolved=$(env -u LD_LIBRARY_PATH ldd "$binary")
  [[ $resolved != *"not found"* ]] || fail "${binary#"$root"} misses libraries: $resolved"
  while read -r library path; do
    [[ $path == "$root"/* ]] || fail "${binary#"$root"} takes $library from $path"
  done < <(awk '/libdaxi/ { print $1, $3 }' <<<"$resolved")
done

# The HTTP library and what it brings are the service's alone; the installed program loads the
# service's library for --serve (it gets as far as opening the index, which is not there).
program_libraries=$(env -u LD_LIBRARY_PATH ldd "$program")
for library in httplib libssl libcrypto brotli; do
  [[ $program_libraries != *"$library"* ]] || fail "the program links $library: $program_libraries"
done
[[ $(env -u LD_LIBRARY_PATH ldd "$plugin_dir/libdaxiserve.so") == *httplib* ]] ||
  fail "libdaxiserve.so does not link cpp-httplib"
serve_status=0
serve_err=$(env -u LD_LIBRARY_PATH "$program" --index "$work/none.db" --serve 0 2>&1) ||
  serve_status=$?
[ "$serve_status" -eq 2 ] && [[ $serve_err == *"no index there"* ]] ||
  fail "the installed program's --serve said (status $serve_status): $serve_err"

# The installed program gives every sample result 1, and the same lines as the build tree's.
mapfile -t inputs < <(find "$samples" -type f ! -name SOURCES.tsv | sort)
[ ${#inputs[@]} -gt 0 ] || fail "no samples in $samples"
env -u LD_LIBRARY_PATH "$program" --quiet "${inputs[@]}" >"$work/installed.jsonl" ||
  fail "the installed program exited with status $?"
lines=$(wc -l <"$work/installed.jsonl")
[ "$lines" -eq ${#inputs[@]} ] || fail "$lines output lines for ${#inputs[@]} samples"
if grep -v '"result":1[,}]' "$work/installed.jsonl" >&2; then
  fail "samples without result 1 (above)"
fi
"$built_program" --quiet "${inputs[@]}" >"$work/built.jsonl" || true
diff "$work/built.jsonl" "$work/installed.jsonl" >&2 ||
  fail "the installed program's output differs from the build tree's (above)"

# The search service's user and group, made by postinst, in the root's /etc.
if command -v systemd-sysusers >/dev/null; then
  uid=$(awk -F: '$1 == "daxi" { print $3 }' "$root/etc/passwd")
  gid=$(awk -F: '$1 == "daxi" { print $3 }' "$root/etc/group")
  [ -n "$uid" ] && [ -n "$gid" ] && [ "$uid" != 0 ] && [ "$gid" != 0 ] ||
    fail "postinst made no user and group daxi: $(cat "$root/etc/passwd" "$root/etc/group")"
  grep -q '^daxi:x:[0-9]*:[0-9]*:[^:]*:/nonexistent:/usr/sbin/nologin$' "$root/etc/passwd" ||
    fail "daxi is not a system user without a home and a shell: $(cat "$root/etc/passwd")"
  # The earlier version's index is the group's now: readable, its -shm writable, others shut out.
  if [ "$(id -u)" = 0 ]; then
    for expected in ".:750" "old.db:640" "old.db-wal:640" "old.db-shm:660"; do
      IFS=: read -r name mode <<<"$expected"
      got=$(stat -c %a:%u:%g "$state/$name")
      [ "$got" = "$mode:0:$gid" ] || fail "after the upgrade $name is $got, not $mode:0:$gid"
    done
    rm "$state"/old.db*
  fi
else
  echo "no systemd-sysusers here: the service's user is not checked"
fi

# The unit starts the installed program; systemd-analyze wants that program to exist here, so
# it checks a copy that names the throwaway root's.
for installed in "$unit" "$serve_unit"; do
  name=$(basename "$installed")
  grep -q '^ExecStart=/usr/bin/daxi-extract ' "$installed" || fail "$name does not start /usr/bin/daxi-extract"
  sed "s|=/usr/bin/daxi-extract |=$program |" "$installed" >"$work/$name"
done
# Their exposure, as systemd-analyze security rates it: the watch's at most 1.1, and the search
# service, which listens on the network but runs as its own user, no more exposed than the watch.
exposure() {
  systemd-analyze security --offline=yes --no-pager "$work/$1" >"$work/security.txt" 2>&1 ||
    fail "systemd-analyze security $1: $(cat "$work/security.txt")"
  sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' "$work/security.txt" | tr -d .
}
if command -v systemd-analyze >/dev/null; then
  for name in daxi-extract@.service daxi-serve@.service; do
    verify=$(systemd-analyze verify --man=no "$work/$name" 2>&1) || fail "systemd-analyze verify $name: $verify"
    [ -z "$verify" ] || fail "systemd-analyze verify $name: $verify"
  done
  watch_exposure=$(exposure daxi-extract@.service)
  serve_exposure=$(exposure daxi-serve@.service)
  [ -n "$watch_exposure" ] && [ -n "$serve_exposure" ] || fail "no exposure level in: $(cat "$work/security.txt")"
  [ "$watch_exposure" -le 11 ] || fail "daxi-extract@.service is rated $watch_exposure tenths, above 11"
  [ "$serve_exposure" -le "$watch_exposure" ] ||
    fail "daxi-serve@.service is rated $serve_exposure tenths, above the watch's $watch_exposure"
else
  echo "no systemd-analyze here: the units are neither verified nor rated"
fi

# As root: the index as the watch unit makes it, read and searched by the service's user while
# the watch writes, and shut to anyone else.
if [ "$(id -u)" = 0 ] && [ -n "${gid:-}" ] && command -v setpriv >/dev/null; then
  chmod 0755 "$work"
  "$(dirname "$0")/service_user_test.sh" "$program" "$unit" "$serve_unit" "$uid" "$gid" \
    "${inputs[0]}" "${inputs[1]}" || fail "the index is not shared with the service's user as it should be (above)"
else
  echo "not root, or no service user: the index's sharing with the service's user is not checked"
fi

# The service's user stays after a purge, as Debian keeps system users: files may still be theirs.
left_over() {
  (cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg*' \
    ! -path ./etc ! -path ./etc/passwd ! -path ./etc/group ! -path ./etc/shadow \
    ! -path ./etc/gshadow ! -path ./etc/.pwd.lock "$@")
}
# An index as the service leaves it: kept on removal, gone on purge.
mkdir -p "$root/var/lib/daxi-extract"
: >"$root/var/lib/daxi-extract/music.db"
in_root -r "$package"
left=$(left_over ! -path './var/lib/daxi-extract*')
[ -z "$left" ] || fail "dpkg -r left: $left"
[ -f "$root/var/lib/daxi-extract/music.db" ] || fail "dpkg -r removed the indexes"
in_root -P "$package"
left=$(left_over)
[ -z "$left" ] || fail "dpkg -P left: $left"
if dpkg-query --admindir="$admin" -W "$package" >/dev/null 2>&1; then
  fail "dpkg still lists $package after the purge"
fi
echo "installed, ran on ${#inputs[@]} samples, removed and purged: $(basename "$deb")"
