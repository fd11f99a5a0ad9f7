#!/bin/sh
# demo.sh [BUILD_DIR]: the main job, as `make demo` runs it. The hosted
# kernel boots, loads the module and a client of it, lists them, unloads
# both and prints the kernel log.
set -eu
build=${1:-build}
exec "$build/bin/hostk" --console \
	insmod "$build/modules/osal_kernel.ko" \
	insmod "$build/examples/hello.ko" \
	lsmod \
	rmmod hello \
	rmmod osal_kernel \
	dmesg
