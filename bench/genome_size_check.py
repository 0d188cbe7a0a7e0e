#!/usr/bin/env python3
"""Checks varnok-tools spectrum on generated reads of known genomes.

For each case a random genome is drawn and reads sampled from it (bench/simulate_reads.py: 150 bp, 0.5%
substitution errors, FASTA), counted by varnok (k = 25, canonical), and the spectrum's estimates compared
with the truth: the genome size (the haploid length) and the k-mer coverage peak, which for reads of length
L drawn uniformly over a genome of length G is

    reads * (L - k + 1) / (G - L + 1) * (1 - e)^k

(error-free occurrences of a genome k-mer; a diploid genome's homozygous k-mers have that coverage, its
heterozygous ones half). Prints a table of true against estimated values; the haploid cases pass when the
genome size is within 5% and the peak within one count. Every child process is watched and killed above
8 GB resident. The data lives under --work and is deleted at the end (unless --keep).
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
K, READ_LENGTH, ERROR_RATE = 25, 150, 0.005
RSS_LIMIT = 8 * 1024**3

# (genome size, coverage, heterozygosity)
CASES = [(g, c, 0.0) for g in (1_000_000, 5_000_000, 20_000_000) for c in (20, 50, 100)] + [
    (5_000_000, 20, 0.01), (5_000_000, 50, 0.01), (5_000_000, 100, 0.01)]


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
    return dict(line.split("\t") for line in text.strip().splitlines())


def check(case, args):
    genome, coverage, het = case
    name = "g%dM_c%d%s" % (genome // 1_000_000, coverage, "_het" if het else "")
    prefix = os.path.join(args.work, name)
    simulate = [sys.executable, os.path.join(HERE, "simulate_reads.py"), "-g", str(genome), "-c", str(coverage),
                "-e", str(ERROR_RATE), "-l", str(READ_LENGTH), "-f", "fasta", "-s", str(1 + CASES.index(case)),
                "-o", prefix]
    if het:
        simulate += ["--heterozygosity", str(het)]
    started = time.time()
    reads = run_watched(simulate).split()
    run_watched([os.path.join(args.build, "varnok"), prefix, *reads, "-k", str(K), "-t", str(args.threads),
                 "-mem", "3G", "-histo", prefix + ".histo", "-tmp", args.work])
    for r in reads:
        os.remove(r)
    table = "%s_%d.cbt" % (prefix, K)
    tools = os.path.join(args.build, "varnok-tools")
    estimated = figures(run_watched([tools, "spectrum", table, "-o", prefix + ".svg"]))
    from_histogram = figures(run_watched([tools, "spectrum", prefix + ".histo"]))
    os.remove(table)
    no_reads = genome * coverage // READ_LENGTH
    peak = no_reads * (READ_LENGTH - K + 1) / (genome - READ_LENGTH + 1) * (1 - ERROR_RATE) ** K
    return {
        "name": name, "genome": genome, "coverage": coverage, "het": het, "true_peak": peak,
        "peak": float(estimated["peak_coverage"]), "size": float(estimated["genome_size"]),
        "error_share": float(estimated["error_share"]), "valley": estimated["valley"],
        "same_from_histogram": all(estimated[key] == from_histogram[key]
                                   for key in ("peak_coverage", "genome_size", "error_kmers")),
        "seconds": time.time() - started,
    }


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="directory of varnok and varnok-tools")
    p.add_argument("--work", default="/tmp/varnok-spectrum", help="data directory (default /tmp/varnok-spectrum)")
    p.add_argument("--jobs", type=int, default=3, help="cases at a time (default 3)")
    p.add_argument("--threads", type=int, default=4, help="counting threads per case (default 4)")
    p.add_argument("--keep", action="store_true", help="keep the histograms and plots in --work")
    p.add_argument("--only", help="run only the cases whose name contains this text")
    args = p.parse_args(argv)
    os.makedirs(args.work, exist_ok=True)
    cases = [c for c in CASES if not args.only or args.only in
             "g%dM_c%d%s" % (c[0] // 1_000_000, c[1], "_het" if c[2] else "")]
    # Largest first, so that the small ones fill in around them.
    cases.sort(key=lambda c: -c[0] * c[1])
    started = time.time()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda c: check(c, args), cases))
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)
    results.sort(key=lambda r: (r["het"], r["genome"], r["coverage"]))
    print("| genome | coverage | heterozygosity | true peak | estimated peak | peak difference | true size | "
          "estimated size | size error | valley | error k-mers | histogram gives the same | check |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    failures = 0
    for r in results:
        size_error = r["size"] / r["genome"] - 1
        peak_difference = r["peak"] - r["true_peak"]
        passed = abs(size_error) <= 0.05 and abs(peak_difference) <= 1
        if not r["het"]:
            failures += not passed
        print("| %g Mbp | %dx | %g%% | %.2f | %.2f | %+.2f | %d | %d | %+.2f%% | %s | %.1f%% | %s | %s |" % (
            r["genome"] / 1e6, r["coverage"], 100 * r["het"], r["true_peak"], r["peak"], peak_difference,
            r["genome"], r["size"], 100 * size_error, r["valley"], 100 * r["error_share"],
            "yes" if r["same_from_histogram"] else "NO",
            ("pass" if passed else "FAIL") if not r["het"] else ("within" if passed else "outside") + " (diploid)"))
    print("%d cases in %.0f s" % (len(results), time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
