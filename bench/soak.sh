#!/usr/bin/env bash
# Soak test (not part of CI): many counting runs in a row on freshly generated reads, each with a random
# thread count and option set, each checked k-mer for k-mer against jellyfish by bench/compare_counts.sh.
# Prints one line per run (its settings and MATCH or DIFFER/FAILED), then a summary; exits 1 if any run
# did not match, 2 on a usage error.
#
#   bench/soak.sh [options] [VARNOK]      (default build/varnok)
#     -n RUNS     number of runs (default 20)
#     -s SEED     seed of the random choices (default: from the clock; printed, so a run can be repeated)
#     -w DIR      parent of the runs' work directories (default $TMPDIR or /tmp)
#     -l DIR      keep the log of every run that did not match in DIR (default: the current directory)
#
# Each run draws: k from 11 to 31; 1 to 12 threads; 1 to 4 read files, FASTQ or FASTA, none, every other or
# all of them gzipped; a genome of 50k to 400k bases at 5x to 30x; and, each with its own chance, -min 2
# to 4, -noncanonical, -noflush, and -size (0, a size far below the number of distinct k-mers, or a
# generous one: the size is only a hint for the tables).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=20 seed="" workParent=${TMPDIR:-/tmp} logDir=. varnok=build/varnok

while [ $# -gt 0 ]; do
    case "$1" in
    -n) runs=$2; shift 2 ;;
    -s) seed=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -l) logDir=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done
[ -x "$varnok" ] || { echo "soak.sh: $varnok is not an executable" >&2; exit 2; }
[ -n "$seed" ] || seed=$(date +%s)
RANDOM=$seed
echo "soak: $runs runs, seed $seed, $varnok"

pick() { # a random element of the arguments
    local choices=("$@")
    echo "${choices[$((RANDOM % ${#choices[@]}))]}"
}

failed=0 started=$SECONDS
for ((run = 1; run <= runs; ++run)); do
    k=$((11 + RANDOM % 21))
    threads=$((1 + RANDOM % 12))
    files=$((1 + RANDOM % 4))
    format=$(pick fastq fasta)
    genome=$((50 + RANDOM % 351))k
    coverage=$((5 + RANDOM % 26))
    gzip=$(pick none -Z -z)
    minCount=1
    [ $((RANDOM % 3)) = 0 ] && minCount=$((2 + RANDOM % 3))
    extra=""
    [ $((RANDOM % 3)) = 0 ] && extra+=" -noncanonical"
    [ $((RANDOM % 3)) = 0 ] && extra+=" -noflush"
    case $((RANDOM % 4)) in
    0) extra+=" -size 0" ;;
    1) extra+=" -size $((1000 + RANDOM % 20000))" ;;
    2) extra+=" -size $((1000000 + RANDOM * 100))" ;;
    esac
    extra=${extra# }
    runSeed=$((RANDOM * 32768 + RANDOM))
    case $gzip in -Z) gzipped=every-other ;; -z) gzipped=all ;; *) gzipped=none ;; esac
    [ "$gzip" = none ] && gzip=""
    settings="k=$k t=$threads files=$files $format gzip=$gzipped genome=$genome cov=$coverage"
    settings+=" min=$minCount seed=$runSeed${extra:+ $extra}"

    log=$(mktemp "$workParent/varnok-soak-log.XXXXXX")
    runStart=$SECONDS
    # shellcheck disable=SC2086 # gzip is one flag or none
    bash "$here/compare_counts.sh" -k "$k" -t "$threads" -n "$files" -f "$format" -g "$genome" \
        -c "$coverage" -m "$minCount" -s "$runSeed" -w "$workParent" -x "$extra" $gzip "$varnok" \
        >"$log" 2>&1
    rc=$?
    seconds=$((SECONDS - runStart))
    summary=$(grep -m1 '^varnok: ' "$log")
    if [ "$rc" = 0 ] && grep -qx MATCH "$log"; then
        echo "run $run/$runs: MATCH ${seconds}s: $settings: $summary"
        rm -f "$log"
    else
        failed=$((failed + 1))
        verdict=FAILED
        grep -qx DIFFER "$log" && verdict=DIFFER
        kept="$logDir/soak-run$run-seed$seed.log"
        mv "$log" "$kept"
        echo "run $run/$runs: $verdict ${seconds}s: $settings: ${summary:-$(tail -1 "$kept")} (log $kept)"
    fi
done
echo "soak: $((runs - failed)) of $runs runs matched in $((SECONDS - started)) s (seed $seed)"
[ "$failed" = 0 ]
