#!/bin/bash
# pause_test.sh HOSTK: hostk's pause command waits for SIGINT and then goes on
# with the commands after it, so that a run left open still ends cleanly.
set -euo pipefail
hostk=$1
coproc run { exec "$hostk" pause lsmod 2>&1; }
read -r -t 30 line <&"${run[0]}"
[ "$line" = "hostk: paused; Ctrl-C (SIGINT) or SIGTERM goes on" ] || { echo "unexpected: $line"; exit 1; }
kill -INT "$run_PID"
read -r -t 30 line <&"${run[0]}"
[ "$line" = "Module                  Size  Used by" ] || { echo "no lsmod after pause: $line"; exit 1; }
wait "$run_PID"
echo "pause: went on after SIGINT"
