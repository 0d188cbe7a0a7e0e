#!/usr/bin/env bash
# The matrix verb against union over the same tables: samples are the read files of one simulated genome
# (each a share of the coverage, with its own errors), counted one table each at k. Prints per number of
# samples and threads: wall time and peak memory of union and of matrix, the matrix's rows and bytes per row
# against a k-mer word and a 4-byte count per sample, and the most descriptors matrix held open.
#
#   bench/matrix_bench.sh [-g SIZE] [-c COV-PER-SAMPLE] [-k K] [-N "LIST"] [-T "LIST"] [-m MEM] [-w DIR] [BUILD]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
genome=300k coverage=4 k=31 samplesList="10 100" threadList="1 8" mem=2G workParent=${TMPDIR:-/tmp} build=build
while [ $# -gt 0 ]; do
    case "$1" in
    -g) genome=$2; shift 2 ;;
    -c) coverage=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -N) samplesList=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -m) mem=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    *) build=$1; shift ;;
    esac
done
varnok=$build/varnok tools=$build/varnok-tools
work=$(mktemp -d "$workParent/matrix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The peak of descriptors open in process $1, sampled every 20 ms until it ends.
peak_fds() {
    local peak=0 n
    while kill -0 "$1" 2>/dev/null; do
        n=$(ls /proc/"$1"/fd 2>/dev/null | wc -l)
        [ "$n" -gt "$peak" ] && peak=$n
        sleep 0.02
    done
    echo "$peak"
}
printf "samples\tthreads\tunion_s\tunion_MB\tmatrix_s\tmatrix_MB\trows\tbytes_per_row\tplain_row\tshare\tpeak_fds\n"
for n in $samplesList; do
    dir=$work/n$n
    mkdir -p "$dir"
    total=$(python3 -c "print($coverage * $n)")
    python3 "$here/simulate_reads.py" -g "$genome" -c "$total" -n "$n" -f fasta -s 7 -o "$dir/reads" >/dev/null
    tables=()
    i=0
    for reads in "$dir"/reads*; do
        i=$((i + 1))
        "$varnok" "$dir/s$i" "$reads" -k "$k" -t 8 -mem 1G >/dev/null
        tables+=("$dir/s${i}_$k.cbt")
    done
    for t in $threadList; do
        /usr/bin/time -f "%e %M" -o "$dir/union.time" "$tools" union "$dir/u.cbt" "${tables[@]}" --force
        "$tools" matrix "$dir/m.kmx" "${tables[@]}" -t "$t" -mem "$mem" --force &
        pid=$!
        fds=$(peak_fds $pid)
        wait $pid
        /usr/bin/time -f "%e %M" -o "$dir/matrix.time" "$tools" matrix "$dir/m.kmx" "${tables[@]}" -t "$t" \
            -mem "$mem" --force
        read -r us ukb <"$dir/union.time"
        read -r ms mkb <"$dir/matrix.time"
        info=$("$tools" info "$dir/m.kmx" | tail -1)
        rows=$(cut -f5 <<<"$info") perRow=$(cut -f7 <<<"$info")
        plain=$(( (k <= 31 ? 8 : 16) + 4 * n ))
        printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.3f\t%s\n" "$n" "$t" "$us" $((ukb / 1024)) "$ms" \
            $((mkb / 1024)) "$rows" "$perRow" "$plain" "$(python3 -c "print($perRow / $plain)")" "$fds"
    done
done
