"""Writes the statistics of a sharded run: the final table's figures (varnok-tools info), its count
histogram (varnok-tools histo), and the totals of the shard runs summed.

    report.py STATS_OUT FINAL_TABLE SHARD_STATS...
"""

import os
import re
import subprocess
import sys
import tempfile

# The totals of a varnok statistics file that add up over shards: every read and k-mer position was seen
# by exactly one shard. The written and dropped figures do not add up (a k-mer seen in several shards is
# one entry of the whole), so they come from the final table instead.
SUMMED_LABELS = (
    "reads",
    "k-mer positions tiled, plus one per tiled read",
    "k-mer positions skipped for a non-base (such as N)",
    "k-mers counted",
)
TOTAL_LINE = re.compile(r"^([0-9]+) (.+)$")


def shard_totals(paths):
    sums = dict.fromkeys(SUMMED_LABELS, 0)
    for path in paths:
        found = set()
        with open(path, encoding="utf-8") as stats:
            for line in stats:
                match = TOTAL_LINE.match(line.rstrip("\n"))
                if match and match.group(2) in sums:
                    sums[match.group(2)] += int(match.group(1))
                    found.add(match.group(2))
        missing = [label for label in SUMMED_LABELS if label not in found]
        if missing:
            sys.exit(f"{path}: not a complete varnok statistics file (no '{missing[0]}' line)")
    return sums


def tool_output(*args):
    run = subprocess.run(["varnok-tools", *args], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(run.stderr.strip() or f"varnok-tools {args[0]} failed with status {run.returncode}")
    return run.stdout


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip())
    out, table, shard_stats = argv[0], argv[1], argv[2:]
    sums = shard_totals(shard_stats)
    lines = [f"> varnok sharded run: {len(shard_stats)} shard(s) merged into {table}", ""]
    lines += tool_output("info", table).rstrip("\n").split("\n")
    lines += ["", "count\tk-mers"]
    lines += tool_output("histo", table).rstrip("\n").split("\n")
    lines += ["", "summed over the shard runs:"]
    lines += [f"{sums[label]} {label}" for label in SUMMED_LABELS]
    directory = os.path.dirname(os.path.abspath(out))
    with tempfile.NamedTemporaryFile("w", dir=directory, prefix=".stats.", delete=False) as staging:
        staging.write("\n".join(lines) + "\n")
    os.chmod(staging.name, 0o644)
    os.replace(staging.name, out)


if __name__ == "__main__":
    main(sys.argv[1:])
