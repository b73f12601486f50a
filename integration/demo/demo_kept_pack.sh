#!/usr/bin/env bash
# The demo with --keep: the pack it prints opens with `zelvorix info` and the pass phrase kept beside
# it (mode 0600, as printed), and not with another pass phrase.
#   demo_kept_pack.sh <source folder> <build folder>
set -euo pipefail
root=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TMPDIR=$work "$root/scripts/demo" --keep "$build" > "$work/demo.out" 2>&1 ||
  { echo "the demo exited $?:"; tail -n 30 "$work/demo.out"; exit 1; }
open=$(sed -n 's/^  open a pack: //p' "$work/demo.out")
[ -n "$open" ] || { echo "no command to open the pack in:"; cat "$work/demo.out"; exit 1; }
read -r program _ _ pack _ _ _ pass <<< "$open"
[ "$program" = "$build/lib/perlanth" ] && [ -f "$pack" ] && [ "$pass" = "$pack.pass" ] ||
  { echo "unexpected command: $open"; exit 1; }
mode=$(stat -c %a "$pass")
[ "$mode" = 600 ] || { echo "the pass phrase file has mode $mode"; exit 1; }
bash -c "$open" > "$work/info.out" 2>&1 || { echo "info exited $?:"; cat "$work/info.out"; exit 1; }
for line in 'Password ##### :  Password protected (valid)' 'Integrity ##### : OK'; do
  grep -qF "$line" "$work/info.out" || { echo "info does not say \"$line\":"; cat "$work/info.out"; exit 1; }
done
# The pack holds the build the demo stored.
stored=$(ls "$(dirname "$pack")/directory/builds")
grep -qF "\"buildid\": \"$stored\"" "$work/info.out" || { echo "not the stored build $stored:"; cat "$work/info.out"; exit 1; }
if echo "not-the-pass-phrase" | "$program" zelvorix info "$pack" --password - > "$work/wrong.out" 2>&1; then
  echo "a wrong pass phrase is accepted:"; cat "$work/wrong.out"; exit 1
fi
echo "the kept pack of build $stored opens with its kept pass phrase"
