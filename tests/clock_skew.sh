#!/bin/sh
# clock_skew.sh SOURCE_DIR GOOGLETEST_DIR: the top-level build terminates
# and succeeds when the clock is behind the file times, as on a machine
# whose clock reads 1970. Dates are set relative to the clock, never read
# from it: a copy of the tree and of GoogleTest (which stands for files
# outside the tree, like CMake's own modules) is dated a year ahead.
set -eu

source_dir=$1
googletest_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run from a make (through ctest), the jobserver's descriptors are gone.
unset MAKEFLAGS MFLAGS MAKELEVEL

mkdir "$work/tree"
(cd "$source_dir" && find . \( -path ./.git -o -path './build*' \) -prune -o -print |
	tar --no-recursion -T - -cf -) | tar -C "$work/tree" -xf -
cp -R "$googletest_dir" "$work/googletest"
find "$work" -exec touch -d '+1 year' {} +

run() {
	if ! timeout 300 make -C "$work/tree" build BUILD_DIR="$work/build" TARGET=osal_kernel JOBS=2 \
		CMAKE_ARGS="-DOSAL_GOOGLETEST_SOURCE=$work/googletest" >"$work/log" 2>&1; then
		cat "$work/log"
		echo "clock_skew: the $1 failed or did not end" >&2
		exit 1
	fi
}

run "first build"
# On a configured tree Ninja would re-run CMake without end here; and with
# the sources set to now, nothing is left to do.
run "second build"
if ! grep -q "ninja: no work to do" "$work/log"; then
	cat "$work/log"
	echo "clock_skew: the second build rebuilt what the first had built" >&2
	exit 1
fi

# A build made while the clock was ahead is not trusted: after the next
# build nothing in it may be dated in the future, the edit included.
find "$work/build" -exec touch -d '+1 year' {} +
echo '/* edited */' >>"$work/tree/src/osal_log.cpp"
run "build after the clock went back"
touch "$work/now"
if [ -n "$(find "$work/build" -newer "$work/now" -print -quit)" ]; then
	echo "clock_skew: the build kept files dated in the future" >&2
	exit 1
fi
echo "clock_skew: all three builds ended and succeeded"
