#!/bin/sh
# target/check_faults.sh OUT: shows that target/check.sh catches what it is
# there to catch. It checks, in a scratch directory, osal_kernel.ko (from
# OUT/modules) joined with an object that imports a symbol the kernel does
# not export (__put_task_struct), one it exports to GPL modules only, and
# the C++ run time (operator new and delete, a class with virtual
# functions), and with its version magic changed; each fault must be named.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: check_faults.sh OUT}
out=$(cd "$out" && pwd)
cross=${CROSS_COMPILE:-mips-linux-gnu-}
gpl_only=$(awk '$2 == "gpl" { print $1; exit }' "$here/linux/exports.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out/modules" "$work/out/examples"
cp "$out"/examples/*.ko "$work/out/examples/"
cat >"$work/fault.cpp" <<CODE
extern "C" void __put_task_struct(void *task);
extern "C" int $gpl_only(void);
struct Shape {
    virtual ~Shape() {}
    virtual int sides() { return 3; }
};
extern "C" int fault(void *task)
{
    __put_task_struct(task);
    Shape *shape = new Shape;
    int sides = shape->sides();
    delete shape;
    return sides + $gpl_only();
}
CODE
"${cross}g++" -O0 -G 0 -mno-abicalls -fno-pic -msoft-float -c "$work/fault.cpp" -o "$work/fault.o"
"${cross}ld" -r -o "$work/joined.ko" "$out/modules/osal_kernel.ko" "$work/fault.o"
"${cross}objcopy" -O binary --only-section=.modinfo "$work/joined.ko" "$work/modinfo"
sed 's/vermagic=2\.6\.22/vermagic=2.6.21/' "$work/modinfo" >"$work/modinfo.wrong"
"${cross}objcopy" --update-section .modinfo="$work/modinfo.wrong" "$work/joined.ko" "$work/out/modules/osal_kernel.ko"

if OSAL_LINUX_TREE=${OSAL_LINUX_TREE:-$out/linux} "$here/check.sh" "$work/out" >"$work/report" 2>&1; then
	echo "check_faults: check.sh passed a module with faults" >&2
	exit 1
fi
missing=0
for fault in "imports __put_task_struct, which the kernel exports to no module" \
	"imports $gpl_only, which the kernel exports to GPL modules only" \
	"C++ run time in the module: .*_Znwj" "vermagic '2.6.21"; do
	grep -q "FAIL .*$fault" "$work/report" || { echo "check_faults: check.sh did not report: $fault" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || { cat "$work/report" >&2; exit 1; }
echo "check_faults: check.sh names every fault of a faulty module"
