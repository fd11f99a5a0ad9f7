#!/bin/sh
# target/build.sh OUT: the target stage's builds, into OUT (build-target/):
# the kernel from the archive named by OSAL_LINUX_TARBALL (target/linux/).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT}
"$here/linux/build.sh" "$out"
