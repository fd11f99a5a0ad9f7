#!/bin/sh
# target/linux/build.sh OUT: Linux 2.6.22 for the target (MIPS32r2 big-endian,
# SMTC, SMP, preemptive, 100 Hz), built from its unmodified source archive with
# this directory's patches and config.
#
#   OSAL_LINUX_TARBALL  the archive linux-2.6.22.19.tar.xz (checked against
#                       target/linux/sha256 before anything is unpacked)
#
# Leaves in OUT:
#   src/linux-2.6.22.19/  the patched source (unpacked again only when the
#                         archive's sum or a patch changes)
#   linux/                the kernel's object tree (make O=): vmlinux, .config,
#                         net/ipv6/ipv6.ko, Module.symvers, and what kbuild's
#                         module builds (M=) need
#   initramfs.list        the initramfs linked into vmlinux (gen_init_cpio list)
#
# The initramfs holds /init when OUT/init/init exists (the guest's own init);
# give INIT=FILE to take another. Everything else comes from the per-run disk.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cross=${CROSS_COMPILE:-mips-linux-gnu-}
expected=$(awk '{print $1}' "$here/sha256")
version=linux-2.6.22.19

fail() {
	echo "target: $*" >&2
	exit 1
}

tarball=${OSAL_LINUX_TARBALL:-}
[ -n "$tarball" ] || fail "OSAL_LINUX_TARBALL is not set: point it at $version.tar.xz (SHA-256 $expected)"
[ -f "$tarball" ] || fail "OSAL_LINUX_TARBALL=$tarball: no such file (want $version.tar.xz, SHA-256 $expected)"
actual=$(sha256sum "$tarball" | awk '{print $1}')
[ "$actual" = "$expected" ] ||
	fail "OSAL_LINUX_TARBALL=$tarball has SHA-256 $actual; want $expected ($version.tar.xz, unmodified)"

# The source: unpacked with the extraction time as every file's time (-m),
# so that a wrong clock never makes the sources look newer than the objects.
src=$out/src/$version
stamp=$(cat "$here"/sha256 "$here"/patches/*.patch | sha256sum | awk '{print $1}')
if [ "$(cat "$src/.osal-stamp" 2>/dev/null)" != "$stamp" ]; then
	echo "target: unpacking $version and applying $(ls "$here"/patches/*.patch | wc -l) patches"
	rm -rf "$out/src" "$out/linux"
	mkdir -p "$out/src"
	tar -xmJf "$tarball" -C "$out/src"
	for patch in "$here"/patches/*.patch; do
		patch -s -p1 -d "$src" <"$patch" || fail "patch $(basename "$patch") does not apply"
	done
	echo "$stamp" >"$src/.osal-stamp"
fi

# The initramfs: a console and the mount points; /init when there is one.
init=${INIT:-$out/init/init}
list=$out/initramfs.list
{
	echo "dir /dev 0755 0 0"
	echo "nod /dev/console 0600 0 0 c 5 1"
	echo "nod /dev/hda 0600 0 0 b 3 0"
	echo "dir /proc 0755 0 0"
	echo "dir /root 0700 0 0"
	if [ -f "$init" ]; then
		echo "file /init $init 0755 0 0"
	fi
} >"$list.new"
# kbuild remakes the image when a file in it is newer, but not when the list
# itself changes: a new list drops the old image.
if cmp -s "$list.new" "$list"; then
	rm "$list.new"
else
	mv "$list.new" "$list"
	rm -f "$out/linux/usr/initramfs_data.cpio.gz"
fi

# The config: our switches over allnoconfig, so that nothing else is built.
obj=$out/linux
mkdir -p "$obj"
kmake() {
	make -s -C "$src" ARCH=mips CROSS_COMPILE="$cross" O="$obj" "$@"
}
{
	cat "$here/config"
	echo "CONFIG_INITRAMFS_SOURCE=\"$list\""
} >"$obj/osal.config.new"
if ! cmp -s "$obj/osal.config.new" "$obj/osal.config" || [ ! -f "$obj/.config" ]; then
	mv "$obj/osal.config.new" "$obj/osal.config"
	echo "target: configuring from target/linux/config"
	kmake KCONFIG_ALLCONFIG="$obj/osal.config" allnoconfig >"$obj/config.log" 2>&1 ||
		fail "configuring the kernel failed; see $obj/config.log"
	# Every switch we ask for must have survived the dependency checks.
	grep '^CONFIG_' "$here/config" | while IFS= read -r line; do
		case $line in
		*=n) grep -qx "# ${line%=n} is not set" "$obj/.config" ||
			fail "the kernel config kept ${line%=n} on" ;;
		*) grep -qx "$line" "$obj/.config" || fail "the kernel config dropped $line" ;;
		esac
	done
else
	rm "$obj/osal.config.new"
fi

# vmlinux, then the modules (ipv6.ko): two runs, since one run building both
# races on the host tools.
echo "target: building vmlinux and ipv6.ko (log: $obj/build.log)"
{ kmake -j"$jobs" vmlinux && kmake -j"$jobs" modules; } >"$obj/build.log" 2>&1 ||
	{ grep -E 'error|Error' "$obj/build.log" | head -20 >&2; fail "the kernel build failed; see $obj/build.log"; }
echo "target: $obj/vmlinux"
