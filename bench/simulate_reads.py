#!/usr/bin/env python3
"""Generates a random genome and sequencing reads sampled from it, for benchmarks and count comparisons.

Reads of one length are drawn uniformly from the genome at the requested coverage, half of them from the
reverse strand, with independent substitution errors (an error always changes the base) and optional N
bases. Output is FASTQ (constant quality 'I') or FASTA, optionally gzipped, dealt round-robin into N files.
The same seed and genome parameters give the same genome and the same reads, whatever the number of files,
format or compression. Prints the written read files, one path per line.

Standard library only.
"""

import argparse
import gzip
import math
import os
import random
import sys

COMPLEMENT = str.maketrans("ACGT", "TGCA")
OTHER_BASES = {"A": "CGT", "C": "AGT", "G": "ACT", "T": "ACG"}


def parse_size(text):
    """Accepts plain integers and the suffixes k, M, G (powers of 1000), e.g. 4M."""
    scale = {"k": 10**3, "K": 10**3, "m": 10**6, "M": 10**6, "g": 10**9, "G": 10**9}
    if text and text[-1] in scale:
        return int(float(text[:-1]) * scale[text[-1]])
    return int(text)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--genome-size", "-g", type=parse_size, default=parse_size("4M"),
                   help="genome length in bases (suffixes k, M, G; default 4M)")
    p.add_argument("--read-length", "-l", type=int, default=150, help="read length (default 150)")
    p.add_argument("--coverage", "-c", type=float, default=50.0, help="mean coverage (default 50)")
    p.add_argument("--error-rate", "-e", type=float, default=0.01,
                   help="substitution error rate per base (default 0.01)")
    p.add_argument("--heterozygosity", type=float, default=0.0,
                   help="diploid genome: the second haplotype differs from the first by substitutions at this "
                        "rate per base, and each read comes from either haplotype with equal chance "
                        "(default 0: haploid)")
    p.add_argument("--repeat-share", type=float, default=0.0,
                   help="share of the genome made of repeat families: units of 2 to 8 kbp, each copied 2 to 8 "
                        "times exactly, laid between stretches of unique sequence (default 0)")
    p.add_argument("--truth-out", help="write the genome's repeat_bases (bases in repeat copies) to this path")
    p.add_argument("--n-rate", type=float, default=0.0, help="rate of bases replaced by N (default 0)")
    p.add_argument("--lower-case", action="store_true", help="write every other read in lower case")
    p.add_argument("--format", "-f", choices=("fastq", "fasta"), default="fastq")
    p.add_argument("--gzip", "-z", action="store_true", help="gzip the read files (adds .gz)")
    p.add_argument("--files", "-n", type=int, default=1, help="number of read files (default 1)")
    p.add_argument("--seed", "-s", type=int, default=1, help="random seed (default 1)")
    p.add_argument("--genome-out", help="also write the genome as FASTA to this path")
    p.add_argument("--out", "-o", required=True,
                   help="output prefix: PREFIX.fq, or PREFIX_1.fq .. PREFIX_N.fq for several files")
    a = p.parse_args(argv)
    if a.genome_size < 1 or a.read_length < 1 or a.read_length > a.genome_size:
        p.error("need 1 <= read length <= genome size")
    if a.files < 1 or a.coverage < 0 or not 0 <= a.error_rate <= 1 or not 0 <= a.n_rate <= 1 \
            or not 0 <= a.heterozygosity <= 1 or not 0 <= a.repeat_share < 1:
        p.error("bad files, coverage or rate")
    return a


def positions(rng, rate, length):
    """Positions hit by independent events of probability rate, by geometric gaps (cheap for low rates)."""
    if rate <= 0:
        return []
    if rate >= 1:
        return list(range(length))
    # The gap before the next hit is geometric: floor of an exponential with rate -ln(1 - rate).
    lam = -math.log1p(-rate)
    hits = []
    i = int(rng.expovariate(lam))
    while i < length:
        hits.append(i)
        i += 1 + int(rng.expovariate(lam))
    return hits


def draw_genome(rng, size, repeat_share):
    """A random genome; with repeat_share > 0, families of exact copies take that share of it, each copy
    between two stretches of unique sequence, so that the bases in copies are known exactly. Returns the
    genome and the bases in repeat copies."""
    if repeat_share <= 0:
        return "".join(rng.choices("ACGT", k=size)), 0
    repeat_rng = random.Random(rng.random())
    copies = []
    target = int(size * repeat_share)
    while sum(len(c) for c in copies) < target:
        unit = "".join(repeat_rng.choices("ACGT", k=repeat_rng.randint(2000, 8000)))
        copies += [unit] * repeat_rng.randint(2, 8)
    repeat_bases = sum(len(c) for c in copies)
    unique = "".join(rng.choices("ACGT", k=max(0, size - repeat_bases)))
    repeat_rng.shuffle(copies)
    cuts = sorted(repeat_rng.randint(0, len(unique)) for _ in copies)
    pieces, at = [], 0
    for cut, copy in zip(cuts, copies):
        pieces += [unique[at:cut], copy]
        at = cut
    pieces.append(unique[at:])
    return "".join(pieces), repeat_bases


def file_names(a):
    ext = ".fq" if a.format == "fastq" else ".fa"
    if a.gzip:
        ext += ".gz"
    if a.files == 1:
        return [a.out + ext]
    return ["%s_%d%s" % (a.out, i + 1, ext) for i in range(a.files)]


def open_out(path, gz):
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    if gz:
        return gzip.open(path, "wt", compresslevel=1, newline="\n")
    return open(path, "w", newline="\n", buffering=1 << 20)


def main(argv):
    a = parse_args(argv)
    # Separate streams so that the reads do not depend on how the genome was drawn beyond its content,
    # and the N and case options do not change the error pattern.
    genome_rng = random.Random(a.seed)
    read_rng = random.Random(a.seed * 1000003 + 1)
    n_rng = random.Random(a.seed * 1000003 + 2)

    genome, repeat_bases = draw_genome(genome_rng, a.genome_size, a.repeat_share)
    if a.truth_out:
        with open(a.truth_out, "w") as t:
            t.write("repeat_bases\t%d\n" % repeat_bases)
    haplotypes = [genome]
    if a.heterozygosity > 0:
        # Own streams, so that a haploid run's reads stay as they were.
        het_rng = random.Random(a.seed * 1000003 + 3)
        bases = list(genome)
        for i in positions(het_rng, a.heterozygosity, a.genome_size):
            bases[i] = het_rng.choice(OTHER_BASES[bases[i]])
        haplotypes.append("".join(bases))
        haplotype_rng = random.Random(a.seed * 1000003 + 4)
    if a.genome_out:
        with open_out(a.genome_out, False) as g:
            g.write(">genome\n")
            for i in range(0, len(genome), 80):
                g.write(genome[i:i + 80] + "\n")

    length = a.read_length
    no_of_reads = int(a.genome_size * a.coverage / length)
    names = file_names(a)
    outs = [open_out(n, a.gzip) for n in names]
    quality = "I" * length
    batches = [[] for _ in outs]
    last_start = a.genome_size - length
    for r in range(no_of_reads):
        start = read_rng.randint(0, last_start)
        source = haplotypes[haplotype_rng.randrange(2)] if len(haplotypes) == 2 else genome
        read = source[start:start + length]
        errors = positions(read_rng, a.error_rate, length)
        if errors:
            bases = list(read)
            for i in errors:
                bases[i] = read_rng.choice(OTHER_BASES[bases[i]])
            read = "".join(bases)
        if read_rng.random() < 0.5:
            read = read.translate(COMPLEMENT)[::-1]
        ns = positions(n_rng, a.n_rate, length)
        if ns:
            bases = list(read)
            for i in ns:
                bases[i] = "N"
            read = "".join(bases)
        if a.lower_case and r % 2 == 1:
            read = read.lower()
        f = r % len(outs)
        if a.format == "fastq":
            batches[f].append("@r%d\n%s\n+\n%s\n" % (r, read, quality))
        else:
            batches[f].append(">r%d\n%s\n" % (r, read))
        if len(batches[f]) >= 4096:
            outs[f].write("".join(batches[f]))
            batches[f].clear()
    for f, out in enumerate(outs):
        out.write("".join(batches[f]))
        out.close()
    for n in names:
        print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
