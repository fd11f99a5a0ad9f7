#!/bin/sh
# out_of_tree.sh CMAKE CTEST SOURCE_DIR BUILD_DIR WORK [TARGET_DIR]: the kit
# as a team with a tree of its own uses it.
#
# Without TARGET_DIR, the kit for hostk (its component "hostk"), which the
# host suite tests whether or not a target stage exists yet: it has no
# component "target", and says so. BUILD_DIR is installed into WORK/kit, and
# examples/out-of-tree (copied to WORK) is configured against it as a
# project of its own, built and tested; a change to a header that the module
# includes, its own or the kit's, must rebuild it once. Then the kit is
# moved, must name no path of this tree, and serves a fresh build with the
# other generator. tests/kit/fixture shows that a module test fails, with
# its reason, on each fault that it is there to catch.
#
# With TARGET_DIR, the target stage's check (make target-test): the whole kit,
# whose component "target" refers to the target stage in TARGET_DIR, builds
# the example's module for the real kernel as well, rebuilds it on a header
# change, and runs it there in one boot; a fixture test on the real kernel
# fails on the kernel's BUG line.
set -eu

cmake=$1
ctest=$2
source_dir=$3
build_dir=$4
work=$5
target_dir=${6:-}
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
cp -R "$source_dir/examples/out-of-tree" "$work/project"

# build_and_test BUILD KIT GENERATOR
build_and_test() {
	run "$cmake" -S "$work/project" -B "$1" -G "$3" -DCMAKE_PREFIX_PATH="$2"
	run "$cmake" --build "$1"
	run "$ctest" --test-dir "$1" --output-on-failure
}

# rebuilt_once BUILD WHAT [KIND]: a build after a change to WHAT rebuilds
# the module (KIND: "OSAL", the default, or "target"), and the build after
# it has nothing left to do.
rebuilt_once() {
	kind=${3:-OSAL}
	run "$cmake" --build "$1"
	grep -q "Building $kind module ticker.ko" "$log" || { cat "$log"; fail "$2 did not rebuild the $kind module"; }
	run "$cmake" --build "$1"
	! grep -q "Building .* module" "$log" || { cat "$log"; fail "$2 rebuilt a module twice"; }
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

# fails_with FIXTURE TEST REASON: the fixture's test fails, saying REASON.
fails_with() {
	if "$ctest" --test-dir "$1" -R "^$2\$" --output-on-failure >"$log" 2>&1; then
		cat "$log"
		fail "$2 passed"
	fi
	grep -qF "$2: $3" "$log" || { cat "$log"; fail "$2 failed, but not with '$3'"; }
}

if [ -n "$target_dir" ]; then
	if [ ! -e "$target_dir/linux/vmlinux" ]; then
		echo "out_of_tree: no kernel of ours to boot in $target_dir/linux/ (built against a tree of one's own?): skipped"
		exit 0
	fi
	run "$cmake" --install "$build_dir" --prefix "$work/kit"
	grep -qF "$target_dir" "$work/kit/lib/cmake/osal_kernel/osal_kernel_target.cmake" 2>/dev/null ||
		fail "the kit has no component 'target' for $target_dir ($build_dir's OSAL_TARGET_DIR names another?)"
	build_and_test "$work/build" "$work/kit" Ninja
	grep -q "ticker_target .* Passed" "$log" || { cat "$log"; fail "ticker_target did not run"; }
	# ELF, 32 bits, big-endian; for MIPS (e_machine 8).
	ident=$(od -An -tx1 -N6 "$work/build/target/ticker.ko" | tr -d ' \n')
	machine=$(od -An -tx1 -j18 -N2 "$work/build/target/ticker.ko" | tr -d ' \n')
	[ "$ident/$machine" = 7f454c460102/0008 ] ||
		fail "target/ticker.ko is no 32-bit big-endian MIPS object ($ident/$machine)"
	date_back "$work/build/target/ticker.ko"
	touch "$work/project/ticker.h"
	rebuilt_once "$work/build" "ticker.h" target

	fixture=$work/fixture
	run "$cmake" -S "$source_dir/tests/kit/fixture" -B "$fixture" -G Ninja -DCMAKE_PREFIX_PATH="$work/kit"
	run "$cmake" --build "$fixture"
	fails_with "$fixture" faults_target_bug \
		"the kernel reported a fault: 'BUG: sleeping function called from invalid context"
	grep -qF "faults_target_bug: target-run exited with status 4" "$log" ||
		{ cat "$log"; fail "faults_target_bug: no target-run status 4 (a BUG line)"; }
	echo "out_of_tree: the kit's component 'target' builds the other tree's modules for the real kernel and tests them there"
	exit 0
fi

run "$cmake" --install "$build_dir" --prefix "$work/kit" --component hostk
# A project that needs the real kernel is told that this kit has none.
mkdir -p "$work/needs-target"
printf '%s\n' "cmake_minimum_required(VERSION 3.20)" "project(needs_target LANGUAGES NONE)" \
	"find_package(osal_kernel CONFIG REQUIRED COMPONENTS target)" >"$work/needs-target/CMakeLists.txt"
if "$cmake" -S "$work/needs-target" -B "$work/needs-target/build" -DCMAKE_PREFIX_PATH="$work/kit" \
	>"$log" 2>&1; then
	cat "$log"
	fail "a kit without a target stage was found with the component 'target'"
fi
# (CMake reflows the message.)
tr -s ' \n' '  ' <"$log" |
	grep -q "this osal_kernel kit has no component 'target': it builds and tests modules for hostk only" ||
	{ cat "$log"; fail "the missing component 'target' was not reported as such"; }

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

passes user
passes faults_none
fails_with "$fixture" faults_leak \
	"the kernel still held what a module left: 'hostk: kernel memory blocks still allocated at shutdown: 1'"
fails_with "$fixture" faults_bug "the kernel reported a fault: 'BUG: sleeping function called from invalid context"
fails_with "$fixture" faults_oops "the kernel reported a fault: 'Oops[#1]:'"
fails_with "$fixture" faults_paging "the kernel reported a fault: 'CPU 0 Unable to handle kernel paging request"
fails_with "$fixture" faults_command "hostk exited with status 1"
fails_with "$fixture" faults_expect "the output does not match 'never printed'"
echo "out_of_tree: the kit builds and tests modules of another tree, rebuilds on header changes, moves"
