#!/bin/bash
# tests/target/run.sh BUILD TARGET: the target stage's checks, on the real
# kernel that target/build.sh built into TARGET (build-target/), beside the
# hosted kernel of the host build BUILD (build/).
#
#   1. The same client modules on both kernels: every example, every loader
#      test module that can run in the guest and the probe (modules/probe.c)
#      run once under hostk and once under target-run (all in one boot), and
#      the kernel log lines, the module tools' messages and lsmod's and ps's
#      listings of each are compared after the masks below. The examples'
#      own results are checked on the real kernel as well.
#   2. target-run itself: a clean run, a refused client, --root, an oops, a
#      guest killed at its timeout, make demo-target's script, refused
#      hostk-only options.
#
# Each difference between the kernels is either a fault of hostk or one of
# the deliberate differences listed at the masks, each with its reason.
# Environment: CROSS_COMPILE (default mips-linux-gnu-).
set -uo pipefail

build=${1:?usage: run.sh BUILD TARGET}
target=${2:?usage: run.sh BUILD TARGET}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

hostk=$build/bin/hostk
target_run=$target/bin/target-run
modcc=$target/bin/target-modcc
udp_send=$build/bin/udp-send
work=$target/tests
if [ ! -e "$target/linux/vmlinux" ]; then
	echo "target tests: no kernel of ours to boot in $target/linux/ (built against a tree of one's own?): skipped"
	exit 0
fi
for file in "$hostk" "$udp_send" "$target_run" "$modcc" "$target/modules/osal_kernel.ko"; do
	[ -e "$file" ] || { echo "target tests: $file is missing (make build target)" >&2; exit 1; }
done
rm -rf "$work/runs"
mkdir -p "$work/loader" "$work/runs"

failures=0
fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}
pass() {
	echo "ok: $*"
}

# --- the client modules, built for the target with target-modcc ------------

loader_modules=(client release_check init_fails keeps_block dup_export uses_syscall3
	uses_sock_valid uses_arch_release gnu89_client gpl_only params no_exit unknown_symbol
	bad_vermagic)
# Not built for the target:
# - keeps_task opens its file through hostk's own gate (asm/hostk_syscall.h),
#   and on the real kernel its task would run on in the freed module;
# - cxx_client is C++, and the kernel's headers do not compile as C++
#   (target-modcc builds C).
examples=(hello producer_consumer queue_pair udp_relay)

# Modules that import what nothing exports, so that the kernel refuses them,
# are built with an export list that claims it: MODULE OWNER SYMBOL..., the
# owner osal_kernel or the kernel (vmlinux). modpost would otherwise refuse
# to build them at all.
claimed_imports=(
	"uses_syscall3 osal_kernel OSAL_syscall3"
	"uses_sock_valid osal_kernel OSAL_netIsSocketIdValid"
	"uses_arch_release osal_kernel Vorlix_Release_OSAL_ARCH"
	"unknown_symbol vmlinux hostk_no_such_function hostk_no_such_variable"
)
osal_symvers=$target/modules/Module.symvers
osal_owner=$(awk '$2 == "OSAL_memAlloc" { print $3 }' "$osal_symvers" 2>/dev/null)

# build_module SOURCE: the client module of SOURCE for the target, in
# $work/loader.
build_module() {
	local source=$1 name entry module owner symbol
	name=$(basename "$source" .c)
	local -a options=(--build-dir "$work/loader/.kbuild/$name") symbols
	for entry in "${claimed_imports[@]}"; do
		read -r module owner symbols <<<"$entry"
		[ "$module" = "$name" ] || continue
		read -r -a symbols <<<"${entry#* * }"
		[ "$owner" = osal_kernel ] && owner=$osal_owner
		for symbol in "${symbols[@]}"; do
			printf '0x00000000\t%s\t%s\tEXPORT_SYMBOL\n' "$symbol" "$owner"
		done >"$work/loader/$name.claimed.symvers"
		options+=(--symvers "$osal_symvers" --symvers "$work/loader/$name.claimed.symvers")
	done
	"$modcc" "${options[@]}" -o "$work/loader/$name.ko" "$source" \
		>"$work/loader/$name.log" 2>&1 || { cat "$work/loader/$name.log"; return 1; }
	if [ "$name" = bad_vermagic ]; then
		# Stamped for another kernel, as hostk's copy is.
		"${CROSS_COMPILE:-mips-linux-gnu-}objcopy" -O binary --only-section=.modinfo \
			"$work/loader/$name.ko" "$work/loader/$name.modinfo"
		perl -0777 -pi -e 's/vermagic=[^\0]*/vermagic=2.6.22.15 SMP mod_unload /' \
			"$work/loader/$name.modinfo"
		"${CROSS_COMPILE:-mips-linux-gnu-}objcopy" \
			--update-section ".modinfo=$work/loader/$name.modinfo" "$work/loader/$name.ko"
	fi
}
pids=()
for name in "${loader_modules[@]}"; do
	build_module "$repo/tests/loader/modules/$name.c" &
	pids+=($!)
done
# The probe, which calls every service with fixed inputs and logs the
# results, and a module whose init oopses.
for source in "$here/modules/probe.c" "$here/modules/oops.c"; do
	build_module "$source" &
	pids+=($!)
done
for pid in "${pids[@]}"; do
	wait "$pid" || { echo "target tests: building the loader modules failed"; exit 1; }
done
for name in "${examples[@]}"; do
	[ -e "$target/examples/$name.ko" ] ||
		{ echo "target tests: $target/examples/$name.ko is missing (make target)"; exit 1; }
done

# --- the cases: one command line, in both kernels ---------------------------
#
# NAME|COMMANDS|STREAMS. In COMMANDS, {osal}, {loader:NAME}, {example:NAME}
# and {probe} stand for each kernel's module file, {port} for the UDP port
# (the guest's forwarded one), {port2} for a second, {udp-send} for the host
# program. STREAMS (optional): extended regular expressions, separated by
# ';', of the lines of tasks that run side by side: the order of lines within
# each stream, and of all other lines, is compared, not their interleaving
# (the guest has one processor, hostk runs tasks on all of the host's, at
# their priorities only with --rt).
port=$((40000 + $$ % 20000))
cases=(
	"osal_kernel|insmod {osal} lsmod rmmod osal_kernel lsmod"
	"hello|insmod {osal} insmod {example:hello} lsmod rmmod hello rmmod osal_kernel"
	"client|insmod {osal} insmod {loader:client} rmmod osal_kernel lsmod rmmod client rmmod osal_kernel"
	"release_check|insmod {osal} insmod {loader:release_check} rmmod release_check rmmod osal_kernel"
	"gnu89_client|insmod {osal} insmod {loader:gnu89_client} rmmod gnu89_client rmmod osal_kernel"
	"init_fails|insmod {osal} insmod {loader:init_fails} lsmod rmmod osal_kernel"
	"keeps_block|insmod {osal} insmod {loader:keeps_block} rmmod keeps_block rmmod osal_kernel"
	"dup_export|insmod {osal} insmod {loader:dup_export} rmmod osal_kernel"
	"uses_syscall3|insmod {osal} insmod {loader:uses_syscall3} rmmod osal_kernel"
	"uses_sock_valid|insmod {osal} insmod {loader:uses_sock_valid} rmmod osal_kernel"
	"uses_arch_release|insmod {osal} insmod {loader:uses_arch_release} rmmod osal_kernel"
	"unknown_symbol|insmod {loader:unknown_symbol}"
	"bad_vermagic|insmod {loader:bad_vermagic}"
	"gpl_only|insmod {loader:gpl_only} rmmod gpl_only rmmod gpl_only"
	"params|insmod {loader:params} count=3 label=three rmmod params insmod {loader:params} rmmod params insmod {loader:params} count=x"
	"producer_consumer|insmod {osal} insmod {example:producer_consumer} items=3 sleep 2000 rmmod producer_consumer rmmod osal_kernel|: produced ;: consum"
	"queue_pair|insmod {osal} insmod {example:queue_pair} messages=3 sleep 2000 rmmod queue_pair rmmod osal_kernel|: sending ;: receive"
	"udp_relay|insmod {osal} insmod {example:udp_relay} port={port} ps exec {udp-send} -n 3 -t 5000 {port} relayed rmmod udp_relay rmmod osal_kernel|udp_relay: #;udp_relay: ack"
	"probe|insmod {osal} insmod {probe} port={port2} ps rmmod probe rmmod osal_kernel"
	# Last: it can never be unloaded.
	"no_exit|insmod {loader:no_exit} rmmod no_exit lsmod"
)

# resolve KERNEL WORD: the word with its placeholder replaced for KERNEL
# (hostk or target).
resolve() {
	local kernel=$1 word=$2
	local osal loader examples_dir probe
	if [ "$kernel" = hostk ]; then
		osal=$build/modules/osal_kernel.ko loader=$build/tests/loader/modules
		examples_dir=$build/examples probe=$build/tests/target/modules/probe.ko
	else
		osal=$target/modules/osal_kernel.ko loader=$work/loader examples_dir=$target/examples
		probe=$work/loader/probe.ko
	fi
	case $word in
	*"{osal}"*) word=${word//\{osal\}/$osal} ;;
	*"{loader:"*) word=${word//\{loader:/$loader/} word=${word/\}/.ko} ;;
	*"{example:"*) word=${word//\{example:/$examples_dir/} word=${word/\}/.ko} ;;
	esac
	word=${word//\{probe\}/$probe}
	word=${word//\{port\}/$port}
	word=${word//\{port2\}/$((port + 2))}
	word=${word//\{udp-send\}/$udp_send}
	printf '%s' "$word"
}

# The guest's root for the hostk runs: the queues' directory, as the guest's
# own root has it.
hostk_root=$work/runs/hostk.root
mkdir -p "$hostk_root/var/tmp/osal"
marker=$work/runs/mark
printf '#!/bin/sh\necho "@@case $1"\necho "@@case $1" >&2\n' >"$marker"
chmod +x "$marker"

case_field() { # case_field CASE N
	local IFS='|'
	local -a fields
	read -r -a fields <<<"$1"
	printf '%s' "${fields[$2]:-}"
}

# hostk: one run for each case.
for entry in "${cases[@]}"; do
	name=$(case_field "$entry" 0)
	words=()
	for word in $(case_field "$entry" 1); do words+=("$(resolve hostk "$word")"); done
	"$hostk" --root "$hostk_root" "${words[@]}" dmesg -r >"$work/runs/$name.hostk.out" \
		2>"$work/runs/$name.hostk.err"
done

# The real kernel: one boot for all cases, each after its marker.
words=(exec "$marker" boot ps dmesg -r)
for entry in "${cases[@]}"; do
	words+=(exec "$marker" "$(case_field "$entry" 0)")
	for word in $(case_field "$entry" 1); do words+=("$(resolve target "$word")"); done
	words+=(dmesg -r)
done
started=$(date +%s)
"$target_run" --udp-port "$port" --timeout 300 "${words[@]}" >"$work/runs/target.out" \
	2>"$work/runs/target.err"
status=$?
echo "target tests: the cases' boot took $(($(date +%s) - started)) s (exit status $status)"
if ! grep -q '^@@case no_exit$' "$work/runs/target.out"; then
	fail "the cases' boot did not get through its cases:"
	cat "$work/runs/target.err"
fi

# segment FILE NAME: the lines of FILE after the marker of case NAME, up to
# the next marker.
segment() {
	awk -v name="$2" '/^@@case / { on = ($2 == name); next } on' "$1"
}

# --- the masks -------------------------------------------------------------
#
# What legitimately differs between the kernels, each with its reason:
common_masks=(
	# Module files lie in each kernel's build directory: their base names.
	-e "s#'[^' ]*/([^/' ]+\.ko)'#'\1'#g"
	# The runner names itself in its own messages.
	-e 's#^(hostk|target-run): #RUNNER: #'
	# Addresses.
	-e 's#0x[0-9a-f]{8,16}#0xADDRESS#g'
	# ps: pids are each kernel's own, and a task's state is a moment's.
	-e 's#^ *[0-9]+ [A-Z] (NORMAL|FIFO|RR|BATCH) #PID S \1 #'
	# lsmod's sizes: hostk counts the module file, the kernel its code.
	-e 's#^([A-Za-z0-9_]+) +[0-9]+  ([0-9]+)#\1 SIZE \2#'
	# The kernel's sublevel: the module is stamped 2.6.22.15, the target
	# kernel built here is 2.6.22.19.
	-e 's#2\.6\.22\.[0-9]+ #2.6.22.N #g'
)
hostk_masks=(
	# hostk counts what a module left behind when it shuts down; the real
	# kernel is never shut down with modules in it.
	-e '/^hostk: .* at shutdown: /d'
)
target_masks=(
	# The real kernel's IPv6 is the module ipv6.ko, loaded before the first
	# command; hostk's is built in.
	-e '/^ipv6 SIZE /d'
	# The network card reports its link when it comes up, at some time
	# after the boot.
	-e '/^<[0-9]>eth0: link (up|down)/d'
	# The guest's peer on its network is 10.0.2.2, hostk's is the host's own
	# loopback; the sender's port is the host's choice in either.
	-e 's#from 10\.0\.2\.2:[0-9]+#from PEER#'
)
hostk_only_masks=(-e 's#from 127\.0\.0\.1:[0-9]+#from PEER#')
# Known faults of hostk, each masked here with its reason: none at present.
known_faults=()
# The real kernel's own threads, and the guest's init, have no counterpart in
# hostk: ps lines of the tasks that the boot's ps listed go (but the ps
# process's own).
boot_tasks=$(segment "$work/runs/target.out" boot |
	sed -nE 's/^ *[0-9]+ [A-Z] [A-Z]+ +-?[0-9]+ +-?[0-9]+ (.*)$/\1/p' | sort -u)
while read -r task; do
	[ "$task" = ps ] && continue
	pattern=$(printf '%s' "$task" | sed 's/[].[*^$\\#]/\\&/g')
	target_masks+=(-e "\\#^PID S [A-Z]+ +-?[0-9]+ +-?[0-9]+ $pattern\$#d")
done <<<"$boot_tasks"

# The kernel says that a licence taints it only at the first such module of
# a boot. Each hostk run is a boot of its own; in the target's one boot the
# first case (osal_kernel alone) had that line.
drop_first_taint=(-e "0,/^<[0-9]>[A-Za-z0-9_]+: module license '.*' taints kernel\.\$/{//d}")

# others STREAMS FILE: the lines of FILE in none of the streams.
others() {
	if [ -z "$1" ]; then cat "$2"; else grep -Ev -- "${1//;/|}" "$2"; fi
}

# compare NAME WHAT HOSTK_FILE TARGET_FILE STREAMS: 0 when equal, else a diff.
compare() {
	local name=$1 what=$2 hostk_file=$3 target_file=$4 streams=$5
	local -a patterns=()
	local pattern same=0
	local diff_file=$work/runs/$name.$what.diff
	IFS=';' read -r -a patterns <<<"$streams"
	for pattern in "${patterns[@]}"; do
		if ! diff -u --label "hostk: $pattern" --label "target: $pattern" \
			<(grep -E -- "$pattern" "$hostk_file") <(grep -E -- "$pattern" "$target_file") \
			>"$diff_file"; then
			same=1
			cat "$diff_file"
		fi
	done
	if ! diff -u --label "hostk $what" --label "target $what" <(others "$streams" "$hostk_file") \
		<(others "$streams" "$target_file") >"$diff_file"; then
		same=1
		cat "$diff_file"
	fi
	return $same
}

previous_log=$work/runs/boot.log
segment "$work/runs/target.out" boot | grep -E '^<[0-9]>' >"$previous_log"
first=true
for entry in "${cases[@]}"; do
	name=$(case_field "$entry" 0)
	streams=$(case_field "$entry" 2)
	runs=$work/runs/$name
	# The case's own log lines on the target: what its dmesg shows beyond
	# the one before.
	segment "$work/runs/target.out" "$name" >"$runs.target.all"
	grep -E '^<[0-9]>' "$runs.target.all" >"$runs.target.log.raw"
	if ! cmp -s <(head -n "$(wc -l <"$previous_log")" "$runs.target.log.raw") "$previous_log"; then
		fail "$name: the target's kernel log lost its start (the log buffer is too small)"
		continue
	fi
	tail -n +$(($(wc -l <"$previous_log") + 1)) "$runs.target.log.raw" >"$runs.target.log"
	cp "$runs.target.log.raw" "$work/runs/$name.log.seen"
	previous_log=$work/runs/$name.log.seen

	taint=()
	$first || taint=("${drop_first_taint[@]}")
	first=false
	sed -E "${common_masks[@]}" "${hostk_masks[@]}" "${hostk_only_masks[@]}" "${taint[@]}" \
		"${known_faults[@]}" "$runs.hostk.out" | grep -E '^<[0-9]>' >"$runs.hostk.log.masked"
	sed -E "${common_masks[@]}" "${target_masks[@]}" "${known_faults[@]}" "$runs.target.log" \
		>"$runs.target.log.masked"
	sed -E "${common_masks[@]}" "${hostk_masks[@]}" "${hostk_only_masks[@]}" "$runs.hostk.out" |
		grep -Ev '^<[0-9]>' >"$runs.hostk.out.masked"
	sed -E "${common_masks[@]}" "${target_masks[@]}" "$runs.target.all" |
		grep -Ev '^<[0-9]>' >"$runs.target.out.masked"
	sed -E "${common_masks[@]}" "${hostk_masks[@]}" "$runs.hostk.err" >"$runs.hostk.err.masked"
	segment "$work/runs/target.err" "$name" | sed -E "${common_masks[@]}" "${target_masks[@]}" \
		>"$runs.target.err.masked"

	same=true
	compare "$name" log "$runs.hostk.log.masked" "$runs.target.log.masked" "$streams" || same=false
	compare "$name" out "$runs.hostk.out.masked" "$runs.target.out.masked" "$streams" || same=false
	compare "$name" err "$runs.hostk.err.masked" "$runs.target.err.masked" "" || same=false
	if $same; then pass "$name: the same on both kernels"; else fail "$name: the kernels differ"; fi
done

# --- the examples' own results on the real kernel --------------------------

# expect NAME REGEX: the case's target output (log and messages) matches.
expect() {
	if grep -Pzq -- "$2" "$work/runs/$1.target.all"; then
		pass "$1 on the real kernel"
	else
		fail "$1 on the real kernel: no match for: $2"
		cat "$work/runs/$1.target.all"
	fi
}
expect producer_consumer "consumed 9 \(3 items, sum 14\)\n(.*\n)*<4>producer_consumer: consumer done after 3 items\n<4>producer_consumer: both tasks ended\n"
expect queue_pair "received #3 'message 3 of 3'\n(.*\n)*<4>queue_pair: receiver done after 3 messages\n<4>queue_pair: both tasks ended\n"
expect udp_relay "udp-send: 3 sent, 3 answered\n"
expect probe "<4>probe: kernel formatter 24 '0\\|0x0\\|00\\|00000005\\|<NULL>'\n"
expect hello "<4>osal_module:34 OSAL module_init OK\n<4>\n<4>hello: the first 8 squares add up to 140\n<4>hello: goodbye\n<4>osal_module: 51 OSAL module_exit OK\n<4>\n"

# --- target-run itself -------------------------------------------------------

osal=$target/modules/osal_kernel.ko
# run_target NAME ARGS...: output in runs/NAME.out and .err, the status in $status.
run_target() {
	local name=$1
	shift
	"$target_run" "$@" >"$work/runs/$name.out" 2>"$work/runs/$name.err"
	status=$?
}
check() { # check NAME WHAT CONDITION...
	local name=$1 what=$2
	shift 2
	if "$@"; then pass "target-run: $name: $what"; else
		fail "target-run: $name: $what"
		cat "$work/runs/$name.out" "$work/runs/$name.err" 2>/dev/null
	fi
}

run_target clean modinfo "$osal" insmod "$osal" insmod "$work/loader/client.ko" exec true \
	rmmod client rmmod osal_kernel dmesg
check clean "exits 0" test "$status" -eq 0
check clean "modinfo reads the file on the host" grep -Pzq \
	"^filename:       \Q$osal\E\ndescription:    .*OSAL module\nlicense:        " "$work/runs/clean.out"
check clean "the module's and the client's lines" grep -Pzq \
	"osal_module:34 OSAL module_init OK\n\nclient: init in insmod\nclient: exit in rmmod\nosal_module: 51 OSAL module_exit OK\n\n\$" \
	"$work/runs/clean.out"

# With --root, the guest's files are those of the directory: here no
# /var/tmp/osal/ for udp_relay's queue.
mkdir -p "$work/runs/empty.root"
run_target refused --root "$work/runs/empty.root" insmod "$osal" \
	insmod "$work/loader/uses_syscall3.ko" insmod "$target/examples/udp_relay.ko" dmesg
check refused "exits 1" test "$status" -eq 1
check refused "insmod's message" grep -qx \
	"insmod: error inserting '$work/loader/uses_syscall3.ko': -1 Unknown symbol in module" \
	"$work/runs/refused.err"
check refused "the kernel's line" grep -qx "uses_syscall3: Unknown symbol OSAL_syscall3" \
	"$work/runs/refused.out"
check refused "--root's files only" grep -qx \
	"udp_relay: cannot create the queue (does /var/tmp/osal/ exist?)" "$work/runs/refused.out"

# An oops ends the command's process, and the kernel goes on.
run_target oops insmod "$work/loader/oops.ko" lsmod
check oops "exits 3" test "$status" -eq 3
check oops "insmod's process ended" grep -qx \
	"target init: insmod ended by signal 11 (the kernel log says why)" "$work/runs/oops.err"
check oops "the next command ran" grep -qE "^oops +[0-9]+  1 \[permanent\]$" "$work/runs/oops.out"
check oops "the kernel's report is shown" grep -qE "^Oops\[#1\]:$" "$work/runs/oops.err"

started=$(date +%s)
run_target timeout --timeout 10 insmod "$osal" sleep 600000 dmesg
took=$(($(date +%s) - started))
check timeout "exits 1" test "$status" -eq 1
check timeout "says it killed the guest" grep -qE \
	"^target-run: the guest did not finish within 10 s \(--timeout\); killed it(, still booting)?$" \
	"$work/runs/timeout.err"
check timeout "shows the guest's console" grep -q "^target-run: the guest's console:$" \
	"$work/runs/timeout.err"
check timeout "ends soon after the timeout (took $took s)" test "$took" -lt 60

# make demo-target's script: five datagrams through the forwarded port.
DEMO_PORT=$((port + 3)) "$repo/tools/demo.sh" --target "$target" "$build" >"$work/runs/demo.out" 2>&1
status=$?
check demo "exits 0" test "$status" -eq 0
check demo "five acknowledgements" grep -qx \
	"demo: 5 datagrams sent, 5 acknowledged, 5 received by udp_relay in all, modules unloaded cleanly" \
	"$work/runs/demo.out"

for option in "--jiffies 5" "--strace -" "--fail-syscall open:ENOENT" "--fail-kmalloc 1" "--rt" \
	"--strict" "--hung-timeout 5"; do
	# shellcheck disable=SC2086
	run_target refused_option $option lsmod
	check refused_option "$option is refused" grep -q \
		"^target-run: option '${option%% *}' is hostk's only: " "$work/runs/refused_option.err"
	check refused_option "$option: exit status 2" test "$status" -eq 2
done

echo
if [ "$failures" -gt 0 ]; then
	echo "target tests: $failures failed (files in $work/runs)"
	exit 1
fi
echo "target tests: all passed"
