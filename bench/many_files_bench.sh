#!/usr/bin/env bash
# The fixed cost of a read file: varnok and jellyfish on N files of one read each and on the same reads in
# one file, in the same run. Builds nothing: give it a built varnok binary (default build/varnok).
#
#   bench/many_files_bench.sh [options] [VARNOK]
#     -n N        number of one-read files (default 3000)
#     -l LEN      read length (default 150)
#     -k K        k-mer length (default 25)
#     -T "LIST"   thread counts (default "1 8")
#     -S "LIST"   -size values given to varnok, 0 for none (default "0 50000000")
#     -w DIR      parent of the run's own fresh work directory (default $TMPDIR or /tmp)
#     -K          keep the generated data
#
# Prints one row per run: wall seconds and peak resident memory (/usr/bin/time -v) for the N files and for
# the one file, the cost per file beyond its reads ((wall N files - wall one file) / N, in ms) and the
# ratio of varnok's wall time on the N files to jellyfish's at the same thread count.
set -uo pipefail

noFiles=3000 readLength=150 k=25 threadList="1 8" sizeList="0 50000000" workParent=${TMPDIR:-/tmp} keep=0
varnok=build/varnok
while [ $# -gt 0 ]; do
    case "$1" in
    -n) noFiles=$2; shift 2 ;;
    -l) readLength=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -S) sizeList=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -K) keep=1; shift ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "many_files_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done
for tool in python3 jellyfish /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "many_files_bench.sh: $tool not found" >&2; exit 2; }
done
[ -x "$varnok" ] || { echo "many_files_bench.sh: $varnok is not an executable" >&2; exit 2; }
varnok=$(cd "$(dirname "$varnok")" && pwd)/$(basename "$varnok")

mkdir -p "$workParent"
work=$(mktemp -d "$workParent/varnok-many-files.XXXXXX") || exit 2
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/out"

# Reads drawn from one random genome of 20 times the reads' bases, so that k-mers repeat across files.
python3 - "$work" "$noFiles" "$readLength" <<'EOF'
import random, sys
work, n, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
genome = ''.join(rng.choice('ACGT') for _ in range(max(20 * length, 20000)))
with open(f"{work}/one.fq", "w") as one:
    for i in range(n):
        p = rng.randrange(0, len(genome) - length)
        record = f"@r{i}\n{genome[p:p + length]}\n+\n{'I' * length}\n"
        one.write(record)
        with open(f"{work}/files/r{i:05d}.fq", "w") as f:
            f.write(record)
EOF

# Runs a command under /usr/bin/time -v; sets wall (s) and rss (MiB).
timed() {
    /usr/bin/time -v -o "$work/time" "$@" >"$work/log" 2>&1 || { echo "failed: $*" >&2; tail -3 "$work/log" >&2; }
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time")
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time")
}
perFile() { python3 -c "print(f'{($1 - $2) * 1000 / $noFiles:.3f}')"; }

printf '%-9s %-3s %-10s %10s %9s %10s %9s %12s %10s\n' program t size "wall_N_s" "rss_MiB" "wall_1_s" "rss_MiB" "ms/file" "wall/jf"
for t in $threadList; do
    timed jellyfish count -m "$k" -s 10M -C -t "$t" -o "$work/out/jf" "$work"/files/*.fq
    jfWall=$wall jfRss=$rss
    timed jellyfish count -m "$k" -s 10M -C -t "$t" -o "$work/out/jf1" "$work/one.fq"
    printf '%-9s %-3s %-10s %10s %9s %10s %9s %12s %10s\n' jellyfish "$t" 10M "$jfWall" "$jfRss" "$wall" "$rss" \
        "$(perFile "$jfWall" "$wall")" 1.00
    for s in $sizeList; do
        sizeArgs=()
        [ "$s" = 0 ] || sizeArgs=(-size "$s")
        (cd "$work/out" && timed "$varnok" many "$work/files/*.fq" -k "$k" -t "$t" "${sizeArgs[@]}"; echo "$wall $rss" >"$work/many")
        read -r manyWall manyRss <"$work/many"
        (cd "$work/out" && timed "$varnok" one "$work/one.fq" -k "$k" -t "$t" "${sizeArgs[@]}"; echo "$wall $rss" >"$work/one")
        read -r oneWall oneRss <"$work/one"
        printf '%-9s %-3s %-10s %10s %9s %10s %9s %12s %10s\n' varnok "$t" "$s" "$manyWall" "$manyRss" "$oneWall" \
            "$oneRss" "$(perFile "$manyWall" "$oneWall")" "$(python3 -c "print(f'{$manyWall / $jfWall:.2f}')")"
    done
done
