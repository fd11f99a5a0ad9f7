#!/bin/sh
# out_of_tree.sh CMAKE CTEST SOURCE_DIR BUILD_DIR WORK: the kit as a team
# with a tree of its own uses it. BUILD_DIR is installed into WORK/kit, and
# examples/out-of-tree (copied to WORK) is configured against it as a
# project of its own, built and tested; a change to a header that the module
# includes, its own or the kit's, must rebuild it once. Then the kit is
# moved, must name no path of this tree, and serves a fresh build with the
# other generator. tests/kit/fixture shows that a module test fails, with
# its reason, on each fault that it is there to catch.
set -eu

cmake=$1
ctest=$2
source_dir=$3
build_dir=$4
work=$5
# Run from a make (through ctest), the jobserver's descriptors are gone.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
	echo "out_of_tree: $*" >&2
	exit 1
}

log=$work/log
# run COMMAND...: runs it, its output into $log; shows the log if it fails.
run() {
	if ! "$@" >"$log" 2>&1; then
		cat "$log"
		fail "failed: $*"
	fi
}

rm -rf "$work"
mkdir -p "$work"
run "$cmake" --install "$build_dir" --prefix "$work/kit"
cp -R "$source_dir/examples/out-of-tree" "$work/project"

# build_and_test BUILD KIT GENERATOR
build_and_test() {
	run "$cmake" -S "$work/project" -B "$1" -G "$3" -DCMAKE_PREFIX_PATH="$2"
	run "$cmake" --build "$1"
	run "$ctest" --test-dir "$1" --output-on-failure
}

# rebuilt_once BUILD WHAT: a build after a change to WHAT rebuilds the
# module, and the build after it has nothing left to do.
rebuilt_once() {
	run "$cmake" --build "$1"
	grep -q "Building OSAL module ticker.ko" "$log" || { cat "$log"; fail "$2 did not rebuild the module"; }
	run "$cmake" --build "$1"
	! grep -q "Building OSAL module" "$log" || { cat "$log"; fail "$2 rebuilt the module twice"; }
}

# The module is dated back before each change, so that the change is newer
# than the module even where file times are coarse.
date_back() {
	touch -d "@$(($(stat -c %Y "$1") - 2))" "$1"
}

# header_changes BUILD KIT: the project's header changes the word the
# module logs, which the module must then hold; the kit's header is touched.
header_changes() {
	for word in tock tick; do
		date_back "$1/ticker.ko"
		sed -i "s/^#define TICKER_WORD .*/#define TICKER_WORD \"$word\"/" "$work/project/ticker.h"
		rebuilt_once "$1" "ticker.h"
		grep -aq "$word" "$1/ticker.ko" || fail "ticker.ko was rebuilt without the new ticker.h"
	done
	date_back "$1/ticker.ko"
	touch "$2/include/osal_kernel/osal.h"
	rebuilt_once "$1" "the kit's osal.h"
}

build_and_test "$work/build" "$work/kit" Ninja
header_changes "$work/build" "$work/kit"

mv "$work/kit" "$work/moved-kit"
for tree in "$source_dir" "$build_dir"; do
	if grep -rIlF "$tree" "$work/moved-kit"; then
		fail "the files above name $tree: the kit does not move"
	fi
done
build_and_test "$work/build-moved" "$work/moved-kit" "Unix Makefiles"
header_changes "$work/build-moved" "$work/moved-kit"

fixture=$work/fixture
run "$cmake" -S "$source_dir/tests/kit/fixture" -B "$fixture" -G Ninja \
	-DCMAKE_PREFIX_PATH="$work/moved-kit"
run "$cmake" --build "$fixture"

passes() {
	run "$ctest" --test-dir "$fixture" -R "^$1\$" --output-on-failure
}

# fails_with TEST REASON
fails_with() {
	if "$ctest" --test-dir "$fixture" -R "^$1\$" --output-on-failure >"$log" 2>&1; then
		cat "$log"
		fail "$1 passed"
	fi
	grep -qF "$1: $2" "$log" || { cat "$log"; fail "$1 failed, but not with '$2'"; }
}

passes user
passes faults_none
fails_with faults_leak \
	"the kernel still held what a module left: 'hostk: kernel memory blocks still allocated at shutdown: 1'"
fails_with faults_bug "the kernel reported a fault: 'BUG: sleeping function called from invalid context"
fails_with faults_oops "the kernel reported a fault: 'Oops[#1]:'"
fails_with faults_paging "the kernel reported a fault: 'CPU 0 Unable to handle kernel paging request"
fails_with faults_command "hostk exited with status 1"
fails_with faults_expect "the output does not match 'never printed'"
echo "out_of_tree: the kit builds and tests modules of another tree, rebuilds on header changes, moves"
