#!/usr/bin/env bash
# Two ctest runs of PostgreSQL tests started together in one build folder both pass, each on a
# cluster of its own (scripts/testrun), and the cluster of a run that ended without its stop is
# stopped and its folder removed by the next run's start.
#   overlapping_runs.sh <source folder> <build folder> <ctest> <label regular expression>
set -euo pipefail
root=$1 build=$2 ctest=$3 label=$4
work=$(mktemp -d)
# A run that ended without its stop: a process that is gone (and no ctest), its cluster running.
true &
gone=$!
wait "$gone"
stale=$build/testruns/$gone-0
trap '"$root/scripts/pgcluster" stop "$stale/pgcluster" > /dev/null 2>&1; rm -rf "$stale" "$work"' EXIT
"$root/scripts/pgcluster" start "$stale/pgcluster" > "$work/stale.log" 2>&1 || { cat "$work/stale.log"; exit 1; }
stale_data=$(cat "$stale/pgcluster/datadir")
stale_port=$(cat "$stale/pgcluster/port")

"$ctest" --test-dir "$build" -L "$label" -j2 --output-on-failure > "$work/first.log" 2>&1 &
first=$!
"$ctest" --test-dir "$build" -L "$label" -j2 --output-on-failure > "$work/second.log" 2>&1 &
second=$!
status=0
wait "$first" || { echo "the first run failed:"; tail -n 60 "$work/first.log"; status=1; }
wait "$second" || { echo "the second run failed:"; tail -n 60 "$work/second.log"; status=1; }
for log in "$work/first.log" "$work/second.log"; do
  grep -q "postgres_start .*Passed" "$log" || { echo "no cluster started in $log"; status=1; }
done
[ ! -e "$stale" ] || { echo "the folder of the ended run is still there: $stale"; status=1; }
[ ! -e "$stale_data" ] || { echo "the data of the ended run's cluster is still there: $stale_data"; status=1; }
if pg_isready -q -h 127.0.0.1 -p "$stale_port"; then
  echo "the ended run's cluster still answers on port $stale_port"
  status=1
fi
[ "$status" -ne 0 ] || echo "two overlapping runs passed; the ended run's cluster was stopped"
exit "$status"
