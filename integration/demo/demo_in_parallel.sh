#!/usr/bin/env bash
# Two demos at the same time, each on free ports of its own: both succeed, neither listens where the
# other does, and neither leaves a folder behind.
#   demo_in_parallel.sh <source folder> <build folder>
set -euo pipefail
root=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
TMPDIR=$work/tmp "$root/scripts/demo" "$build" > "$work/first.out" 2>&1 &
first=$!
TMPDIR=$work/tmp "$root/scripts/demo" "$build" > "$work/second.out" 2>&1 &
second=$!
status=0
wait "$first" || { echo "the first demo exited $?:"; tail -n 30 "$work/first.out"; status=1; }
wait "$second" || { echo "the second demo exited $?:"; tail -n 30 "$work/second.out"; status=1; }
[ "$status" -eq 0 ] || exit 1
ports() { grep -o 'listening on 127.0.0.1:[0-9]*' "$1" | sort -u; }
[ "$(ports "$work/first.out" | wc -l)" -eq 2 ] || { echo "expected two index ports in:"; cat "$work/first.out"; exit 1; }
shared=$(comm -12 <(ports "$work/first.out") <(ports "$work/second.out"))
[ -z "$shared" ] || { echo "both demos on $shared"; exit 1; }
for out in "$work/first.out" "$work/second.out"; do
  grep -q '^Summary' "$out" || { echo "no summary in $out:"; cat "$out"; exit 1; }
  # The turned sub-assembly and the shared mesh are in the chain, and the triangles read from the
  # pool's files add up to the build's own count.
  for file in turned.step shared.gltf; do
    grep -q " $file  *[0-9]* stored in" "$out" || { echo "no triangles of $file in $out:"; cat "$out"; exit 1; }
  done
  per_file=$(sed -n 's/^ *total: \([0-9]*\) stored;.*/\1/p' "$out")
  built=$(sed -n 's/^  converted: .* source models, \([0-9]*\) triangles stored.*/\1/p' "$out")
  [ -n "$per_file" ] && [ "$per_file" = "$built" ] ||
    { echo "stored triangles per file add up to '$per_file', the build counts '$built'"; exit 1; }
  # The geometric job's GLB holds each source model once, and its STL files one per definition (a
  # mirrored use of a source model is a definition of its own): as Assimp reads them, the build's
  # source models and stored triangles, and at least those triangles.
  models=$(sed -n 's/^  converted: .* into \([0-9]*\) source models,.*/\1/p' "$out")
  glb=$(sed -n 's/^ *assimp info [^ ]*\.glb: \(.*\)$/\1/p' "$out")
  stl=$(sed -n 's/^ *assimp info on the [0-9]* stl files: [0-9]* meshes, \([0-9]*\) triangles$/\1/p' "$out")
  [ "$glb" = "$models meshes, $built triangles" ] && [ -n "$stl" ] && [ "$stl" -ge "$built" ] ||
    { echo "Assimp reads '$glb' in the GLB, '$stl' triangles in the STL files; the build: $models source models, $built triangles"; exit 1; }
done
left=$(ls -A "$work/tmp")
[ -z "$left" ] || { echo "left behind in TMPDIR: $left"; exit 1; }
echo "both demos succeeded on their own ports"
