#!/usr/bin/env bash
# Scale benchmark: varnok with default options against KMC on large simulated data sets, alternately, on the
# same files. Installs what it needs from Debian when missing (kmc, jellyfish, art-nextgen-simulation-tools,
# time), generates the data once into a cache directory (fixed seeds: the same files on every machine with
# the same ART), checks once per set that varnok's counts equal KMC's exactly, and prints wall time, peak
# resident memory and peak temporary disk of every run with the ratios varnok/KMC. Builds nothing.
#
#   bench/scale_bench.sh [options] [VARNOK]        (default build/varnok)
#     -S "LIST"   data sets (default "small2 bact tiny big"); an entry SET:PROG,PROG chooses the programs
#                 for that set, e.g. "big:varnok,kmcm"
#                   small2  5 Mbp genome, ART HiSeq 2500 150 bp pairs at 50x, 2 files (~0.5 GB)
#                   bact    four bacteria-like genomes (4.0-5.6 Mbp, GC 32-67%) at 75x, 8 files (~2.9 GB)
#                   tiny    long reads (1-30 kbp, ~5% errors) of a 4 Mbp genome, 3 files (~20 MB)
#                   big     120 Mbp genome with repeat families and tandem arrays at 30x, 16 files (~7.7 GB)
#                   big60   the same genome at 60x, 16 files (~15 GB): twice big's reads, for linearity
#                   hifi    HiFi-like reads (10-20 kbp, 0.2% substitutions, both strands) of big's genome
#                           at 12x, 4 files (~2.9 GB)
#     -P "LIST"   programs (default "varnok kmc kmcm"): varnok with default options, KMC with its default
#                 memory, KMC with -m of -M
#     -T "LIST"   thread counts (default "8 2")
#     -R N        repetitions (default 1); the table shows medians
#     -M GB       memory of the second KMC run, whole GB, meant to equal varnok's budget (default 4)
#     -x ARGS     extra varnok arguments, e.g. "-mem 4G"
#     -C GIB      resident-memory cap of one run in GiB: a run above it is killed and reported (default 20);
#                 sampled ten times a second, so leave a margin for what a run allocates in that time
#     -L SECONDS  time limit of one run (default 3600)
#     -d DIR      data cache (default $TMPDIR or /tmp, then varnok-scale-data); never inside the repository
#     -w DIR      parent of this invocation's own fresh work directory (default $TMPDIR or /tmp)
#     -r FILE     results file (JSON lines) to append to, so that several invocations make one table
#                 (default: a fresh one in the work directory)
#     -o FILE     Markdown table (default DIR/results.md in the data cache)
#     -j N        parallel read simulations when generating (default 8)
#     -n          no count check
#     -g          only generate the data
#     -k "LIST"   k-mer lengths (default 25; each 1 to 63), e.g. "17 21 25 31 41 51 63": every set is run at
#                 each k in turn (all its repetitions and programs at one k before the next) and checked at
#                 each; the table has a row a set, k, thread count and program
#     -b          non-canonical counting (varnok -noncanonical, KMC -b)
#
# Reads are plain FASTQ (no gzip). Canonical counting (-b: not). The runs of one repetition alternate
# the programs (varnok, KMC, varnok, KMC ... over the repetitions), so that the ratios are of paired runs.
# CPU is user plus system time of /usr/bin/time. varnok runs as
# `varnok OUT FILES... -k K -t T -tmp DIR` plus -x; KMC as `kmc -kK -ci1 -cs4294967295 -tT [-mM] @FILES OUT TMPDIR`. The count check compares
# varnok's text export (-text F -tf summed: k-mer TAB total, ascending) byte for byte with
# `kmc_tools transform DB dump -s` streamed into cmp; it prints MATCH or the first differing line of each.
# Every run gets a fresh directory, removed afterwards; the logs of failed runs are kept. A run that is killed
# (memory cap, time limit) shows in brackets the figures it had reached, and varnok's last progress line.
#
# The table of k against KMC at equal memory, then the long reads and the linearity point (big60 is 15 GB:
# generate it only where the disk has room, and remove it afterwards), each under `taskset -c 0-7`:
#   bench/scale_bench.sh -S "big:varnok,kmcm" -k "17 21 25 31 41 51 63" -T 8 -R 3 -x "-mem 4G" -n
#   bench/scale_bench.sh -S "hifi:varnok,kmcm" -k "25 41 63" -T 8 -R 3 -x "-mem 4G"
#   bench/scale_bench.sh -S "big:varnok,kmcm big60:varnok,kmcm" -k 25 -T 8 -R 3 -x "-mem 4G" -n
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tools=$here/scale_tools.py
setList="small2 bact tiny big" progList="varnok kmc kmcm" threadList="8 2" reps=1 kmcMem=4 extra=""
capGb=20 limit=3600 dataDir="" workParent=${TMPDIR:-/tmp} resultsFile="" markdown="" jobs=8 check=1
generateOnly=0 varnok=build/varnok kList=25 nonCanonical=0

while [ $# -gt 0 ]; do
    case "$1" in
    -S) setList=$2; shift 2 ;;
    -P) progList=$2; shift 2 ;;
    -T) threadList=$2; shift 2 ;;
    -R) reps=$2; shift 2 ;;
    -M) kmcMem=$2; shift 2 ;;
    -x) extra=$2; shift 2 ;;
    -C) capGb=$2; shift 2 ;;
    -L) limit=$2; shift 2 ;;
    -d) dataDir=$2; shift 2 ;;
    -w) workParent=$2; shift 2 ;;
    -r) resultsFile=$2; shift 2 ;;
    -o) markdown=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -n) check=0; shift ;;
    -g) generateOnly=1; shift ;;
    -k) kList=$2; shift 2 ;;
    -b) nonCanonical=1; shift ;;
    -h | --help) sed -n '2,/^set -uo pipefail/p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    -*) echo "scale_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) varnok=$1; shift ;;
    esac
done
[ -n "$dataDir" ] || dataDir=${TMPDIR:-/tmp}/varnok-scale-data
[ -n "$markdown" ] || markdown=$dataDir/results.md
case "$kmcMem" in '' | *[!0-9]*) echo "scale_bench.sh: -M takes whole GB" >&2; exit 2 ;; esac
[ -n "${kList// /}" ] || { echo "scale_bench.sh: -k takes 1 to 63" >&2; exit 2; }
for merSize in $kList; do
    case "$merSize" in '' | *[!0-9]*) echo "scale_bench.sh: -k takes 1 to 63" >&2; exit 2 ;; esac
    if [ "$merSize" -lt 1 ] || [ "$merSize" -gt 63 ]; then echo "scale_bench.sh: -k takes 1 to 63" >&2; exit 2; fi
done
# The strand options of both programs and varnok's table name.
varnokStrand=() kmcStrand=() tableSuffix=.cbt strandText=canonical
if [ "$nonCanonical" = 1 ]; then
    varnokStrand=(-noncanonical) kmcStrand=(-b) tableSuffix=.ncbt strandText=non-canonical
fi

# Debian packages of the commands used; apt waits for a dpkg lock held by another apt rather than failing.
ensurePackages() {
    local missing=() pair
    for pair in kmc:kmc kmc_tools:kmc jellyfish:jellyfish art_illumina:art-nextgen-simulation-tools \
        /usr/bin/time:time python3:python3 cmp:diffutils; do
        command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 -y -q)
    if ! "${apt[@]}" install "${missing[@]}" >/dev/null; then
        if ! "${apt[@]}" update >/dev/null || ! "${apt[@]}" install "${missing[@]}" >/dev/null; then
            echo "scale_bench.sh: could not install ${missing[*]}" >&2
            exit 2
        fi
    fi
}
ensurePackages

if [ "$generateOnly" = 0 ]; then
    [ -x "$varnok" ] || { echo "scale_bench.sh: $varnok is not an executable" >&2; exit 2; }
    varnok=$(cd "$(dirname "$varnok")" && pwd)/$(basename "$varnok")
fi

# Runs the jobs given on standard input (one command line each) with at most $jobs at a time.
parallel() {
    local line failed=0
    while IFS= read -r line; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || failed=1; done
        bash -c "$line" &
    done
    while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
    return $failed
}

# ART HiSeq 2500 profile (built in), 150 bp pairs, fragments 400 +- 10; writes PREFIX1.fq and PREFIX2.fq.
artJob() { # genome coverage seed prefix
    printf 'art_illumina -ss HS25 -p -l 150 -m 400 -s 10 -f %s -rs %s -na -i %q -o %q >%q 2>&1\n' \
        "$2" "$3" "$1" "$4" "$4.log"
}

# Makes one data set in DIR/SET unless a complete copy is there; its read files are listed in files.lst.
generate() {
    local set=$1 dir=$dataDir/$1 i g
    [ -f "$dir/complete" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir/genome" || return 1
    echo "generating $set in $dir"
    local start=$SECONDS
    case "$set" in
    small2)
        python3 "$tools" genome small2 21 "$dir/genome" >/dev/null &&
            artJob "$dir/genome/small2.fa" 50 21 "$dir/sim" | parallel &&
            mv "$dir/sim1.fq" "$dir/small2_1.fq" && mv "$dir/sim2.fq" "$dir/small2_2.fq" || return 1
        ;;
    bact)
        python3 "$tools" genome bact 31 "$dir/genome" >/dev/null || return 1
        for i in 1 2 3 4; do artJob "$dir/genome/bact$i.fa" 75 $((31 + i)) "$dir/sim$i"; done | parallel ||
            return 1
        for i in 1 2 3 4; do
            mv "$dir/sim${i}1.fq" "$dir/bact_$((2 * i - 1)).fq" && mv "$dir/sim${i}2.fq" "$dir/bact_$((2 * i)).fq" ||
                return 1
        done
        ;;
    big | big60)
        local cov=30 seed=11
        [ "$set" = big60 ] && cov=60 seed=111
        # Both sets read the same genome: big60 takes big's.
        if [ "$set" = big60 ]; then
            generateGenomeOnly big || return 1
            g=$dataDir/big/genome
        else
            python3 "$tools" genome big 11 "$dir/genome" >/dev/null || return 1
            g=$dir/genome
        fi
        for i in 1 2 3 4 5 6 7 8; do artJob "$g/big_part$i.fa" $cov $((seed + i)) "$dir/sim$i"; done | parallel ||
            return 1
        for i in 1 2 3 4 5 6 7 8; do
            mv "$dir/sim${i}1.fq" "$(printf '%s/%s_%02d.fq' "$dir" "$set" $((2 * i - 1)))" &&
                mv "$dir/sim${i}2.fq" "$(printf '%s/%s_%02d.fq' "$dir" "$set" $((2 * i)))" || return 1
        done
        ;;
    hifi)
        generateGenomeOnly big || return 1
        g=$dataDir/big/genome
        for i in 1 2 3 4; do
            printf 'python3 %q hifi %s %q 3' "$tools" $((60 + i)) "$dir/hifi_$i.fq"
            printf ' %q' "$g"/big_part[1-8].fa
            printf ' >/dev/null\n'
        done | parallel || return 1
        ;;
    tiny)
        python3 "$tools" genome tiny 41 "$dir/genome" >/dev/null &&
            python3 "$tools" longreads "$dir/genome/tiny.fa" 42 "$dir/tiny" 3 20 >/dev/null || return 1
        ;;
    *) echo "scale_bench.sh: unknown data set $set" >&2; return 1 ;;
    esac
    rm -f "$dir"/sim*.log
    find "$dir" -maxdepth 1 -name '*.fq' | sort >"$dir/files.lst"
    echo "$set generated in $((SECONDS - start)) s: $(wc -l <"$dir/files.lst") files, $(xargs -d '\n' du -cb <"$dir/files.lst" | tail -1 | cut -f1) bytes"
    touch "$dir/complete"
}

# The genome of big alone (for big60 when big's reads are not wanted).
generateGenomeOnly() {
    local dir=$dataDir/$1/genome
    [ -f "$dataDir/$1/complete" ] || [ -f "$dir/complete" ] && return 0
    mkdir -p "$dir" && python3 "$tools" genome "$1" 11 "$dir" >/dev/null && touch "$dir/complete"
}

mkdir -p "$dataDir" "$workParent" || exit 2
sets=()
declare -A setProgs=()
for item in $setList; do
    name=${item%%:*}
    sets+=("$name")
    if [ "$item" != "$name" ]; then setProgs[$name]=${item#*:}; else setProgs[$name]=$progList; fi
    setProgs[$name]=${setProgs[$name]//,/ }
done
for set in "${sets[@]}"; do
    generate "$set" || { echo "scale_bench.sh: generating $set failed (see $dataDir/$set)" >&2; exit 1; }
done
[ "$generateOnly" = 1 ] && exit 0

# A fresh directory of our own: several runs may share the machine, and nothing else is ever removed.
session=$(mktemp -d "$workParent/varnok-scale.XXXXXX") || exit 2
[ -n "$resultsFile" ] || resultsFile=$session/results.jsonl
touch "$resultsFile"
failures=0

# One watched run in its own fresh directory RUN (tmp/ and out/ under it). Sets runOk.
watched() { # run set threads program rep kind expect -- command...
    local run=$1 set=$2 t=$3 prog=$4 rep=$5 kind=$6 expect=$7
    shift 8
    python3 "$tools" run --log "$run/log" --watch "$run/tmp" --cap-gb "$capGb" --limit "$limit" \
        --results "$resultsFile" --expect "$expect" --set "$set" --k "$merSize" --threads "$t" --program "$prog" --rep "$rep" \
        --kind "$kind" -- "$@"
    runOk=$?
}

lastResult() { tail -1 "$resultsFile" | python3 -c 'import json, sys; r = json.load(sys.stdin); print(
    "%-7s k %-2s %3s  %-10s %s" % (r["set"], r["k"], r["threads"], r["program"],
    "%8.2f s %8.2f s CPU %6.2f GiB RSS %6.2f GiB tmp" % (r["wall"], r["cpu"], r["rss_gb"], r["disk_gb"]) + ("" if r["ok"] else "  " + r["note"])))'; }

finishRun() { # run: keeps the logs of a failed run, removes everything else
    local run=$1
    if [ "$runOk" = 0 ]; then
        rm -rf "$run"
    else
        failures=$((failures + 1))
        rm -rf "$run/tmp" "$run/out"
    fi
}

timedRun() { # set threads program rep
    local set=$1 t=$2 prog=$3 rep=$4 files=$dataDir/$1/files.lst
    local run=$session/${set}_k${merSize}_t${t}_${prog}_r$rep
    mkdir -p "$run/tmp" "$run/out"
    case "$prog" in
    varnok)
        mapfile -t readFiles <"$files"
        # shellcheck disable=SC2086 # extra is a list of arguments
        watched "$run" "$set" "$t" varnok "$rep" timing "$run/out/v_$merSize$tableSuffix" -- "$varnok" "$run/out/v" \
            "${readFiles[@]}" -k "$merSize" "${varnokStrand[@]}" -t "$t" -tmp "$run/tmp" $extra
        ;;
    kmc)
        watched "$run" "$set" "$t" kmc "$rep" timing "$run/out/db.kmc_suf" -- kmc -k"$merSize" "${kmcStrand[@]}" -ci1 \
            -cs4294967295 -t"$t" "@$files" "$run/out/db" "$run/tmp"
        ;;
    kmcm)
        watched "$run" "$set" "$t" "kmc -m$kmcMem" "$rep" timing "$run/out/db.kmc_suf" -- kmc -k"$merSize" "${kmcStrand[@]}" \
            -ci1 -cs4294967295 -t"$t" -m"$kmcMem" "@$files" "$run/out/db" "$run/tmp"
        ;;
    *) echo "scale_bench.sh: unknown program $prog" >&2; exit 2 ;;
    esac
    lastResult
    finishRun "$run"
}

# Writes one check record: set, whether the counts agree, and the note (of the set at k = merSize).
checkRecord() {
    python3 -c 'import json, sys; print(json.dumps({"kind": "check", "set": sys.argv[1], "k": sys.argv[4],
        "ok": sys.argv[2] == "1", "note": sys.argv[3]}))' "$1" "$2" "$3" "$merSize" >>"$resultsFile"
    echo "$1 k $merSize: counts: $3"
}

# The check: varnok's text export against KMC's sorted dump, streamed into cmp.
checkSet() { # set threads
    local set=$1 t=$2 files=$dataDir/$1/files.lst run=$session/check_$1_k$merSize
    mkdir -p "$run/tmp" "$run/out"
    mapfile -t readFiles <"$files"
    # shellcheck disable=SC2086 # extra is a list of arguments
    watched "$run" "$set" "$t" varnok 1 check-run "$run/out/v.txt" -- "$varnok" "$run/out/v" "${readFiles[@]}" \
        -k "$merSize" "${varnokStrand[@]}" -t "$t" -tmp "$run/tmp" -text "$run/out/v.txt" -tf summed $extra
    if [ "$runOk" != 0 ]; then
        checkRecord "$set" 0 "not checked: the varnok run with the text export did not complete (logs in $run)"
        finishRun "$run"
        return
    fi
    mv "$run/log" "$run/varnok.log"
    rm -rf "$run/tmp" && mkdir -p "$run/tmp"
    watched "$run" "$set" "$t" "kmc -m$kmcMem" 1 check-run "$run/out/db.kmc_suf" -- kmc -k"$merSize" "${kmcStrand[@]}" \
        -ci1 -cs4294967295 -t"$t" -m"$kmcMem" "@$files" "$run/out/db" "$run/tmp"
    if [ "$runOk" != 0 ]; then
        checkRecord "$set" 0 "not checked: KMC did not complete (logs in $run)"
        finishRun "$run"
        return
    fi
    mv "$run/log" "$run/kmc.log"
    local distinct total
    distinct=$(awk -F: '/No. of unique counted k-mers/ {gsub(/ /, "", $2); print $2}' "$run/kmc.log")
    total=$(awk -F: '/Total no. of k-mers/ {gsub(/ /, "", $2); print $2}' "$run/kmc.log")
    watched "$run" "$set" "$t" cmp 1 check-run "" -- bash -c \
        "kmc_tools transform '$run/out/db' dump -s /dev/stdout | cmp - '$run/out/v.txt'"
    if [ "$runOk" = 0 ]; then
        checkRecord "$set" 1 "MATCH ($distinct distinct, $total occurrences)"
        finishRun "$run"
        return
    fi
    local line first
    line=$(sed -n 's/.* differ: .*line \([0-9]*\).*/\1/p' "$run/log" | head -1)
    if [ -n "$line" ]; then
        first="line $line: kmc '$(kmc_tools transform "$run/out/db" dump -s /dev/stdout 2>/dev/null |
            sed -n "${line}{p;q}" | tr '\t' ' ')', varnok '$(sed -n "${line}{p;q}" "$run/out/v.txt" | tr '\t' ' ')'"
    else
        first=$(grep -v '^Command\|^\s' "$run/log" | tail -1)
    fi
    checkRecord "$set" 0 "DIFFER: $first"
    finishRun "$run"
}

kmcVersion=$(kmc 2>&1 | sed -n 's/^K-Mer Counter (KMC) ver\. \([^ ]*\).*/\1/p' | head -1)
varnokVersion=$("$varnok" --version 2>&1 | head -1)
firstThreads=${threadList%% *}
echo "varnok: $varnok ($varnokVersion) ${extra:+extra arguments: $extra}"
echo "KMC: ${kmcVersion:-unknown}; cap ${capGb} GiB resident, limit ${limit} s per run; work in $session"
for set in "${sets[@]}"; do
    progs=${setProgs[$set]}
    for merSize in $kList; do
        for rep in $(seq 1 "$reps"); do
            for t in $threadList; do
                for prog in $progs; do timedRun "$set" "$t" "$prog" "$rep"; done
            done
        done
        if [ "$check" = 1 ]; then
            case " $progs " in
            *" varnok "*)
                if grep -q "\"set\": \"$set\", \"k\": \"$merSize\", \"threads\": \"[0-9]*\", \"program\": \"varnok\", .*\"ok\": true" \
                    "$resultsFile"; then
                    checkSet "$set" "$firstThreads"
                else
                    checkRecord "$set" 0 "not checked: no varnok run completed"
                fi
                ;;
            esac
        fi
    done
done

header=("Scale benchmark $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores (nproc), $(awk '/MemTotal/ {printf "%.0f", $2 / 1048576}' /proc/meminfo) GB memory; k = ${kList// /, }, $strandText; varnok $varnokVersion${extra:+ with $extra}, KMC ${kmcVersion:-?}; resident-memory cap $capGb GiB per run")
echo
python3 "$tools" table "$resultsFile" "$markdown" "$dataDir" "${header[@]}"
echo
echo "Markdown table: $markdown; results: $resultsFile"
if [ "$failures" -gt 0 ]; then
    echo "logs of the failed runs kept in $session"
elif [ "$resultsFile" = "$session/results.jsonl" ]; then
    cp "$resultsFile" "$dataDir/last-results.jsonl" && rm -rf "$session"
else
    rm -rf "$session"
fi
