#!/usr/bin/env bash
# Whole-program benchmark: varnok against jellyfish on the same simulated reads, in one and in several files,
# at several thread counts. Builds nothing: give it a built varnok binary (default build/varnok).
#
#   bench/run_bench.sh [options] [VARNOK]
#     -g SIZE     genome size in bases, suffixes k/M/G allowed (default 4M)
#     -c COV      coverage (default 50)
#     -l LEN      read length (default 150)
#     -e RATE     substitution error rate (default 0.01)
#     -k K        k-mer length (default 25)
#     -T "LIST"   thread counts (default "1 2 4 8")
#     -F "LIST"   numbers of read files (default "1 4")
#     -s N        expected distinct k-mers, passed to both programs (default: G + G*C*RATE*K)
#     -w DIR      parent of the run's own fresh work directory for data, outputs and temporary files
#                 (default $TMPDIR or /tmp)
#     -z          gzip the reads (jellyfish then reads them through zcat)
#     -L SECONDS  time limit of one run (default 1800)
#     -K          keep the generated data and outputs
#
# Prints one row per run: wall time, peak resident memory, peak disk use, and the varnok/jellyfish ratios.
# Disk for varnok is the peak of its -tmp directory; for jellyfish the peak of its output directory (its
# intermediate files and the final table live there). A varnok run that exits non-zero or writes no count
# table is reported as skipped and the rest goes on.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
genome=4M coverage=50 readLength=150 errorRate=0.01 k=25 threadList="1 2 4 8" fileList="1 4"
size="" workParent=${TMPDIR:-/tmp} gz=0 keep=0 limit=1800 varnok=build/varnok

while [ $# -gt 0 ]; do
    case "$1" in
    -g) genome=$2; shift 2 ;;
    -c) coverage=$2; shift 2 ;;
    -l) readLength=$2; shift 2 ;;
    -e) errorRate=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -F) fileList=$2; shift 2 ;;
    -s) size=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -z) gz=1; shift ;;
    -K) keep=1; shift ;;
    -L) limit=$2; shift 2 ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done

for tool in python3 jellyfish /usr/bin/time du timeout; do
    command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool not found" >&2; exit 2; }
done

genomeBases=$(python3 -c "import sys; sys.path.insert(0, '$here'); import simulate_reads as s; print(s.parse_size('$genome'))")
if [ -z "$size" ]; then
    size=$(python3 -c "print(int($genomeBases + $genomeBases * $coverage * $errorRate * $k))")
fi

varnokOk=1
if [ ! -x "$varnok" ]; then
    echo "note: $varnok is not an executable; varnok runs are skipped" >&2
    varnokOk=0
else
    varnok=$(cd "$(dirname "$varnok")" && pwd)/$(basename "$varnok")
fi

# A fresh directory of our own: several runs may share the machine, and nothing else is ever removed.
mkdir -p "$workParent"
work=$(mktemp -d "$workParent/varnok-bench.XXXXXX") || exit 2
data=$work/data
failures=0
mkdir -p "$data"

# Runs a command under /usr/bin/time -v while polling the disk use of a directory.
# Sets: runExit, runWall (s), runRssMiB, runDiskMiB.
timed() {
    local watchDir=$1 log=$2
    shift 2
    local timeFile=$log.time peak=0 used
    /usr/bin/time -v -o "$timeFile" timeout "$limit" "$@" >"$log" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        used=$(du -sk "$watchDir" 2>/dev/null | cut -f1)
        [ -n "$used" ] && [ "$used" -gt "$peak" ] && peak=$used
        sleep 0.1
    done
    wait "$pid"
    runExit=$(awk -F': ' '/Exit status/ {print $2}' "$timeFile")
    [ -z "$runExit" ] && runExit=255
    runWall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$timeFile")
    runRssMiB=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$timeFile")
    runDiskMiB=$(awk -v kb="$peak" 'BEGIN {printf "%.0f", kb / 1024}')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

echo "genome $genomeBases bases, coverage $coverage, reads $readLength bases, error rate $errorRate, k $k, size $size"
echo "varnok: $varnok"
echo "jellyfish: $(jellyfish --version)"
echo
printf '%-6s %-3s %-10s %9s %9s %9s %8s %8s  %s\n' files thr program "wall s" "RSS MiB" "disk MiB" "wall x" "RSS x" note

for noFiles in $fileList; do
    prefix=$data/reads_${noFiles}
    zflag=()
    [ "$gz" = 1 ] && zflag=(-z)
    mapfile -t readFiles < <(python3 "$here/simulate_reads.py" -g "$genomeBases" -c "$coverage" -l "$readLength" \
        -e "$errorRate" -n "$noFiles" -s 1 "${zflag[@]}" -o "$prefix")
    if [ ${#readFiles[@]} -eq 0 ]; then
        echo "run_bench.sh: generating the reads failed" >&2
        exit 1
    fi
    jfInputs=("${readFiles[@]}")
    if [ "$gz" = 1 ]; then
        jfInputs=()
        for f in "${readFiles[@]}"; do jfInputs+=("<(zcat '$f')"); done
    fi

    for t in $threadList; do
        vWall="" vRss="" vDisk="-" vNote=""
        if [ "$varnokOk" = 1 ]; then
            run=$work/varnok_${noFiles}_$t
            rm -rf "$run"
            mkdir -p "$run/tmp" "$run/out"
            timed "$run/tmp" "$run/log" "$varnok" "$run/out/bench" "${readFiles[@]}" -k "$k" -t "$t" \
                -tmp "$run/tmp" -size "$size"
            if [ "$runExit" != 0 ] || ! ls "$run"/out/bench_"$k".*cbt >/dev/null 2>&1; then
                vNote="skipped: exit $runExit, see $run/log"
                failures=$((failures + 1))
                [ "$runExit" = 124 ] && vNote="skipped: over $limit s"
                vWall="" vRss=""
            else
                vWall=$runWall vRss=$runRssMiB vDisk=$runDiskMiB
            fi
            [ "$keep" = 1 ] || rm -rf "$run/out" "$run/tmp"
        else
            vNote="skipped: no binary"
        fi

        run=$work/jellyfish_${noFiles}_$t
        rm -rf "$run"
        mkdir -p "$run/out"
        if [ "$gz" = 1 ]; then
            timed "$run/out" "$run/log" bash -c "jellyfish count -m $k -C -s $size -t $t -o '$run/out/counts.jf' ${jfInputs[*]}"
        else
            timed "$run/out" "$run/log" jellyfish count -m "$k" -C -s "$size" -t "$t" -o "$run/out/counts.jf" \
                "${readFiles[@]}"
        fi
        jNote="" jWall=$runWall jRss=$runRssMiB jDisk=$runDiskMiB
        if [ "$runExit" != 0 ]; then
            jNote="failed: exit $runExit, see $run/log"
            failures=$((failures + 1))
            jWall="" jRss=""
        fi
        [ "$keep" = 1 ] || rm -rf "$run/out"

        if [ -n "$vWall" ]; then
            printf '%-6s %-3s %-10s %9s %9s %9s %8s %8s  %s\n' "$noFiles" "$t" varnok "$vWall" "$vRss" "$vDisk" \
                "$(ratio "$vWall" "$jWall")" "$(ratio "$vRss" "$jRss")" "$vNote"
        else
            printf '%-6s %-3s %-10s %9s %9s %9s %8s %8s  %s\n' "$noFiles" "$t" varnok - - - - - "$vNote"
        fi
        printf '%-6s %-3s %-10s %9s %9s %9s %8s %8s  %s\n' "$noFiles" "$t" jellyfish "$jWall" "$jRss" "$jDisk" \
            "" "" "$jNote"
    done
done

if [ "$keep" = 1 ]; then
    echo "kept $work"
elif [ "$failures" -gt 0 ]; then
    rm -rf "$data"
    echo "logs of the failed runs kept in $work"
else
    rm -rf "$work"
fi
