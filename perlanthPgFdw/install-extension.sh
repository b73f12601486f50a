#!/usr/bin/env bash
# Installs the extension where the PostgreSQL 15 server finds it (needs write access there, root in CI).
#   install-extension.sh <library file> <folder of the .control and .sql files> <pg_config>
set -euo pipefail
lib=${1:?library file}
sqldir=${2:?sql folder}
pgconfig=${3:?pg_config}
pkglibdir=$("$pgconfig" --pkglibdir)
extdir=$("$pgconfig" --sharedir)/extension
install -m 755 "$lib" "$pkglibdir/"
install -m 644 "$sqldir"/perlanthpgfdw.control "$sqldir"/perlanthpgfdw--*.sql "$extdir/"
echo "pgfdw: installed $(basename "$lib") into $pkglibdir and the extension files into $extdir"
