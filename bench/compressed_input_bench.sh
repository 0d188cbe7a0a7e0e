#!/usr/bin/env bash
# Compressed input against plain: the same FASTQ reads counted by varnok from plain files and from their
# gzip, bzip2, xz and zstd copies (made with the Debian command-line tools at their default levels), the runs
# taken in turn, each checked to give the plain input's count table byte for byte.
#
#   bench/compressed_input_bench.sh [options] [VARNOK]     (VARNOK: default build/varnok)
#     -i "FILES"  plain FASTQ files to count (default: generated with simulate_reads.py, about 300 MB)
#     -w DIR      work directory for the compressed copies, outputs and temporary files
#                 (default /tmp/varnok-compress-bench; removed at the end unless -K)
#     -t N        counting threads (default 8)
#     -r N        runs of each input, in turn (default 3); the table gives the median wall time
#     -m SIZE     memory budget passed as -mem (default 4G)
#     -C "LIST"   codecs (default "gzip bzip2 xz zstd")
#     -K          keep the work directory
#
# Prints one row per input: size on disk, median and fastest wall time and their ratios to plain, the largest
# peak resident memory of its runs (from /usr/bin/time -v) and its ratio to plain, and whether the table was
# identical.
# The runs go round the inputs in turn, so that a busy machine slows each input alike.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
inputs="" work=/tmp/varnok-compress-bench threads=8 runs=3 mem=4G codecs="gzip bzip2 xz zstd" keep=0
varnok=build/varnok
while [ $# -gt 0 ]; do
    case "$1" in
    -i) inputs=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -m) mem=$2; shift 2 ;;
    -C) codecs=$2; shift 2 ;;
    -K) keep=1; shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compressed_input_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done
varnok=$(realpath "$varnok")
for tool in /usr/bin/time gzip bzip2 xz zstd md5sum; do
    command -v "$tool" >/dev/null || { echo "compressed_input_bench.sh: $tool not found" >&2; exit 2; }
done
mkdir -p "$work/tmp"
[ $keep -eq 1 ] || trap 'rm -rf "$work"' EXIT

if [ -z "$inputs" ]; then
    python3 "$here/simulate_reads.py" -g 10M -c 60 --files 2 --seed 5 --out "$work/reads" >/dev/null || exit 1
    inputs=$(ls "$work"/reads*.fq)
fi

# The same files under each codec, named without a hint of the codec: the magic bytes decide.
declare -A files
files[plain]="$inputs"
for codec in $codecs; do
    case $codec in
    gzip) command="gzip -c" ;;
    bzip2) command="bzip2 -c" ;;
    xz) command="xz -c -T2" ;;
    zstd) command="zstd -q -c -T2" ;;
    *) echo "compressed_input_bench.sh: unknown codec $codec" >&2; exit 2 ;;
    esac
    list=""
    n=0
    for f in $inputs; do
        n=$((n + 1))
        out="$work/$codec.$n.reads"
        [ -s "$out" ] || $command < "$f" > "$out" || exit 1
        list="$list $out"
    done
    files[$codec]=$list
done

order="plain $codecs"
declare -A walls rss
for ((run = 1; run <= runs; ++run)); do
    for input in $order; do
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$work/time.txt" "$varnok" "$work/$input" ${files[$input]} -k 25 -t "$threads" \
            -mem "$mem" -tmp "$work/tmp" >"$work/console.txt" 2>&1 || { cat "$work/console.txt"; exit 1; }
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$work/time.txt")
        kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
        walls[$input]="${walls[$input]:-} $wall"
        [ "${rss[$input]:-0}" -ge "$kb" ] || rss[$input]=$kb
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
fastest() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
plainWall=$(echo "${walls[plain]}" | median)
plainFastest=$(echo "${walls[plain]}" | fastest)
plainTable=$(md5sum < "$work/plain_25.cbt")
echo "| input | on disk MB | wall s (median of $runs) | wall / plain | fastest wall s | fastest / plain | peak RSS MiB | RSS / plain | table |"
echo "|---|---|---|---|---|---|---|---|---|"
for input in $order; do
    # shellcheck disable=SC2086
    bytes=$(cat ${files[$input]} | wc -c)
    wall=$(echo "${walls[$input]}" | median)
    best=$(echo "${walls[$input]}" | fastest)
    same=identical
    [ "$(md5sum < "$work/${input}_25.cbt")" = "$plainTable" ] || same=DIFFERENT
    awk -v i="$input" -v b="$bytes" -v w="$wall" -v pw="$plainWall" -v f="$best" -v pf="$plainFastest" \
        -v r="${rss[$input]}" -v pr="${rss[plain]}" -v s="$same" 'BEGIN {
            printf "| %s | %.0f | %.2f | %.3f | %.2f | %.3f | %.0f | %.2f | %s |\n",
                i, b / 1e6, w, w / pw, f, f / pf, r / 1024, r / pr, s }'
done
echo "all wall times (s):"
for input in $order; do echo "  $input:${walls[$input]}"; done
