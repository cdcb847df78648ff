#!/bin/sh
# The plug-in exports one symbol, the function GetMeta, under its plain, unmangled name.
set -eu
exported=$(nm -D --defined-only "$1" | awk '{ print $2 " " $3 }')
if [ "$exported" != "T GetMeta" ]; then
  echo "$1 exports:" >&2
  echo "$exported" >&2
  echo "expected exactly: T GetMeta" >&2
  exit 1
fi
