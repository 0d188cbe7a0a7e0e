#!/usr/bin/env bash
# Exact count check against an independent counter: counts one simulated data set with varnok (text export)
# and with jellyfish (canonical, -C; without -C when the extra arguments hold -noncanonical), then compares
# the count of every k-mer. Prints MATCH, or the first differences and exits 1. Canonical k-mers are the
# smaller of k-mer and reverse complement with A<C<G<T in both programs, so the two lists must agree k-mer
# for k-mer.
#
#   bench/compare_counts.sh [options] [VARNOK]      (default build/varnok)
#     -g SIZE     genome size, suffixes k/M/G allowed (default 200k)
#     -c COV      coverage (default 20)
#     -l LEN      read length (default 150)
#     -e RATE     substitution error rate (default 0.01)
#     -N RATE     rate of N bases (default 0.002)
#     -k K        k-mer length (default 25)
#     -n FILES    number of read files (default 2)
#     -t T        threads for both programs (default 4)
#     -m MIN      minimum count (default 1)
#     -f FORMAT   fastq or fasta (default fastq)
#     -z          gzip the reads
#     -Z          gzip every other read file (the second, fourth, ...), the rest plain
#     -s SEED     seed of the genome and the reads (default 7)
#     -x ARGS     extra varnok arguments, e.g. "-textformat summed" or "-noflush"
#     -w DIR      parent of the run's own fresh work directory (default $TMPDIR or /tmp)
#     -K          keep the work directory
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
genome=200k coverage=20 readLength=150 errorRate=0.01 nRate=0.002 k=25 noFiles=2 threads=4 minCount=1
format=fastq gz=0 seed=7 extra="" workParent=${TMPDIR:-/tmp} keep=0 varnok=build/varnok

while [ $# -gt 0 ]; do
    case "$1" in
    -g) genome=$2; shift 2 ;;
    -c) coverage=$2; shift 2 ;;
    -l) readLength=$2; shift 2 ;;
    -e) errorRate=$2; shift 2 ;;
    -N) nRate=$2; shift 2 ;;
    -k) k=$2; shift 2 ;;
    -n) noFiles=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -m) minCount=$2; shift 2 ;;
    -f) format=$2; shift 2 ;;
    -z) gz=1; shift ;;
    -x) extra=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -K) keep=1; shift ;;
    -Z) gz=mixed; shift ;;
    -s) seed=$2; shift 2 ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare_counts.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done

for tool in python3 jellyfish; do
    command -v "$tool" >/dev/null || { echo "compare_counts.sh: $tool not found" >&2; exit 2; }
done
if [ ! -x "$varnok" ]; then
    echo "compare_counts.sh: $varnok is not an executable" >&2
    exit 2
fi

# A fresh directory of our own: several runs may share the machine, and nothing else is ever removed.
mkdir -p "$workParent"
work=$(mktemp -d "$workParent/varnok-compare.XXXXXX") || exit 2
mkdir -p "$work/tmp" "$work/out"
cleanup() { if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

zflag=()
[ "$gz" = 1 ] && zflag=(-z)
mapfile -t readFiles < <(python3 "$here/simulate_reads.py" -g "$genome" -c "$coverage" -l "$readLength" \
    -e "$errorRate" --n-rate "$nRate" --lower-case -f "$format" -n "$noFiles" -s "$seed" "${zflag[@]}" \
    -o "$work/reads")
[ ${#readFiles[@]} -gt 0 ] || { echo "compare_counts.sh: generating the reads failed" >&2; exit 1; }
if [ "$gz" = mixed ]; then
    for i in "${!readFiles[@]}"; do
        if [ $((i % 2)) = 1 ]; then
            gzip -f "${readFiles[$i]}" && readFiles[$i]="${readFiles[$i]}.gz"
        fi
    done
fi
genomeBases=$(python3 -c "import sys; sys.path.insert(0, '$here'); import simulate_reads as s; print(s.parse_size('$genome'))")
size=$(python3 -c "print(int($genomeBases + $genomeBases * $coverage * $errorRate * $k * 1.2) + 1000)")

# shellcheck disable=SC2086 # extra is a list of arguments
"$varnok" "$work/out/v" "${readFiles[@]}" -k "$k" -t "$threads" -tmp "$work/tmp" -size "$size" \
    -min "$minCount" -text "$work/varnok.txt" $extra >"$work/varnok.log" 2>&1
rc=$?
if [ "$rc" != 0 ]; then
    echo "compare_counts.sh: varnok failed (exit $rc):" >&2
    tail -5 "$work/varnok.log" >&2
    exit 1
fi
[ -f "$work/varnok.txt" ] || { echo "compare_counts.sh: varnok wrote no text export" >&2; exit 1; }

# With -noncanonical each strand is counted on its own: jellyfish without -C, and no canonical check.
canonical=1 jfCanonical=-C
case " $extra " in *" -noncanonical "*) canonical=0 jfCanonical="" ;; esac

jfInputs=()
for f in "${readFiles[@]}"; do
    case "$f" in
    *.gz) jfInputs+=("<(zcat '$f')") ;;
    *) jfInputs+=("'$f'") ;;
    esac
done
if ! bash -c "jellyfish count -m $k $jfCanonical -s $size -t $threads -o '$work/counts.jf' ${jfInputs[*]}" \
    >"$work/jellyfish.log" 2>&1; then
    echo "compare_counts.sh: jellyfish failed:" >&2
    tail -5 "$work/jellyfish.log" >&2
    exit 1
fi
if ! jellyfish dump -c -t -L "$minCount" "$work/counts.jf" >"$work/jellyfish.txt" 2>"$work/dump.log"; then
    echo "compare_counts.sh: jellyfish dump failed:" >&2
    tail -5 "$work/dump.log" >&2
    exit 1
fi

python3 - "$work/varnok.txt" "$work/jellyfish.txt" "$k" "$canonical" <<'EOF'
import sys

varnok_fn, jellyfish_fn, k, canonical = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def read_varnok(fn):
    """Tab layouts: kmer TAB first TAB second, or kmer TAB sum. FASTA layouts: a '>' header holding the count
    or the two counts separated by blanks, then the k-mer line. The count of a k-mer is the sum."""
    counts, problems = {}, []
    with open(fn) as f:
        header = None
        for n, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line:
                continue
            if line.startswith(">"):
                header = line[1:]
                continue
            if header is not None:
                mer, numbers = line, header.split()
                header = None
            else:
                fields = line.split("\t")
                mer, numbers = fields[0], fields[1:]
            total = sum(int(x) for x in numbers)
            if len(mer) != k or mer.strip("ACGT"):
                problems.append("line %d: not a %d-mer: %r" % (n, k, mer))
            elif canonical and mer.translate(COMPLEMENT)[::-1] < mer:
                problems.append("line %d: %s is not canonical" % (n, mer))
            if mer in counts:
                problems.append("line %d: %s listed twice" % (n, mer))
            counts[mer] = counts.get(mer, 0) + total
    return counts, problems


def read_jellyfish(fn):
    counts = {}
    with open(fn) as f:
        for line in f:
            mer, count = line.split()
            counts[mer] = int(count)
    return counts


v, problems = read_varnok(varnok_fn)
j = read_jellyfish(jellyfish_fn)
diffs = [(m, v.get(m), j.get(m)) for m in sorted(set(v) | set(j)) if v.get(m) != j.get(m)]
print("varnok: %d k-mers, %d occurrences; jellyfish: %d k-mers, %d occurrences"
      % (len(v), sum(v.values()), len(j), sum(j.values())))
if not diffs and not problems:
    print("MATCH")
    sys.exit(0)
for p in problems[:10]:
    print("varnok text: " + p)
print("%d k-mers differ; first ones (k-mer, varnok, jellyfish):" % len(diffs))
for m, a, b in diffs[:20]:
    print("%s\t%s\t%s" % (m, "-" if a is None else a, "-" if b is None else b))
print("DIFFER")
sys.exit(1)
EOF
