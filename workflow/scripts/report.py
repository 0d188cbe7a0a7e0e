"""Writes the statistics file of a sharded run in the layout of a single varnok run's: the heading, the
total, the four-column count histogram (summed over the slices' histograms, which count also the k-mers
the minimum count left out) and the seven totals, then the shard runs' timing and size lines.

    report.py STATS_OUT FINAL_TABLE MIN_COUNT SLICE_HISTOGRAM... -- SHARD_STATS...
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

# The totals of a varnok statistics file that add up over shards: every read and k-mer position was seen
# by exactly one shard. The written and dropped figures do not add up (a k-mer seen in several shards is
# one entry of the whole), so they come from the histogram of the whole instead.
SUMMED_LABELS = (
    "reads",
    "k-mer positions tiled, plus one per tiled read",
    "k-mer positions skipped for a non-base (such as N)",
    "k-mers counted",
)
TOTAL_LINE = re.compile(r"^([0-9]+) (.+)$")
# The shard runs' lines after the totals: seconds summed, bins and buckets summed, the largest peak of disk.
SECONDS_LINE = re.compile(r"^([0-9.]+) s (.+)$")
SIZE_LINE = re.compile(r"^(bins of super-k-mers|range buckets of the table|temporary disk at its peak): "
                       r"([0-9]+)( bytes)?$")
BUDGET_LINE = re.compile(r"^counted within a memory budget of ([0-9]+) bytes")


def fail(message):
    sys.stderr.write(f"report.py: {message}\n")
    sys.exit(1)


def shard_figures(paths):
    sums = dict.fromkeys(SUMMED_LABELS, 0)
    seconds, sizes, budget = {}, {}, 0
    for path in paths:
        found = set()
        with open(path, encoding="utf-8") as stats:
            for line in stats:
                line = line.rstrip("\n")
                if match := TOTAL_LINE.match(line):
                    if match.group(2) in sums:
                        sums[match.group(2)] += int(match.group(1))
                        found.add(match.group(2))
                elif match := SECONDS_LINE.match(line):
                    seconds[match.group(2)] = seconds.get(match.group(2), 0.0) + float(match.group(1))
                elif match := SIZE_LINE.match(line):
                    value = int(match.group(2))
                    merged = max if match.group(1).startswith("temporary") else (lambda a, b: a + b)
                    sizes[match.group(1)] = merged(sizes.get(match.group(1), 0), value)
                elif match := BUDGET_LINE.match(line):
                    budget = max(budget, int(match.group(1)))
        missing = [label for label in SUMMED_LABELS if label not in found]
        if missing:
            fail(f"{path}: not a complete varnok statistics file (no '{missing[0]}' line)")
    return sums, seconds, sizes, budget


def summed_histogram(paths):
    rows = {}
    for path in paths:
        with open(path, encoding="utf-8") as histogram:
            for number, line in enumerate(histogram, 1):
                fields = line.split("\t")
                if len(fields) != 2 or not fields[0].isdigit() or not fields[1].strip().isdigit():
                    fail(f"{path}: line {number}: not a 'count<TAB>k-mers' line")
                rows[int(fields[0])] = rows.get(int(fields[0]), 0) + int(fields[1])
    return rows


def single(value):
    """value rounded to single precision, as the counter rounds both numbers of a percentage."""
    return struct.unpack("f", struct.pack("f", float(value)))[0]


def percentage(occurrences, all_occurrences):
    if all_occurrences == 0:
        return "-nan"  # 0 of 0, as the counter prints it
    return f"{single(occurrences) / single(all_occurrences) * 100.0:.4f}"


def table_distinct(table):
    run = subprocess.run(["varnok-tools", "info", table], capture_output=True, text=True)
    if run.returncode != 0:
        fail(run.stderr.strip() or f"varnok-tools info failed with status {run.returncode}")
    return int(run.stdout.splitlines()[1].split("\t")[3])


def main(argv):
    if len(argv) < 5 or "--" not in argv:
        fail(__doc__.strip())
    split = argv.index("--")
    out, table, min_count, histograms, shard_stats = argv[0], argv[1], int(argv[2]), argv[3:split], argv[split + 1:]
    sums, seconds, sizes, budget = shard_figures(shard_stats)
    rows = summed_histogram(histograms)
    rows.setdefault(1, 0)
    all_occurrences = sums["k-mers counted"]
    dropped = sum(count * mers for count, mers in rows.items() if count < min_count)
    distinct = sum(mers for count, mers in rows.items() if count >= min_count)
    if distinct != table_distinct(table):
        fail(f"{table}: the slices' histograms count {distinct} k-mers, the table holds another number")

    def plural(number, word):
        return f"{number} {word}{'' if number == 1 else 's'}"

    lines = [f">varnok sharded run: {plural(len(shard_stats), 'shard')} merged in "
             f"{plural(len(histograms), 'slice')} into {table}",
             "count\tk-mers\toccurrences\tpercent of all occurrences",
             f"Total k-mer occurrences: {all_occurrences}"]
    for count in sorted(rows):
        occurrences = count * rows[count]
        lines.append(f"{count}\t{rows[count]}\t{occurrences}\t{percentage(occurrences, all_occurrences)}")
    lines.append("")
    lines += [f"{sums[label]} {label}" for label in SUMMED_LABELS]
    lines += [f"{distinct} distinct k-mers written",
              f"{all_occurrences - dropped} k-mer occurrences written",
              f"{dropped} k-mer occurrences dropped below the minimum count"]
    # What the shard runs took, together: their seconds and sizes summed, the largest disk peak and budget.
    lines += [f"{value:.3f} s {label}" for label, value in seconds.items()]
    lines += [f"{label}: {value}" + (" bytes" if label.startswith("temporary") else "")
              for label, value in sizes.items()]
    if budget:
        lines.append(f"counted within a memory budget of {budget} bytes ({budget / (1 << 30):.1f} GiB)")
    directory = os.path.dirname(os.path.abspath(out))
    with tempfile.NamedTemporaryFile("w", dir=directory, prefix=".stats.", delete=False) as staging:
        staging.write("\n".join(lines) + "\n")
    os.chmod(staging.name, 0o644)
    os.replace(staging.name, out)


if __name__ == "__main__":
    main(sys.argv[1:])
