#!/bin/sh
# target/init/build.sh OUT: the guest's init, a freestanding MIPS o32 program
# (no C library: the guest's kernel is older than any the C library takes),
# into OUT/init/init. The file is replaced only when it changes, since the
# kernel's initramfs is relinked whenever it is newer.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:?usage: build.sh OUT}
cross=${CROSS_COMPILE:-mips-linux-gnu-}
mkdir -p "$out/init"

# -fno-tree-loop-distribute-patterns: the compiler must not turn the init's
# own memset and memcpy loops into calls to themselves.
"${cross}gcc" -EB -march=mips32r2 -mabi=32 -mno-abicalls -fno-pic -G0 -Os \
	-std=gnu99 -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns \
	-fno-stack-protector -fno-asynchronous-unwind-tables \
	-Wall -Wextra -Werror -iquote "$repo/hostk/include" \
	-nostdlib -static -Wl,-e,__start -Wl,--build-id=none \
	-o "$out/init/init.new" \
	"$here/start.S" "$here/init.c" "$here/lib.c" "$here/unpack.c" -lgcc
if cmp -s "$out/init/init.new" "$out/init/init"; then
	rm "$out/init/init.new"
else
	mv "$out/init/init.new" "$out/init/init"
fi
