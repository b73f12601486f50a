#!/bin/sh
# Runs a command as on a machine without the tool's system resources folder: the folder hidden under
# an empty one in a mount namespace of the command's own (as it is when it does not exist), and
# PERLANTH_RENDERER_RESOURCES unset. Exits 77 (skipped) when the folder exists and cannot be hidden.
#   without_system_resources.sh <command> [argument ...]
set -eu
system=/usr/share/vorlane-perlanth-cli/resources
unset PERLANTH_RENDERER_RESOURCES
[ -e "$system" ] || exec "$@"
unshare --mount true 2> /dev/null || {
  echo "without_system_resources.sh: cannot hide $system (no mount namespace)" >&2
  exit 77
}
exec unshare --mount sh -c 'mount -t tmpfs -o size=64k none "$0" && exec "$@"' "$system" "$@"
