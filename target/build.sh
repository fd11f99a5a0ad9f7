#!/bin/sh
# target/build.sh OUT: the target stage's builds, into OUT (build-target/):
# the guest's init (target/init/), then the kernel from the archive named by
# OSAL_LINUX_TARBALL (target/linux/), whose initramfs holds that init.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT}
"$here/init/build.sh" "$out"
"$here/linux/build.sh" "$out"
