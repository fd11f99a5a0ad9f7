#!/bin/sh
# check_fixture.sh OBJECT CHECKER...: the checker (a command, its emulator
# first in a cross build) fails on the fixture, naming both throwing paths
# and not the nothrow one.
set -u
object=$1
shift
report=$("$@" "$object" 2>&1)
status=$?
printf '%s\n' "$report"
fail() { echo "check_fixture: $1" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "the checker exited $status, not 1"
# The growth may be reported in grows_a_vector or, not inlined, in the
# vector's own function reached from it.
printf '%s\n' "$report" | grep -q "grows_a_vector" ||
	fail "the push_back behind the table of functions was not found"
printf '%s\n' "$report" | grep -A1 "can throw: (anonymous namespace)::sys_fixture" | grep -q "operator new" ||
	fail "the new in the system-call handler was not found"
if printf '%s\n' "$report" | grep -q "fixture_nothrow"; then
	fail "the nothrow allocation was reported"
fi
exit 0
