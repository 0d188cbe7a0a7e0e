#!/usr/bin/env bash
# Memory and threads on long reads: varnok and jellyfish on (a) many reads of 1 Mbp (gzip FASTA, one line
# each) and (b) one chromosome-sized FASTA record (60-column lines), beside a default run on short reads
# (FASTQ, 150 bp) for the memory they should stay near. Builds nothing: give it a built varnok binary
# (default build/varnok).
#
#   bench/long_reads_bench.sh [options] [VARNOK]
#     -n N        reads of 1 Mbp in (a) (default 4400)
#     -L BASES    length of the record of (b) (default 1260000000)
#     -T "LIST"   thread counts for varnok (default "1 4 8")
#     -b VARNOK2  also run this binary (an older build, say) on the same files
#     -B T        thread count for VARNOK2 (default 4)
#     -k K        k-mer length (default 25)
#     -w DIR      parent of the run's own fresh work directory (default $TMPDIR or /tmp)
#     -K          keep the generated data
#
# The reads are low in complexity (a random unit of 1,000 bases (a), 100,000 bases (b), repeated), so that
# the tables stay small and the memory measured is that of reading and batching. Prints one row per run:
# wall seconds, peak resident memory (/usr/bin/time -v), peak memory less the short-read run's, the speed-up
# over varnok's one-thread run, and whether the counts equal jellyfish's (MATCH).
set -uo pipefail

noReads=4400 recordLength=1260000000 threadList="1 4 8" other="" otherThreads=4 k=25 workParent=${TMPDIR:-/tmp} keep=0
varnok=build/varnok
while [ $# -gt 0 ]; do
    case "$1" in
    -n) noReads=$2; shift 2 ;;
    -L) recordLength=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -b) other=$2; shift 2 ;;
    -B) otherThreads=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -K) keep=1; shift ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "long_reads_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done
for tool in python3 jellyfish /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "long_reads_bench.sh: $tool not found" >&2; exit 2; }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
varnok=$(absolute "$varnok")
[ -z "$other" ] || other=$(absolute "$other")
maxThreads=$(echo $threadList | tr ' ' '\n' | sort -n | tail -1)

mkdir -p "$workParent"
work=$(mktemp -d "$workParent/varnok-long-reads.XXXXXX") || exit 2
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
cd "$work" || exit 2

python3 - "$noReads" "$recordLength" <<'EOF'
import gzip, random, sys
noReads, recordLength = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(17)
unit = ''.join(rng.choice('ACGT') for _ in range(1000))
with gzip.open('many.fa.gz', 'wt', compresslevel=1) as out:
    for r in range(noReads):
        shift = r % 1000
        rotated = (unit[shift:] + unit[:shift]).encode()
        out.write(f'>read{r}\n')
        out.write((rotated * 1000).decode() + '\n')
unit = ''.join(rng.choice('ACGT') for _ in range(100000))
line = 60
with open('chromosome.fa', 'w') as out:
    out.write('>chromosome\n')
    text = unit * (600 // 100 + 1)  # a multiple of the line length after the cut below
    block = ''.join(text[i:i + line] + '\n' for i in range(0, 600000, line))  # 600,000 bases = 6 units
    written = 0
    while written + 600000 <= recordLength:
        out.write(block)
        written += 600000
    rest = recordLength - written
    out.write(''.join(text[i:min(i + line, rest)] + '\n' for i in range(0, rest, line)))
genome = ''.join(rng.choice('ACGT') for _ in range(5000000))
with open('short.fq', 'w') as out:
    for r in range(1000000):
        p = rng.randrange(0, len(genome) - 150)
        read = list(genome[p:p + 150])
        read[rng.randrange(150)] = rng.choice('ACGT')
        out.write(f'@s{r}\n{"".join(read)}\n+\n{"I" * 150}\n')
EOF

# Runs a command under /usr/bin/time -v; sets wall (s), rss (MiB) and ok.
timed() {
    ok=1
    /usr/bin/time -v -o time.txt "$@" >log.txt 2>&1 || { ok=0; echo "failed: $*" >&2; tail -2 log.txt >&2; }
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' time.txt)
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' time.txt)
}
# The counts of a jellyfish database and of a varnok text export, as sorted "k-mer total" lines.
jellyfishCounts() { jellyfish dump -c "$1" | sort >"$2"; }
varnokCounts() { awk '{print $1, $2 + $3}' "$1" | sort >"$2"; }

printf '%-14s %-20s %-3s %9s %9s %14s %9s %s\n' input program t wall_s rss_MiB "rss-short_MiB" speedup counts
timed "$varnok" short short.fq -k "$k" -t "$maxThreads"
shortRss=$rss
printf '%-14s %-20s %-3s %9s %9s %14s %9s %s\n' short.fq varnok "$maxThreads" "$wall" "$rss" 0 - -

for input in many.fa.gz chromosome.fa; do
    timed jellyfish count -m "$k" -s 10M -C -t "$maxThreads" -o jf.jf <(gzip -dcf "$input")
    printf '%-14s %-20s %-3s %9s %9s %14s %9s %s\n' "$input" jellyfish "$maxThreads" "$wall" "$rss" $((rss - shortRss)) - -
    jellyfishCounts jf.jf jf.txt
    rm -f jf.jf
    oneWall=""
    runs=""
    for t in $threadList; do runs="$runs $varnok:$t"; done
    [ -z "$other" ] || runs="$runs $other:$otherThreads"
    for run in $runs; do
        binary=${run%:*} t=${run##*:}
        timed "$binary" long "$input" -k "$k" -t "$t" -text long.txt
        counts=failed
        if [ "$ok" = 1 ]; then
            varnokCounts long.txt v.txt
            cmp -s v.txt jf.txt && counts="MATCH ($(wc -l <v.txt) distinct)" || counts=DIFFER
        fi
        [ "$binary" = "$varnok" ] && [ -z "$oneWall" ] && oneWall=$wall
        speedup=$(python3 -c "print(f'{$oneWall / $wall:.2f}')")
        name=varnok
        [ "$binary" = "$varnok" ] || name="varnok ($(basename "$binary"))"
        printf '%-14s %-20s %-3s %9s %9s %14s %9s %s\n' "$input" "$name" "$t" "$wall" "$rss" $((rss - shortRss)) "$speedup" "$counts"
        rm -f long.txt long_"$k".cbt v.txt
    done
done
