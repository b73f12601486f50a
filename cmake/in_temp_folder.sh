#!/bin/sh
# Runs a command in a fresh temporary folder of its own (its working folder), removed at the end
# whatever the outcome; exits with the command's status.
#   in_temp_folder.sh <command> [argument ...]
work=$(mktemp -d) || exit 1
cd "$work" || exit 1
"$@"
code=$?
cd / && rm -rf "$work"
exit "$code"
