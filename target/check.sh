#!/bin/sh
# target/check.sh OUT: checks what target/build.sh built in OUT against the
# kernel it was built for (OUT/linux, or OSAL_LINUX_TREE):
#
#   - osal_kernel.ko and every example are ELF32 big-endian MIPS relocatable
#     objects stamped with the kernel's version magic;
#   - osal_kernel.ko's information records are description (ending in "OSAL
#     module"), a licence that is not GPL-compatible, author, an empty
#     depends and vermagic, in that order; the examples depend on osal_kernel;
#   - osal_kernel.ko exports exactly its 43 symbols, none GPL-only;
#   - every symbol they leave undefined is exported by the kernel to every
#     module (or, for the examples, by osal_kernel.ko): none GPL-only, none
#     unexported;
#   - osal_kernel.ko holds nothing of a C++ run time: no reference to its
#     library (__cxa_*, _Unwind_*, operator new and delete, ...), no
#     constructor or unwind tables, no RTTI.
#
# Prints one line per check and exits 1 when any failed.
set -eu
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: check.sh OUT}
out=$(cd "$out" && pwd)
cross=${CROSS_COMPILE:-mips-linux-gnu-}
tree=${OSAL_LINUX_TREE:-$out/linux}
module=$out/modules/osal_kernel.ko

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

pass() { echo "target-test: ok    $*"; }
fail() {
	echo "target-test: FAIL  $*" >&2
	failures=$((failures + 1))
}

for file in "$module" "$tree/vmlinux" "$tree/include/config/kernel.release"; do
	[ -f "$file" ] || { echo "target-test: $file is missing: run make target first" >&2; exit 1; }
done

# The symbols the kernel exports, from its vmlinux: "NAME all" or "NAME gpl".
"$here/linux/exports.sh" "$tree/vmlinux" "${cross}objdump" | grep -v '^#' >"$work/kernel.exports"
awk '$2 == "all" { print $1 }' "$work/kernel.exports" | sort >"$work/kernel.all"
vermagic="$(cat "$tree/include/config/kernel.release") SMP preempt mod_unload MIPS32_R2 32BIT MT_SMTC "

# The module's information records, one a line, without the padding.
records() {
	"${cross}objcopy" -O binary --only-section=.modinfo "$1" "$work/modinfo"
	tr '\0' '\n' <"$work/modinfo" | grep -v '^$' || true
}

# What kind of ELF file it is, as one line.
elf_kind() {
	"${cross}readelf" -h "$1" | awk -F: '
		$1 ~ /Class/ { class = $2 } $1 ~ /Data/ { data = $2 }
		$1 ~ /^ *Type/ { type = $2 } $1 ~ /Machine/ { machine = $2 }
		END { gsub(/^ +/, "", class); gsub(/^ +/, "", data); gsub(/^ +/, "", type); gsub(/^ +/, "", machine)
		      print class ", " data ", " type ", " machine }'
}
want_kind="ELF32, 2's complement, big endian, REL (Relocatable file), MIPS R3000"

check_object() {
	file=$1
	name=$(basename "$file")
	kind=$(elf_kind "$file")
	if [ "$kind" = "$want_kind" ]; then pass "$name: $kind"; else fail "$name: $kind, want $want_kind"; fi
	stamp=$(records "$file" | sed -n 's/^vermagic=//p')
	if [ "$stamp" = "$vermagic" ]; then pass "$name: vermagic '$stamp'"; else fail "$name: vermagic '$stamp', want '$vermagic'"; fi
}

# Undefined symbols of $1 that are not in the sorted list $2.
unexported_imports() {
	"${cross}nm" -u "$1" | awk '{ print $2 }' | sort | comm -23 - "$2"
}

# osal_kernel.ko
check_object "$module"

records "$module" | cut -d= -f1 | tr '\n' ' ' >"$work/keys"
if [ "$(cat "$work/keys")" = "description license author depends vermagic " ]; then
	pass "osal_kernel.ko: records description, license, author, depends, vermagic"
else
	fail "osal_kernel.ko: records $(cat "$work/keys"), want description license author depends vermagic"
fi
records "$module" >"$work/records"
if grep -q '^description=..*OSAL module$' "$work/records" && grep -q '^author=.' "$work/records" &&
	grep -qx 'depends=' "$work/records"; then
	pass "osal_kernel.ko: a notice and 'OSAL module' for description, an author, no depends"
else
	fail "osal_kernel.ko: want a description ending in 'OSAL module', an author and an empty depends:" \
		"$(grep -E '^(description|author|depends)=' "$work/records" | tr '\n' ' ')"
fi
license=$(sed -n 's/^license=//p' "$work/records")
# The kernel's list of GPL-compatible licences (license_is_gpl_compatible).
case $license in
"" | "GPL" | "GPL v2" | "GPL and additional rights" | "Dual BSD/GPL" | "Dual MIT/GPL" | "Dual MPL/GPL")
	fail "osal_kernel.ko: licence '$license' is empty or GPL-compatible" ;;
*) pass "osal_kernel.ko: licence '$license', not GPL-compatible" ;;
esac

cat >"$work/exports.want" <<'EOF'
OSAL_archCountCyclesToKHz
OSAL_archCountCyclesToUsec
OSAL_archCountDelta
OSAL_archCountGet
OSAL_archCountInit
OSAL_archIntContext
OSAL_archIrqLock
OSAL_archIrqUnlock
OSAL_logMsg
OSAL_memAlloc
OSAL_memCalloc
OSAL_memCmp
OSAL_memCpy
OSAL_memFree
OSAL_memSet
OSAL_msgQCreate
OSAL_msgQDelete
OSAL_msgQRecv
OSAL_msgQSend
OSAL_netBindSocket
OSAL_netCloseSocket
OSAL_netHtonl
OSAL_netHtons
OSAL_netNtohl
OSAL_netNtohs
OSAL_netSetSocketOptions
OSAL_netSocket
OSAL_netSocketReceiveFrom
OSAL_netSocketSendTo
OSAL_randomGetOctets
OSAL_selectGetTime
OSAL_semAcquire
OSAL_semBinaryCreate
OSAL_semCountCreate
OSAL_semDelete
OSAL_semGive
OSAL_semMutexCreate
OSAL_snprintf
OSAL_taskCreate
OSAL_taskDelay
OSAL_taskDelete
OSAL_taskSetUserNice
Vorlix_Release_OSAL_KERNEL
EOF
sort -o "$work/exports.want" "$work/exports.want"
# Each export is an entry __ksymtab_NAME of the section of its kind.
"${cross}objdump" -t "$module" | awk '$NF ~ /^__ksymtab_/ && $NF != $(NF-2) && $(NF-2) ~ /^__ksymtab/ {
	name = $NF; sub(/^__ksymtab_/, "", name); print name, $(NF-2) }' | sort >"$work/module.exports"
awk '$2 == "__ksymtab" { print $1 }' "$work/module.exports" >"$work/exports.have"
if cmp -s "$work/exports.have" "$work/exports.want"; then
	pass "osal_kernel.ko: exports the $(wc -l <"$work/exports.want") symbols, with the plain mark"
else
	fail "osal_kernel.ko: exports differ from the 43: $(diff "$work/exports.want" "$work/exports.have" | grep '^[<>]' | tr '\n' ' ')"
fi
entries=$("${cross}objdump" -h "$module" | awk '$2 == "__ksymtab" { print $3 }')
[ $((0x${entries:-0} / 8)) -eq "$(wc -l <"$work/exports.have")" ] ||
	fail "osal_kernel.ko: __ksymtab holds $((0x${entries:-0} / 8)) entries, $(wc -l <"$work/exports.have") of them named"
other=$(awk '$2 != "__ksymtab" { print $1 " (" $2 ")" }' "$work/module.exports")
[ -z "$other" ] || fail "osal_kernel.ko: exports with another mark: $(echo $other)"

bad=$(unexported_imports "$module" "$work/kernel.all")
if [ -z "$bad" ]; then
	pass "osal_kernel.ko: its $("${cross}nm" -u "$module" | wc -l) imports are all exported to every module"
else
	for symbol in $bad; do
		case $(awk -v s="$symbol" '$1 == s { print $2 }' "$work/kernel.exports") in
		gpl) to="to GPL modules only" ;;
		*) to="to no module" ;;
		esac
		fail "osal_kernel.ko: imports $symbol, which the kernel exports $to"
	done
fi

runtime=$("${cross}nm" "$module" | awk '{ print $NF }' |
	grep -E '^(_Znw|_Zna|_Zdl|_Zda|_ZTV|_ZTI|_ZTS|__cxa_|__gxx_|_Unwind_|__dso_handle|__stack_chk_|__cxx_)' || true)
sections=$("${cross}readelf" -SW "$module" | sed -n 's/^ *\[ *[0-9]*\] *\([^ ]*\).*/\1/p' |
	grep -E '^\.(ctors|dtors|init_array|fini_array|preinit_array|eh_frame|eh_frame_hdr|gcc_except_table)' || true)
if [ -z "$runtime$sections" ]; then
	pass "osal_kernel.ko: no C++ run time (library references, constructors, unwind tables, RTTI)"
else
	fail "osal_kernel.ko: C++ run time in the module: $(echo $runtime $sections)"
fi

# The examples, which may use osal_kernel.ko's exports too.
sort "$work/kernel.all" "$work/exports.want" >"$work/examples.may"
examples=0
for example in "$out"/examples/*.ko; do
	[ -f "$example" ] || continue
	examples=$((examples + 1))
	name=$(basename "$example")
	check_object "$example"
	depends=$(records "$example" | sed -n 's/^depends=//p')
	if [ "$depends" = osal_kernel ]; then pass "$name: depends on osal_kernel"; else fail "$name: depends '$depends', want osal_kernel"; fi
	bad=$(unexported_imports "$example" "$work/examples.may")
	if [ -z "$bad" ]; then pass "$name: every import is exported to it"; else fail "$name: imports $(echo $bad), which nothing exports to it"; fi
done
[ "$examples" -gt 0 ] || fail "no example modules in $out/examples"

if [ "$failures" -gt 0 ]; then
	echo "target-test: $failures checks failed" >&2
	exit 1
fi
echo "target-test: all checks passed"
