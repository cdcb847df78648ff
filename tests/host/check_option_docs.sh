#!/bin/sh
# The options `daxi-extract --help` lists are the ones the man page's OPTIONS entries and the
# README's option table document, short and long, no more and no fewer.
#   check_option_docs.sh DAXI_EXTRACT MAN_PAGE README
set -eu
program=$1 man_page=$2 readme=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

options() { grep -oE -- '-{1,2}[a-zA-Z0-9][a-zA-Z0-9-]*' | sort -u; }

# --help: the option column of lines such as "  -j, --jobs N   worker processes".
"$program" --help | sed -n 's/^ \{1,\}\(\(-[a-zA-Z0-9], \)\{0,1\}--[a-z-]*\).*/\1/p' |
  options >"$scratch/help"
# The man page: the line after each .TP of OPTIONS, such as .BR \-j ", " \-\-jobs.
sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$man_page" |
  awk 'after_tp { print } { after_tp = $0 == ".TP" }' | sed 's/\\-/-/g' | options >"$scratch/man"
# The README: the first cell of the option table's rows, such as "| `-j N`, `--jobs N` |".
grep -E '^\| `-' "$readme" | cut -d'|' -f2 | grep -oE -- '`-{1,2}[a-zA-Z0-9][a-zA-Z0-9-]*' |
  tr -d '`' | options >"$scratch/readme"

[ -s "$scratch/help" ] || { echo "$program --help lists no options" >&2; exit 1; }
status=0
for doc in man readme; do
  case $doc in man) file=$man_page ;; *) file=$readme ;; esac
  if ! diff "$scratch/help" "$scratch/$doc" >"$scratch/diff"; then
    echo "$file: its options differ from --help (< only in --help, > only in $file):" >&2
    grep -E '^[<>]' "$scratch/diff" >&2
    status=1
  fi
done
exit $status
