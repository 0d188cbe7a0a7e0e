#!/usr/bin/env bash
# The budget a run without temporary files names against the least one that really counts the input:
# runs the counter with -noflush at a budget too small, takes the budget its message names, then finds the
# least budget that succeeds by bisection in steps of 1 MiB (between the one given, which fails, and the
# one named or, when that fails too, the first of its doublings that succeeds). Prints one line: the
# budget given, the one named, whether it worked and its peak, the least that works and named / least.
# Exits 1 when the named budget fails, 2 on a usage error.
#
#   bench/noflush_minimum.sh [-v VARNOK] -m MEM -- COUNTER-ARGUMENTS...
#     -v VARNOK   the counter (default build/varnok)
#     -m MEM      the budget to start from, in MiB (default 62)
#   e.g. bench/noflush_minimum.sh -m 100 -- reads.fq -k 25 -t 16
# The work files go to a temporary directory, removed at the end.
set -uo pipefail

varnok=build/varnok start=62
while [ $# -gt 0 ]; do
    case "$1" in
    -v) varnok=$2; shift 2 ;;
    -m) start=$2; shift 2 ;;
    --) shift; break ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "noflush_minimum.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -x "$varnok" ] || { echo "noflush_minimum.sh: $varnok is not an executable" >&2; exit 2; }
[ $# -gt 0 ] || { echo "noflush_minimum.sh: no counter arguments" >&2; exit 2; }
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# Runs the counter at $1 MiB with the rest of the arguments: its status, its output in $work/out.
runAt() {
    local mem=$1; shift
    "$varnok" "$work/run" "$@" -noflush -mem "${mem}M" >"$work/out" 2>&1
}

runAt "$start" "$@"
named=$(sed -n 's/.*give -mem \([0-9]*\)M.*/\1/p' "$work/out" | head -1)
[ -n "$named" ] || { echo "noflush_minimum.sh: -mem ${start}M names no budget:"; cat "$work/out"; exit 2; } >&2
if runAt "$named" "$@"; then
    namedWorks=yes high=$named
else
    namedWorks=no high=$((named * 2))
    until runAt "$high" "$@"; do high=$((high * 2)); done
fi
peak=$(sed -n 's/.*Peak memory: \([0-9.]* [MG]iB\).*/\1/p' "$work/out" | head -1)
low=$start
while [ $((high - low)) -gt 1 ]; do
    middle=$(((low + high) / 2))
    if runAt "$middle" "$@"; then high=$middle; else low=$middle; fi
done
ratio=$(awk -v n="$named" -v m="$high" 'BEGIN { printf "%.2f", n / m }')
echo "given ${start}M named ${named}M works $namedWorks${peak:+ (peak $peak)} least ${high}M named/least $ratio"
[ "$namedWorks" = yes ]
