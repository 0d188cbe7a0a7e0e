#!/usr/bin/env python3
"""Checks varnok-tools spectrum and profile on generated reads of known genomes.

For each case a random genome is drawn and reads sampled from it (bench/simulate_reads.py: 150 bp,
substitution errors at the case's rate, FASTA; diploid with --heterozygosity, repeat families of exact
copies with --repeat-share), counted by varnok (k = 25, canonical), and the estimates compared with the
truth. The spectrum's k-mer coverage peak, for reads of length L drawn uniformly over a genome of length G,
is the error-free coverage of a genome k-mer

    reads * (L - k + 1) / (G - L + 1) * (1 - e)^k

(a diploid genome's homozygous k-mers have that coverage, its heterozygous ones half); its haploid cases
pass when the genome size is within 5% and the peak within one count. The profile (--ploidy 2 for the
diploid cases) passes when the haploid length is within 2%, the heterozygosity within 0.1 percentage point,
the error rate within 20% and the repeat length (bases in repeat copies, as the simulator reports them)
within 20%, and the fit converged.

--bench-sets also checks the data sets of bench/scale_bench.sh (ART HiSeq 2500 pairs of the genomes of
bench/scale_tools.py: small2, 5 Mbp at 50x; bact, four bacteria at 75x; big, 120 Mbp with repeat families at
30x), whose sizes must stay within 1%. Every child process is watched and killed above 8 GB resident. The
data lives under --work and is deleted at the end (unless --keep).
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
K, READ_LENGTH = 25, 150
RSS_LIMIT = 8 * 1024**3

# (genome size, coverage, heterozygosity, error rate, repeat share)
CASES = [
    (1_000_000, 15, 0, 0.01, 0), (1_000_000, 50, 0, 0.005, 0), (5_000_000, 20, 0, 0.005, 0),
    (5_000_000, 100, 0, 0.01, 0), (20_000_000, 50, 0, 0.005, 0.10), (20_000_000, 25, 0, 0.01, 0.20),
    (100_000_000, 20, 0, 0.005, 0.10),
    (5_000_000, 20, 0.01, 0.005, 0), (5_000_000, 50, 0.01, 0.005, 0), (5_000_000, 100, 0.01, 0.005, 0),
    (5_000_000, 30, 0.001, 0.005, 0), (5_000_000, 100, 0.001, 0.01, 0), (5_000_000, 50, 0.005, 0.005, 0),
    (5_000_000, 40, 0.005, 0.005, 0.05), (5_000_000, 60, 0.02, 0.01, 0), (5_000_000, 15, 0.02, 0.005, 0),
    (20_000_000, 20, 0.01, 0.005, 0), (20_000_000, 30, 0.005, 0.01, 0.15), (50_000_000, 30, 0.01, 0.005, 0.10),
]

# name: (scale_tools genome kind, seed, genome size, [(fasta, coverage, seed)])
BENCH_SETS = {
    "small2": ("small2", 21, 5_000_000, [("small2.fa", 50, 21)]),
    "bact": ("bact", 31, 18_600_000, [("bact%d.fa" % i, 75, 30 + i) for i in range(1, 5)]),
    "big": ("big", 11, 120_000_000, [("big_part%d.fa" % i, 30, 10 + i) for i in range(1, 9)]),
}


def run_watched(command, stdout=None):
    """Runs command, killing it when its resident memory passes RSS_LIMIT; returns its standard output."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE if stdout is None else stdout,
                               stderr=subprocess.PIPE, text=True)
    while process.poll() is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                for line in status:
                    if line.startswith("VmRSS:") and int(line.split()[1]) * 1024 > RSS_LIMIT:
                        process.kill()
                        raise RuntimeError("%s: over 8 GB resident, killed" % command[0])
        except FileNotFoundError:
            pass
        time.sleep(0.2)
    out, err = process.communicate()
    if process.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), process.returncode, err.strip()))
    return out


def figures(text):
    return dict(line.split("\t", 1) for line in text.strip().splitlines())


def case_name(case):
    genome, coverage, het, error, repeats = case
    name = "g%gM_c%d_e%g" % (genome / 1e6, coverage, 100 * error)
    if het:
        name += "_het%g" % (100 * het)
    if repeats:
        name += "_rep%g" % (100 * repeats)
    return name


def count_and_profile(prefix, reads, ploidy, args):
    """Counts the reads (then deletes them) and returns the spectrum's and the profile's figures."""
    run_watched([os.path.join(args.build, "varnok"), prefix, *reads, "-k", str(K), "-t", str(args.threads),
                 "-mem", "3G", "-histo", prefix + ".histo", "-tmp", args.work])
    for r in reads:
        os.remove(r)
    table = "%s_%d.cbt" % (prefix, K)
    tools = os.path.join(args.build, "varnok-tools")
    spectrum = figures(run_watched([tools, "spectrum", table, "-o", prefix + ".svg", "--force"]))
    from_histogram = figures(run_watched([tools, "spectrum", prefix + ".histo"]))
    profile = figures(run_watched([tools, "profile", table, "--ploidy", str(ploidy), "-o", prefix, "--force"]))
    os.remove(table)
    same = all(spectrum[key] == from_histogram[key] for key in ("peak_coverage", "genome_size", "error_kmers"))
    return spectrum, profile, same


def check(case, args):
    genome, coverage, het, error, repeats = case
    name = case_name(case)
    prefix = os.path.join(args.work, name)
    simulate = [sys.executable, os.path.join(HERE, "simulate_reads.py"), "-g", str(genome), "-c", str(coverage),
                "-e", str(error), "-l", str(READ_LENGTH), "-f", "fasta", "-s", str(1 + CASES.index(case)),
                "--heterozygosity", str(het), "--repeat-share", str(repeats), "--truth-out", prefix + ".truth",
                "-o", prefix]
    started = time.time()
    reads = run_watched(simulate).split()
    with open(prefix + ".truth") as truth:
        repeat_bases = int(figures(truth.read())["repeat_bases"])
    spectrum, profile, same = count_and_profile(prefix, reads, 2 if het else 1, args)
    no_reads = genome * coverage // READ_LENGTH
    peak = no_reads * (READ_LENGTH - K + 1) / (genome - READ_LENGTH + 1) * (1 - error) ** K
    return {
        "name": name, "genome": genome, "coverage": coverage, "het": het, "error": error,
        "repeat_bases": repeat_bases, "true_peak": peak, "spectrum": spectrum, "profile": profile,
        "same_from_histogram": same, "seconds": time.time() - started,
    }


def check_bench_set(name, args):
    kind, seed, size, parts = BENCH_SETS[name]
    folder = os.path.join(args.work, "set_" + name)
    os.makedirs(folder, exist_ok=True)
    run_watched([sys.executable, os.path.join(HERE, "scale_tools.py"), "genome", kind, str(seed), folder])
    def simulate(part):
        fasta, coverage, part_seed = part
        out = os.path.join(folder, fasta[:-3] + "_")
        run_watched(["art_illumina", "-ss", "HS25", "-p", "-l", "150", "-m", "400", "-s", "10", "-f",
                     str(coverage), "-rs", str(part_seed), "-na", "-i", os.path.join(folder, fasta), "-o", out])
        return [out + "1.fq", out + "2.fq"]

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        reads = [name for pair in pool.map(simulate, parts) for name in pair]
    spectrum, profile, same = count_and_profile(os.path.join(args.work, name), reads, 1, args)
    return {"name": name, "genome": size, "spectrum": spectrum, "profile": profile, "same_from_histogram": same}


def value(figure_set, key):
    text = figure_set.get(key, "NA")
    return float(text) if text != "NA" else float("nan")


def profile_passes(r):
    p = r["profile"]
    checks = [abs(value(p, "haploid_length") / r["genome"] - 1) <= 0.02,
              abs(value(p, "heterozygosity") - r["het"]) <= 0.001,
              abs(value(p, "error_rate") / r["error"] - 1) <= 0.2,
              p.get("converged") == "yes"]
    if r["repeat_bases"] > 0:
        checks.append(abs(value(p, "repeat_length") / r["repeat_bases"] - 1) <= 0.2)
    return all(checks)


def print_tables(results, sets):
    print("`spectrum`:\n")
    print("| genome | coverage | errors | heterozygosity | repeats | true peak | estimated peak | peak difference | "
          "estimated size | size error | valley | histogram gives the same | check |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    failures = 0
    for r in results:
        s = r["spectrum"]
        size_error = value(s, "genome_size") / r["genome"] - 1
        peak_difference = value(s, "peak_coverage") - r["true_peak"]
        passed = abs(size_error) <= 0.05 and abs(peak_difference) <= 1
        if not r["het"]:
            failures += not passed
        print("| %g Mbp | %dx | %g%% | %g%% | %.1f%% | %.2f | %s | %+.2f | %s | %+.2f%% | %s | %s | %s |" % (
            r["genome"] / 1e6, r["coverage"], 100 * r["error"], 100 * r["het"], 100 * r["repeat_bases"] / r["genome"],
            r["true_peak"], s["peak_coverage"], peak_difference, s["genome_size"], 100 * size_error, s["valley"],
            "yes" if r["same_from_histogram"] else "NO",
            ("pass" if passed else "FAIL") if not r["het"] else ("within" if passed else "outside") + " (diploid)"))
    print("\n`profile` (`--ploidy 2` for the diploid genomes):\n")
    print("| genome | coverage | errors | heterozygosity | repeat bases | haploid length | length error | "
          "heterozygosity found | error rate found | repeat length | repeat error | model fit | converged | check |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        p = r["profile"]
        passed = profile_passes(r)
        failures += not passed
        repeat_error = ("%+.1f%%" % (100 * (value(p, "repeat_length") / r["repeat_bases"] - 1))
                        if r["repeat_bases"] else "")
        print("| %g Mbp | %dx | %g%% | %g%% | %d | %s | %+.2f%% | %.2f%% | %.3f%% | %s | %s | %s | %s | %s |" % (
            r["genome"] / 1e6, r["coverage"], 100 * r["error"], 100 * r["het"], r["repeat_bases"],
            p["haploid_length"], 100 * (value(p, "haploid_length") / r["genome"] - 1),
            100 * value(p, "heterozygosity"), 100 * value(p, "error_rate"), p["repeat_length"], repeat_error,
            p["model_fit"], p["converged"], "pass" if passed else "FAIL"))
    if sets:
        print("\nThe bench sets (ART reads), sizes within 1%:\n")
        print("| set | genome | spectrum genome_size | error | profile haploid_length | error | repeat length | "
              "error rate | model fit | converged | check |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for r in sets:
            s, p = r["spectrum"], r["profile"]
            spectrum_error = value(s, "genome_size") / r["genome"] - 1
            profile_error = value(p, "haploid_length") / r["genome"] - 1
            passed = abs(spectrum_error) <= 0.01 and abs(profile_error) <= 0.01 and p["converged"] == "yes"
            failures += not passed
            print("| %s | %d | %s | %+.2f%% | %s | %+.2f%% | %s | %.3f%% | %s | %s | %s |" % (
                r["name"], r["genome"], s["genome_size"], 100 * spectrum_error, p["haploid_length"],
                100 * profile_error, p["repeat_length"], 100 * value(p, "error_rate"), p["model_fit"],
                p["converged"], "pass" if passed else "FAIL"))
    return failures


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="directory of varnok and varnok-tools")
    p.add_argument("--work", default="/tmp/varnok-spectrum", help="data directory (default /tmp/varnok-spectrum)")
    p.add_argument("--jobs", type=int, default=3, help="cases at a time (default 3)")
    p.add_argument("--threads", type=int, default=4, help="counting threads per case (default 4)")
    p.add_argument("--keep", action="store_true", help="keep the histograms and plots in --work")
    p.add_argument("--only", help="run only the cases whose name contains this text")
    p.add_argument("--bench-sets", action="store_true",
                   help="also check the sets of bench/scale_bench.sh (needs art_illumina; about 11 GB of reads "
                        "at a time in --work)")
    args = p.parse_args(argv)
    os.makedirs(args.work, exist_ok=True)
    cases = [c for c in CASES if not args.only or args.only in case_name(c)]
    # Largest first, so that the small ones fill in around them.
    cases.sort(key=lambda c: -c[0] * c[1])
    started = time.time()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda c: check(c, args), cases))
        sets = [check_bench_set(name, args) for name in BENCH_SETS] if args.bench_sets else []
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)
    results.sort(key=lambda r: (r["het"] > 0, r["genome"], r["coverage"], r["het"]))
    failures = print_tables(results, sets)
    print("%d cases in %.0f s" % (len(results) + len(sets), time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
