#!/bin/sh
# target/linux/exports.sh VMLINUX [OBJDUMP]: the symbols that the kernel
# exports to modules, one a line: "NAME all" for EXPORT_SYMBOL (every module)
# and "NAME gpl" for EXPORT_SYMBOL_GPL (GPL-compatible modules only).
#
# Each export is an entry of __ksymtab or __ksymtab_gpl, named __ksymtab_NAME,
# whose name string lies in __ksymtab_strings; the entry's section says which
# kind it is. The count is checked against the sections' sizes (8 bytes an
# entry), so that no entry without a symbol goes unlisted.
set -eu
vmlinux=${1:?usage: exports.sh VMLINUX [OBJDUMP]}
objdump=${2:-mips-linux-gnu-objdump}

list=$("$objdump" -t "$vmlinux" | awk '
	$NF ~ /^__ksymtab_/ && $NF != $(NF-2) && ($(NF-2) == "__ksymtab" || $(NF-2) == "__ksymtab_gpl") {
		name = $NF; sub(/^__ksymtab_/, "", name)
		print name, ($(NF-2) == "__ksymtab" ? "all" : "gpl")
	}' | LC_ALL=C sort)
for kind in all gpl; do
	section=__ksymtab; [ "$kind" = gpl ] && section=__ksymtab_gpl
	size=$("$objdump" -h "$vmlinux" | awk -v s="$section" '$2 == s { print $3 }')
	want=$(( 0x$size / 8 ))
	have=$(printf '%s\n' "$list" | awk -v k="$kind" '$2 == k' | wc -l)
	if [ "$have" -ne "$want" ]; then
		echo "exports.sh: $section has $want entries, $have named" >&2
		exit 1
	fi
done
echo "# Symbols that Linux 2.6.22.19 (target/linux/config) exports to modules:"
echo "# 'all' for every module, 'gpl' for GPL-compatible modules only."
echo "# Derived from the built vmlinux; regenerate with 'make target-exports'."
printf '%s\n' "$list"
