#!/bin/sh
# clock-guard.sh SOURCE_DIR BUILD_DIR: make file times safe for a build when
# the machine's clock may be wrong (it has read 1970).
#
# - Sources dated in the future are set to now: otherwise every build finds
#   them newer than what it just made and rebuilds them, forever.
# - A build directory holding files dated in the future was made while the
#   clock was ahead; its outputs would look newer than any edit made since,
#   so it is removed and built again.
#
# The other half is in the Makefile: CMake's regeneration rule is turned off
# (CMAKE_SUPPRESS_REGENERATION) and the Makefile configures explicitly,
# because files outside the tree (CMake's modules, /usr/src/googletest) can
# be in the future too, and Ninja would re-run CMake on them without end.
set -eu

source_dir=$1
build_dir=$2

now=$(mktemp)
trap 'rm -f "$now"' EXIT

# Build directories inside the tree are left to the second rule.
in_future() {
	find "$source_dir" \( -path "$source_dir/.git" -o -path "$source_dir/build*" \) -prune -o \
		-newer "$now" "$@"
}
future=$(in_future -print | wc -l)
if [ "$future" -gt 0 ]; then
	echo "clock-guard: $future files in $source_dir are dated in the future; setting them to now" >&2
	in_future -exec touch -c {} +
fi

if [ -d "$build_dir" ] && [ -n "$(find "$build_dir" -newer "$now" -print -quit)" ]; then
	echo "clock-guard: $build_dir holds files dated in the future; building it afresh" >&2
	rm -rf "$build_dir"
fi
