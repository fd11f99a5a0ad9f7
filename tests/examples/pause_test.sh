#!/bin/bash
# pause_test.sh HOSTK: hostk's pause command waits for SIGINT and then goes on
# with the commands after it, so that a run left open still ends cleanly.
set -euo pipefail
hostk=$1
coproc run { exec "$hostk" pause lsmod 2>&1; }
# bash forgets a coprocess's pid and descriptors once it ends: keep them.
pid=$run_PID
exec {output}<&"${run[0]}"
read -r -t 30 line <&"$output"
[ "$line" = "hostk: paused; Ctrl-C (SIGINT) or SIGTERM goes on" ] || { echo "unexpected: $line"; exit 1; }
kill -INT "$pid"
read -r -t 30 line <&"$output"
[ "$line" = "Module                  Size  Used by" ] || { echo "no lsmod after pause: $line"; exit 1; }
wait "$pid"
echo "pause: went on after SIGINT"
