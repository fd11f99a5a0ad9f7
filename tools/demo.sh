#!/bin/bash
# demo.sh [--target TARGET_DIR] [BUILD_DIR] [--interactive]: the main job, as
# `make demo` (and with --target, `make demo-target`) runs it.
#
# The hosted kernel boots with a live console and loads osal_kernel.ko and
# the udp_relay example; an ordinary host program (udp-send) sends it a few
# datagrams over loopback and prints the acknowledgements; lsmod and ps show
# the modules and the relay's two tasks; both modules are unloaded and a
# summary line ends the run. With --interactive the kernel stays up after
# that round until Ctrl-C, for datagrams sent by hand. With --target the
# real kernel does all this under target-run (TARGET_DIR/bin/), with the
# modules built for it, and the datagrams reach it through the one UDP port
# that target-run forwards from the host's 127.0.0.1.
#
# Environment: DEMO_PORT (default 5000), DEMO_COUNT (datagrams, default 5).
set -euo pipefail

build=build
target=
interactive=false
while [ $# -gt 0 ]; do
	case $1 in
	--interactive) interactive=true ;;
	--target)
		[ $# -gt 1 ] || { echo "demo: --target needs TARGET_DIR" >&2; exit 2; }
		target=$2
		shift ;;
	-h | --help)
		sed -n '2,16s/^# \{0,1\}//p' "$0"
		exit 0 ;;
	-*) echo "demo: unknown option '$1'" >&2; exit 2 ;;
	*) build=$1 ;;
	esac
	shift
done
port=${DEMO_PORT:-5000}
count=${DEMO_COUNT:-5}
udp_send=$build/bin/udp-send
# The queues' FIFOs go into a root of the demo's own, not into the host's
# /var/tmp; the log of the run is kept there for the summary.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
log=$root/demo.log
if [ -n "$target" ]; then
	runner=(target-run "$target/bin/target-run" --udp-port "$port")
	modules=$target/modules
	examples=$target/examples
	missing_hint="run 'make target' first"
else
	mkdir -p "$root/var/tmp/osal"
	runner=(hostk "$build/bin/hostk" --root "$root")
	modules=$build/modules
	examples=$build/examples
	missing_hint="run 'make build' first"
fi
for file in "${runner[1]}" "$udp_send" "$modules/osal_kernel.ko" "$examples/udp_relay.ko"; do
	[ -e "$file" ] || { echo "demo: $file is missing; $missing_hint" >&2; exit 1; }
done

commands=(
	insmod "$modules/osal_kernel.ko"
	insmod "$examples/udp_relay.ko" "port=$port"
	exec "$udp_send" -n "$count" -t 3000 "$port" "hello relay"
)
if $interactive; then
	if command -v nc >/dev/null; then
		by_hand="echo 'my text' | nc -u -w1 127.0.0.1 $port"
	else
		by_hand="echo 'my text' >/dev/udp/127.0.0.1/$port    (bash; the answer goes unseen)"
	fi
	commands+=(exec echo "
demo: udp_relay listens on UDP port $port. Send datagrams of your own from
demo: another terminal, e.g.
demo:   $udp_send -n 3 $port 'my text'
demo:   $by_hand
demo: Ctrl-C ends the run: the modules are then unloaded.
" pause)
	# Ctrl-C is the kernel's to take (its pause command), not this script's
	# or tee's: both stay on to the end of the run.
	trap '' INT
fi
commands+=(lsmod ps rmmod udp_relay rmmod osal_kernel)

status=0
"${runner[@]:1}" --console "${commands[@]}" 2>&1 | tee -i "$log" || status=$?

sent=$(sed -n 's/^udp-send: \([0-9]*\) sent, \([0-9]*\) answered$/\1/p' "$log" | head -n 1)
answered=$(sed -n 's/^udp-send: \([0-9]*\) sent, \([0-9]*\) answered$/\2/p' "$log" | head -n 1)
received=$(sed -n 's/^udp_relay: \([0-9]*\) datagrams, .*/\1/p' "$log" | tail -n 1)
if [ "$status" -eq 0 ] && grep -q "OSAL module_exit OK" "$log" &&
	! grep -q "^hostk: .* at shutdown: " "$log"; then
	unload="modules unloaded cleanly"
else
	unload="FAILED (${runner[0]} exit status $status)"
	status=1
fi
echo
echo "demo: ${sent:-0} datagrams sent, ${answered:-0} acknowledged," \
	"${received:-0} received by udp_relay in all, $unload"
if [ "${sent:-0}" != "$count" ] || [ "${answered:-0}" != "$count" ]; then
	[ "$status" -ne 0 ] || status=1
fi
exit "$status"
