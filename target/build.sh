#!/bin/sh
# target/build.sh OUT: the target stage's builds, into OUT (build-target/):
#
#   init/init          the guest's init (target/init/), for the kernel's initramfs
#   linux/             the kernel, from the archive named by OSAL_LINUX_TARBALL
#                      (target/linux/), with that init as its /init
#   modules/           osal_kernel.ko and its Module.symvers, built against that
#                      kernel by its own module build (target/module/Kbuild)
#   bin/target-modcc   the module compiler for client modules of that kernel
#   examples/          the example client modules, built with target-modcc
#
# OSAL_LINUX_TREE, when set, names a kernel tree of one's own (the device's)
# to build against instead of the archive: an unpacked Linux 2.6.22 source
# tree, or the object directory of an O= build, configured for MIPS and
# built (vmlinux and Module.symvers present). CROSS_COMPILE is the compiler
# prefix it was built with (default mips-linux-gnu-). There is then no
# kernel of ours to boot: target-run needs linux/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:?usage: build.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cross=${CROSS_COMPILE:-mips-linux-gnu-}

fail() {
	echo "target: $*" >&2
	exit 1
}

# Writes text to a file only when it changes, so that nothing is rebuilt for
# an unchanged file.
write_if_changed() {
	printf '%s\n' "$2" >"$1.new"
	if cmp -s "$1.new" "$1"; then rm "$1.new"; else mv "$1.new" "$1"; fi
}

# The kernel tree: make -C kernel_src [O=kernel_obj] runs its module build.
if [ -n "${OSAL_LINUX_TREE:-}" ]; then
	kernel_src=$(cd "$OSAL_LINUX_TREE" 2>/dev/null && pwd) ||
		fail "OSAL_LINUX_TREE=$OSAL_LINUX_TREE: no such directory"
	kernel_obj=
	tree=$kernel_src
	[ -f "$tree/.config" ] || fail "OSAL_LINUX_TREE=$tree is not configured (no .config)"
	grep -qx 'CONFIG_MIPS=y' "$tree/.config" || fail "OSAL_LINUX_TREE=$tree is not configured for MIPS"
	[ -f "$tree/vmlinux" ] && [ -f "$tree/Module.symvers" ] ||
		fail "OSAL_LINUX_TREE=$tree is not built (want vmlinux and Module.symvers: make vmlinux modules)"
	release=$(cat "$tree/include/config/kernel.release" 2>/dev/null || true)
	case $release in
	2.6.22*) ;;
	*) fail "OSAL_LINUX_TREE=$tree is Linux '$release'; the module is for Linux 2.6.22" ;;
	esac
else
	"$here/init/build.sh" "$out"
	"$here/linux/build.sh" "$out"
	kernel_src=$out/src/linux-2.6.22.19
	kernel_obj=$out/linux
	tree=$kernel_obj
fi
kmake() {
	if [ -n "$kernel_obj" ]; then
		make -s -C "$kernel_src" ARCH=mips CROSS_COMPILE="$cross" O="$kernel_obj" "$@"
	else
		make -s -C "$kernel_src" ARCH=mips CROSS_COMPILE="$cross" "$@"
	fi
}

# The module: kbuild builds in modules/, whose Kbuild takes target/module's.
modules=$out/modules
mkdir -p "$modules"
write_if_changed "$modules/Kbuild" "include $root/target/module/Kbuild"
echo "target: building osal_kernel.ko (log: $modules/build.log)"
kmake M="$modules" OSAL_ROOT="$root" modules >"$modules/build.log" 2>&1 ||
	{ grep -E 'error|Error' "$modules/build.log" | head -20 >&2; fail "the module build failed; see $modules/build.log"; }
if grep '^WARNING: ".*" \[.*\] undefined!' "$modules/build.log" >&2; then
	fail "osal_kernel.ko uses symbols that $tree does not export"
fi
echo "target: $modules/osal_kernel.ko"

# The module compiler, for this tree and this module's exports.
mkdir -p "$out/bin"
sed -e "s|@KERNEL_SRC@|'$kernel_src'|" -e "s|@KERNEL_OBJ@|'$kernel_obj'|" -e "s|@CROSS_COMPILE@|'$cross'|" \
	-e "s|@OSAL_INCLUDE@|'$root/include'|" -e "s|@OSAL_SYMVERS@|'$modules/Module.symvers'|" \
	"$here/module/target-modcc.in" >"$out/bin/target-modcc.new"
chmod 755 "$out/bin/target-modcc.new"
if cmp -s "$out/bin/target-modcc.new" "$out/bin/target-modcc"; then
	rm "$out/bin/target-modcc.new"
else
	mv "$out/bin/target-modcc.new" "$out/bin/target-modcc"
fi

# The examples, each from the sources of its directory.
echo "target: building the examples with target-modcc"
mkdir -p "$out/examples"
for dir in "$root"/examples/*/; do
	# A directory with a CMake project of its own (out-of-tree) is an
	# outside user's tree, built against the installed kit, not here.
	[ -f "$dir/CMakeLists.txt" ] && continue
	name=$(basename "$dir")
	"$out/bin/target-modcc" --build-dir "$out/examples/.kbuild/$name" -o "$out/examples/$name.ko" "$dir"*.c ||
		fail "building the example $name failed"
done
echo "target: $out/examples/"
