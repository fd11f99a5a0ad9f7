#!/bin/sh
# deps.sh GROUP...: make sure the Debian packages a build needs are there.
#   host       the host build and its tests
#   mips       the MIPS32r2 big-endian cross build, run under qemu-mips
#   tests      what the suite also runs: the benchmark smoke run, the fuzzer's corpus
#   sanitizers the run-time libraries of the ASan/UBSan/TSan builds
#   bench      the benchmarks and their plots
#   target     the real target: Linux 2.6.22 built from source, booted under
#              qemu-system-mips
# Run as root, it installs what is missing; otherwise it prints the one
# command that would, and fails.
set -eu

packages_of() {
	case $1 in
	host) echo cmake ninja-build make g++ googletest libunwind-dev ;;
	# libc6-dev-mips-cross is only a recommendation of the cross compilers.
	mips) echo gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu libc6-dev-mips-cross qemu-user ;;
	tests) echo libbenchmark-dev clang libclang-rt-14-dev ;;
	sanitizers) echo libasan8 libubsan1 liblsan0 libtsan2 ;;
	bench) echo libbenchmark-dev gnuplot-nox ;;
	target) echo gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu make patch xz-utils qemu-system-mips ;;
	*) echo "deps.sh: unknown group '$1' (host, mips, tests, sanitizers, bench, target)" >&2; exit 2 ;;
	esac
}

if [ $# -eq 0 ]; then
	set -- host
fi
wanted=
for group in "$@"; do
	wanted="$wanted $(packages_of "$group")"
done

if ! command -v dpkg-query >/dev/null 2>&1; then
	echo "deps.sh: not a Debian system; make sure these are installed:$wanted" >&2
	exit 0
fi

# One query for all: installed packages print "ii", unknown ones nothing.
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $wanted 2>/dev/null |
	awk '$1 == "ii" { sub(/:.*/, "", $2); print $2 }')
missing=
for package in $wanted; do
	case " $(echo $installed) " in
	*" $package "*) ;;
	*) missing="$missing $package" ;;
	esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
	echo "deps.sh: missing packages:$missing" >&2
	echo "sudo apt-get install -y --no-install-recommends$missing" >&2
	exit 1
fi
echo "deps.sh: installing$missing"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
apt-get update && apt-get install -y --no-install-recommends $missing
