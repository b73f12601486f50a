#!/usr/bin/env bash
# Installs the extension where the PostgreSQL 15 server finds it (needs write access there, root in CI).
#   install-extension.sh <library file> <folder of the .control and .sql files> <pg_config>
# Each file goes through a copy of its own beside its place, renamed over the old one: installs
# running at the same time (test runs in one build folder) never collide, and a server loading the
# library or reading the scripts never sees half a file.
set -euo pipefail
lib=${1:?library file}
sqldir=${2:?sql folder}
pgconfig=${3:?pg_config}
pkglibdir=$("$pgconfig" --pkglibdir)
extdir=$("$pgconfig" --sharedir)/extension

# install_into <folder> <mode> <file>
install_into() {
  local tmp
  tmp=$(mktemp "$1/.$(basename "$3").XXXXXX")
  if ! { cp "$3" "$tmp" && chmod "$2" "$tmp" && mv -f "$tmp" "$1/$(basename "$3")"; }; then
    rm -f "$tmp"
    return 1
  fi
}

install_into "$pkglibdir" 755 "$lib"
for file in "$sqldir"/perlanthpgfdw.control "$sqldir"/perlanthpgfdw--*.sql; do
  install_into "$extdir" 644 "$file"
done
echo "pgfdw: installed $(basename "$lib") into $pkglibdir and the extension files into $extdir"
