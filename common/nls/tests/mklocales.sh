#!/bin/sh
# Compiles the locales the tests use into a private directory (for LOCPATH);
# the machine's own locales are left alone.
set -eu
dir=$1
mkdir -p "$dir"
for spec in de_DE:UTF-8 de_DE:ISO-8859-1 en_US:ISO-8859-1 ja_JP:UTF-8; do
  src=${spec%%:*} cs=${spec#*:}
  out="$dir/$src.$cs"
  [ -f "$out/LC_CTYPE" ] && continue
  # -c: keep the locale despite warnings about the source.
  localedef -c -i "$src" -f "$cs" "$out" || [ -f "$out/LC_CTYPE" ]
done
