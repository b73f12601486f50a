#!/bin/sh
# The compiler launcher of the build: ccache with the project's settings.
#   ccache_launch.sh <ccache> <compiler> <argument> ...
# The sloppiness lets ccache cache the sources compiled with the precompiled headers; the depend mode
# takes a result's key from the compiler's dependency file (Ninja has it written) instead of running
# the preprocessor first. A precompiled header written through it gets the checksum of its content
# beside it (<header>.gch.sum or .pch.sum, written in the same build step), which ccache hashes in
# place of the header itself (tens of megabytes) for every source that uses it.
ccache=$1
shift
out=
previous=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    out=$argument
  fi
  previous=$argument
done
case $out in
  *.gch | *.pch) header=$out ;;
  *) header= ;;
esac
if [ -n "$header" ]; then
  # Never a checksum of an older header beside a new one.
  rm -f "$header.sum"
fi
CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1 CCACHE_PCH_EXTSUM=1 "$ccache" "$@" || exit
if [ -n "$header" ]; then
  sum=$(sha256sum "$header") || exit
  printf '%s\n' "${sum%% *}" > "$header.sum.$$" && mv -f "$header.sum.$$" "$header.sum"
fi
