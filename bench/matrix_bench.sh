#!/usr/bin/env bash
# The matrix verb against union over the same tables. Samples are either the read files of one simulated
# genome (each a share of the coverage, with its own errors) or, with -r, given reads split in order into N
# samples of about equal numbers of reads (so that a set of genomes gives runs of samples of each); each
# sample counted into one table at k. Prints per number of samples and threads: wall time and peak memory
# of union (which has one thread) and of matrix (the least of -n runs), the matrix's rows and bytes per row
# against a k-mer word and a 4-byte count per sample, and the most descriptors matrix held open.
#
#   bench/matrix_bench.sh [-g SIZE] [-c COV-PER-SAMPLE] [-r "READ FILES"] [-k K] [-N "LIST"] [-T "LIST"]
#                         [-m MEM] [-n RUNS] [-R I/N] [-z] [-w DIR] [BUILD]
#   -r FILES  FASTQ files split into the samples instead of simulated reads
#   -R I/N    matrix and union over slice I of N of the k-mer space only (a smaller output)
#   -z        compact tables (.cbtz)
# Timed runs are prefixed by $TIMED (for example "flock LOCK taskset -c 0-7"), the counting by $PREP.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
genome=300k coverage=4 k=31 samplesList="10 100" threadList="1 8" mem=2G workParent=${TMPDIR:-/tmp} build=build
reads="" runs=1 range="" compact=""
while [ $# -gt 0 ]; do
    case "$1" in
    -g) genome=$2; shift 2 ;;
    -c) coverage=$2; shift 2 ;;
    -r) reads=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -N) samplesList=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -m) mem=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -R) range=$2; shift 2 ;;
    -z) compact=-compact; shift ;;
    -w) workParent=$2; shift 2 ;;
    *) build=$1; shift ;;
    esac
done
read -r -a timed <<<"${TIMED:-}"
read -r -a prep <<<"${PREP:-}"
varnok=$(realpath "$build/varnok") tools=$(realpath "$build/varnok-tools")
work=$(mktemp -d "$workParent/matrix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
rangeArgs=()
[ -n "$range" ] && rangeArgs=(--range "$range")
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
# "seconds kilobytes" of the least wall of $runs runs of the command.
best_of() {
    local best="" i
    for ((i = 0; i < runs; i++)); do
        "${timed[@]}" /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null || return 1
        read -r s kb <"$work/time"
        if [ -z "$best" ] || python3 -c "import sys; sys.exit(not $s < ${best%% *})"; then best="$s $kb"; fi
    done
    echo "$best"
}
# The reads of the FASTQ files $reads split in order into $1 FASTA files $2/sNNNN.fa.
split_reads() {
    local total
    # shellcheck disable=SC2086
    total=$(cat $reads | wc -l)
    # shellcheck disable=SC2086
    cat $reads | awk -v n="$1" -v total="$((total / 4))" -v dir="$2" '
        NR % 4 == 1 { s = int(int((NR - 1) / 4) * n / total) + 1
                      if (s != cur) { if (out) close(out); cur = s; out = sprintf("%s/s%04d.fa", dir, s) }
                      print ">" substr($0, 2) > out }
        NR % 4 == 2 { print > out }'
}
suffix=cbt
[ -n "$compact" ] && suffix=cbtz
printf "samples\tthreads\tunion_s\tunion_MB\tmatrix_s\tmatrix_MB\trows\tbytes_per_row\tplain_row\tshare\tpeak_fds\n"
for n in $samplesList; do
    dir=$work/n$n
    mkdir -p "$dir"
    if [ -n "$reads" ]; then
        split_reads "$n" "$dir"
    else
        total=$(python3 -c "print($coverage * $n)")
        python3 "$here/simulate_reads.py" -g "$genome" -c "$total" -n "$n" -f fasta -s 7 -o "$dir/reads" >/dev/null
    fi
    : >"$dir/tables.lst"
    i=0
    for sample in "$dir"/reads* "$dir"/s*.fa; do
        [ -e "$sample" ] || continue
        i=$((i + 1))
        "${prep[@]}" "$varnok" "$dir/t$i" "$sample" -k "$k" -t 4 -mem 1G -quiet $compact >/dev/null || exit 1
        rm -f "$sample" "$dir/t${i}_${k}_stats.txt"
        echo "$dir/t${i}_$k.$suffix" >>"$dir/tables.lst"
    done
    mapfile -t tables <"$dir/tables.lst"
    read -r us ukb <<<"$(best_of "$tools" union "$dir/u.$suffix" "${tables[@]}" "${rangeArgs[@]}" --force)"
    rm -f "$dir/u.$suffix"
    for t in $threadList; do
        # Not a timed run: the counting's prefix (taskset execs the program, so $! is the matrix itself).
        "${prep[@]}" "$tools" matrix "$dir/m.kmx" --list "$dir/tables.lst" "${rangeArgs[@]}" -t "$t" \
            -mem "$mem" --force &
        pid=$!
        fds=$(peak_fds $pid)
        wait $pid
        read -r ms mkb <<<"$(best_of "$tools" matrix "$dir/m.kmx" --list "$dir/tables.lst" "${rangeArgs[@]}" \
            -t "$t" -mem "$mem" --force)"
        info=$("$tools" info "$dir/m.kmx" | tail -1)
        rows=$(cut -f5 <<<"$info") perRow=$(cut -f7 <<<"$info")
        plain=$(((k <= 31 ? 8 : 16) + 4 * n))
        printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.3f\t%s\n" "$n" "$t" "$us" $((ukb / 1024)) "$ms" \
            $((mkb / 1024)) "$rows" "$perRow" "$plain" "$(python3 -c "print($perRow / $plain)")" "$fds"
    done
    rm -rf "$dir"
done
