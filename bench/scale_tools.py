#!/usr/bin/env python3
"""Helpers of bench/scale_bench.sh: reproducible genomes and long reads, a watched run, the result tables.

  scale_tools.py genome KIND SEED OUTDIR    writes the genome of KIND (big, bact, small2, tiny) as FASTA
                                            files for the read simulator, prints their paths
  scale_tools.py longreads GENOME SEED OUT_PREFIX FILES MBYTES
                                            long reads with about 5% errors (substitutions, insertions,
                                            deletions), FASTQ, dealt round-robin into FILES files
  scale_tools.py hifi SEED OUT COVERAGE GENOME...
                                            HiFi-like reads (10-20 kbp, 0.2% substitutions, both strands) of
                                            the genome made of the FASTA files GENOME... at COVERAGE, FASTQ
  scale_tools.py run [options] -- COMMAND...
                                            runs COMMAND under /usr/bin/time -v with a resident-memory cap
                                            and a time limit, samples the disk use of a directory, and
                                            appends one JSON line to the results file
  scale_tools.py table RESULTS MARKDOWN DATADIR [header lines...]
                                            prints the table of the results and writes it as Markdown

The same seed gives the same genome and reads with any Python 3.9 or later (random.Random is stable).
Standard library only.
"""

import json
import math
import os
import random
import signal
import statistics
import subprocess
import sys
import time

COMPLEMENT = bytes.maketrans(b"ACGT", b"TGCA")
LINE = 80


def base_table(gc):
    """Maps a random byte to a base: below the GC threshold to C or G, else to A or T, by the low bit."""
    threshold = round(gc * 256)
    out = bytearray(256)
    for b in range(256):
        if b < threshold:
            out[b] = ord("C") if b & 1 else ord("G")
        else:
            out[b] = ord("A") if b & 1 else ord("T")
    return bytes(out)


def random_bases(rng, n, gc):
    return bytearray(rng.randbytes(n).translate(base_table(gc)))


def mutate(rng, seq, divergence):
    """Substitutes a fraction divergence of the bases (each hit changes the base) and adds one small
    insertion or deletion for every ten substitutions, so that copies differ also in phase."""
    seq = bytearray(seq)
    n = len(seq)
    for _ in range(int(round(n * divergence))):
        i = rng.randrange(n)
        old = seq[i]
        seq[i] = rng.choice([b for b in b"ACGT" if b != old])
    for _ in range(int(round(n * divergence / 10))):
        i = rng.randrange(len(seq))
        if rng.random() < 0.5:
            seq[i:i] = random_bases(rng, rng.randint(1, 3), 0.5)
        else:
            del seq[i:i + rng.randint(1, 3)]
    return seq


def place(rng, genome, piece):
    """Overwrites a random stretch of the genome with piece, on a random strand."""
    if rng.random() < 0.5:
        piece = bytes(piece).translate(COMPLEMENT)[::-1]
    if len(piece) >= len(genome):
        return
    start = rng.randrange(len(genome) - len(piece))
    genome[start:start + len(piece)] = piece


def add_families(rng, genome, families):
    """families: (element length, copies, divergence of the family); each copy diverges from the family's
    consensus by the family divergence times a factor drawn in [0.5, 1.5]."""
    for length, copies, divergence in families:
        consensus = random_bases(rng, length, 0.45)
        for _ in range(copies):
            place(rng, genome, mutate(rng, consensus, divergence * rng.uniform(0.5, 1.5)))


def add_tandems(rng, genome, arrays):
    """Tandem arrays: a unit of 2 to 200 bases (log-uniform) repeated to 0.5 to 20 kbp, 1-5% divergence."""
    for _ in range(arrays):
        unit = random_bases(rng, int(math.exp(rng.uniform(math.log(2), math.log(200)))), 0.5)
        length = rng.randint(500, 20000)
        array = (unit * (length // len(unit) + 1))[:length]
        place(rng, genome, mutate(rng, array, rng.uniform(0.01, 0.05)))


def write_fasta(path, name, seq):
    with open(path, "wb") as f:
        f.write(b">" + name.encode() + b"\n")
        for i in range(0, len(seq), LINE):
            f.write(seq[i:i + LINE] + b"\n")


def genome_big(rng, outdir, parts=8):
    """About 120 Mbp, GC 41%, with ten interspersed families (300 bp to 6 kbp, 100 to 800 copies, 1% to 15%
    divergence; about 4% of the genome) and 400 tandem arrays; cut into parts for parallel simulation."""
    genome = random_bases(rng, 120_000_000, 0.41)
    lengths = [300, 320, 600, 1000, 1500, 2200, 3000, 4000, 5000, 6000]
    copies = [800, 600, 500, 400, 300, 250, 200, 150, 120, 100]
    divergences = [0.15, 0.01, 0.10, 0.05, 0.02, 0.15, 0.08, 0.03, 0.12, 0.01]
    add_families(rng, genome, list(zip(lengths, copies, divergences)))
    add_tandems(rng, genome, 400)
    step = len(genome) // parts
    paths = []
    for p in range(parts):
        path = os.path.join(outdir, "big_part%d.fa" % (p + 1))
        end = len(genome) if p == parts - 1 else (p + 1) * step
        write_fasta(path, "big_part%d" % (p + 1), genome[p * step:end])
        paths.append(path)
    return paths


def genome_bact(rng, outdir):
    """Four bacteria-like genomes of different size and GC, each with a 5 kbp operon in 7 copies and a
    1.3 kbp mobile element in 12 copies (at 1% and 3% divergence)."""
    paths = []
    for i, (size, gc) in enumerate([(4_100_000, 0.32), (4_900_000, 0.45), (5_600_000, 0.56), (4_000_000, 0.67)]):
        genome = random_bases(rng, size, gc)
        add_families(rng, genome, [(5000, 7, 0.01), (1300, 12, 0.03)])
        path = os.path.join(outdir, "bact%d.fa" % (i + 1))
        write_fasta(path, "bact%d" % (i + 1), genome)
        paths.append(path)
    return paths


def genome_plain(rng, outdir, name, size, gc):
    path = os.path.join(outdir, name + ".fa")
    write_fasta(path, name, random_bases(rng, size, gc))
    return [path]


def cmd_genome(argv):
    kind, seed, outdir = argv[0], int(argv[1]), argv[2]
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(seed)
    if kind == "big":
        paths = genome_big(rng, outdir)
    elif kind == "bact":
        paths = genome_bact(rng, outdir)
    elif kind == "small2":
        paths = genome_plain(rng, outdir, "small2", 5_000_000, 0.5)
    elif kind == "tiny":
        paths = genome_plain(rng, outdir, "tiny", 4_000_000, 0.45)
    else:
        sys.exit("scale_tools.py: unknown genome kind " + kind)
    for p in paths:
        print(p)
    return 0


def read_fasta(path):
    with open(path, "rb") as f:
        return b"".join(line.strip() for line in f if not line.startswith(b">"))


def noisy(rng, seq):
    """About 5% errors: 2% substitutions, 1.5% insertions, 1.5% deletions, events by geometric gaps."""
    out = bytearray()
    lam = -math.log1p(-0.05)
    i = 0
    while True:
        j = i + int(rng.expovariate(lam))
        if j >= len(seq):
            out += seq[i:]
            return out
        out += seq[i:j]
        kind = rng.random()
        if kind < 0.4:
            out.append(rng.choice([b for b in b"ACGT" if b != seq[j]]))
            i = j + 1
        elif kind < 0.7:
            out.append(rng.choice(b"ACGT"))
            i = j
        else:
            i = j + 1


def cmd_longreads(argv):
    """Reads of log-normal length (median 5 kbp, 1 to 30 kbp) from both strands, qualities 5 to 30."""
    genome, seed, prefix, files, mbytes = read_fasta(argv[0]), int(argv[1]), argv[2], int(argv[3]), float(argv[4])
    rng = random.Random(seed)
    quals = bytes(33 + 5 + b % 26 for b in range(256))
    paths = ["%s_%d.fq" % (prefix, i + 1) for i in range(files)]
    outs = [open(p, "wb") for p in paths]
    written, r = 0, 0
    while written < mbytes * 1e6:
        length = min(30000, max(1000, int(rng.lognormvariate(math.log(5000), 0.6))))
        start = rng.randrange(len(genome) - length)
        read = genome[start:start + length]
        if rng.random() < 0.5:
            read = read.translate(COMPLEMENT)[::-1]
        read = noisy(rng, read)
        record = b"@long%d\n%s\n+\n%s\n" % (r, read, rng.randbytes(len(read)).translate(quals))
        outs[r % files].write(record)
        written += len(record)
        r += 1
    for o in outs:
        o.close()
    for p in paths:
        print(p)
    return 0


def cmd_hifi(argv):
    """Reads of uniform length 10 to 20 kbp from both strands of the parts of a genome, each part drawn in
    proportion to its length, with substitutions only (0.2% of the bases, by geometric gaps: an error always
    changes the base) and quality 'I' throughout: the accurate long reads of circular consensus sequencing."""
    seed, path, coverage = int(argv[0]), argv[1], float(argv[2])
    parts = [read_fasta(g) for g in argv[3:]]
    rng = random.Random(seed)
    weights = [len(p) for p in parts]
    target = coverage * sum(weights)
    other = {b: bytes(c for c in b"ACGT" if c != b) for b in b"ACGT"}
    lam = -math.log1p(-0.002)
    written, r = 0, 0
    with open(path, "wb") as out:
        while written < target:
            part = rng.choices(parts, weights)[0]
            length = min(rng.randint(10000, 20000), len(part))
            start = rng.randrange(len(part) - length + 1)
            read = bytearray(part[start:start + length])
            if rng.random() < 0.5:
                read = bytearray(bytes(read).translate(COMPLEMENT)[::-1])
            i = int(rng.expovariate(lam))
            while i < length:
                read[i] = rng.choice(other[read[i]])
                i += 1 + int(rng.expovariate(lam))
            out.write(b"@hifi%d_%d\n%s\n+\n%s\n" % (seed, r, read, b"I" * length))
            written += length
            r += 1
    print(path)
    return 0


def session_pids(sid):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == sid:
                pids.append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def rss_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def disk_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


def last_line(path):
    """The last non-empty line of a log, progress lines ended by carriage returns included."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            text = f.read().decode(errors="replace")
    except OSError:
        return ""
    lines = [x.strip() for x in text.replace("\r", "\n").split("\n") if x.strip()]
    return lines[-1] if lines else ""


def progress_line(path):
    """The last progress line of a varnok log (reads counted so far), if any."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError:
        return ""
    lines = [x.strip() for x in text.replace("\r", "\n").split("\n") if x.strip().startswith("Progress:")]
    return lines[-1] if lines else ""


def time_field(text, key):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(key):
            return line.split(": ", 1)[1].strip()
    return None


def cmd_run(argv):
    """Options: --log F --watch DIR --cap-gb G --limit S --results F --expect PATH, then labels --set S
    --k K --threads T --program P --rep R --kind timing|check, then -- COMMAND..."""
    opts, i = {}, 0
    while argv[i] != "--":
        opts[argv[i][2:]] = argv[i + 1]
        i += 2
    command = argv[i + 1:]
    log, watch = opts["log"], opts.get("watch", "")
    cap, limit = float(opts.get("cap-gb", "20")) * 1024**3, float(opts.get("limit", "3600"))
    time_file = log + ".time"
    with open(log, "wb") as out:
        child = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_file] + command, stdout=out, stderr=out,
                                 start_new_session=True)
    start = time.monotonic()
    peak_rss = peak_disk = 0
    peak_rss_at = 0.0
    next_disk = 0.0
    status = ""
    while child.poll() is None:
        now = time.monotonic() - start
        # The session holds /usr/bin/time and everything it started; time itself is never killed, so that it
        # still reports the figures of a command the watchdog stopped.
        pids = [p for p in session_pids(child.pid) if p != child.pid]
        rss = sum(rss_bytes(p) for p in pids)
        if rss > peak_rss:
            peak_rss, peak_rss_at = rss, now
        if watch and now >= next_disk:
            peak_disk = max(peak_disk, disk_bytes(watch))
            next_disk = now + 1.0
        if not status and rss > cap:
            status = "killed: resident memory over the %g GiB cap after %.0f s" % (cap / 1024**3, now)
            for p in pids:
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
        elif not status and now > limit:
            status = "killed: over the %.0f s time limit" % limit
            for p in pids:
                try:
                    os.kill(p, signal.SIGTERM)
                except OSError:
                    pass
        elif status.startswith("killed: over") and now > limit + 10:
            for p in pids:
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
        time.sleep(0.1)
    if watch:
        peak_disk = max(peak_disk, disk_bytes(watch))
    try:
        with open(time_file) as f:
            timing = f.read()
    except OSError:
        timing = ""
    exit_status = time_field(timing, "Exit status")
    signalled = "terminated by signal" in timing
    wall_text = time_field(timing, "Elapsed (wall clock) time (h:mm:ss or m:ss)")
    wall = 0.0
    if wall_text:
        for part in wall_text.split(":"):
            wall = wall * 60 + float(part)
    else:
        wall = time.monotonic() - start
    max_rss_kb = time_field(timing, "Maximum resident set size (kbytes)")
    cpu = float(time_field(timing, "User time (seconds)") or 0) + float(time_field(timing, "System time (seconds)") or 0)
    rss_gb = max(peak_rss, int(max_rss_kb or 0) * 1024) / 2**30
    expect = opts.get("expect", "")
    if not status:
        if signalled:
            status = "failed: killed by a signal"
        elif exit_status is None:
            status = "failed: no timing"
        elif exit_status != "0":
            status = "failed: exit " + exit_status
        elif expect and not os.path.exists(expect):
            status = "failed: no output " + os.path.basename(expect)
    ok = not status
    note = status
    if not ok and opts.get("program", "").startswith("varnok"):
        progress = progress_line(log)
        if progress:
            note += "; last: " + progress
    if not ok and not progress_line(log):
        tail = last_line(log)
        if tail and "Command" not in tail:
            note += "; last log line: " + tail[:120]
    record = {"kind": opts.get("kind", "timing"), "set": opts.get("set", ""), "k": opts.get("k", ""),
              "threads": opts.get("threads", ""), "program": opts.get("program", ""), "rep": opts.get("rep", ""),
              "ok": ok, "wall": round(wall, 2), "cpu": round(cpu, 2),
              "rss_gb": round(rss_gb, 3), "rss_at": round(peak_rss_at, 1), "disk_gb": round(peak_disk / 2**30, 3),
              "exit": exit_status, "note": note, "log": log}
    with open(opts["results"], "a") as f:
        f.write(json.dumps(record) + "\n")
    return 0 if ok else 1


def cmd_table(argv):
    results_fn, markdown_fn, data_dir, header = argv[0], argv[1], argv[2], list(argv[3:])
    with open(results_fn) as f:
        records = [json.loads(line) for line in f if line.strip()]
    for s in sorted({r["set"] for r in records}, key=lambda x: [r["set"] for r in records].index(x)):
        try:
            with open(os.path.join(data_dir, s, "files.lst")) as f:
                files = [line.strip() for line in f if line.strip()]
            size = sum(os.path.getsize(x) for x in files)
            header.append("%s: %d plain FASTQ files, %.2f GB" % (s, len(files), size / 1e9))
        except OSError:
            pass
    timings = [r for r in records if r["kind"] == "timing"]
    checks = {(r["set"], r.get("k", "")): r for r in records if r["kind"] == "check"}
    groups = {}
    for r in timings:
        groups.setdefault((r["set"], r.get("k", ""), r["threads"], r["program"]), []).append(r)
    order = []
    for r in timings:
        key = (r["set"], r.get("k", ""), r["threads"], r["program"])
        if key not in order:
            order.append(key)

    def summary(key):
        """Medians over the successful repetitions; None when none succeeded."""
        runs = groups.get(key, [])
        good = [r for r in runs if r["ok"]]
        if not good:
            return None
        return (statistics.median(r["wall"] for r in good), statistics.median(r["rss_gb"] for r in good),
                max(r["disk_gb"] for r in good), len(good), len(runs),
                statistics.median(r.get("cpu", 0) for r in good))

    def ratio(a, b):
        return "%.2f" % (a / b) if a is not None and b else "-"

    rows, noted = [], set()
    for key in order:
        s, k, t, p = key
        sm = summary(key)
        runs = groups[key]
        notes = sorted({r["note"] for r in runs if not r["ok"]})
        row = [s, k, t, p]
        if sm:
            wall, rss, disk, good, total, cpu = sm
            row += ["%.2f" % wall, "%.1f" % cpu, "%.2f" % rss, "%.2f" % disk]
        else:
            wall = rss = cpu = None
            bad = runs[0]
            # A killed run still has its figures at the moment it was stopped: shown in brackets.
            row += ["(%.1f)" % bad["wall"], "(%.1f)" % bad.get("cpu", 0), "(%.2f)" % bad["rss_gb"],
                    "(%.2f)" % bad["disk_gb"]]
        if p.startswith("varnok"):
            kmc = summary((s, k, t, "kmc"))
            kmcm = [summary(o) for o in order if o[:3] == (s, k, t) and o[3].startswith("kmc -m")]
            kmcm = kmcm[0] if kmcm else None
            row += [ratio(wall, kmc and kmc[0]), ratio(rss, kmc and kmc[1]),
                    ratio(wall, kmcm and kmcm[0]), ratio(cpu, kmcm and kmcm[5]), ratio(rss, kmcm and kmcm[1])]
        else:
            row += ["", "", "", "", ""]
        if sm and sm[3] < sm[4]:
            notes.insert(0, "%d of %d repetitions failed" % (sm[4] - sm[3], sm[4]))
        if sm and sm[3] > 1:
            notes.insert(0, "median of %d" % sm[3])
        if p.startswith("varnok") and (s, k) in checks and (s, k) not in noted:
            notes.insert(0, "counts: " + checks[(s, k)]["note"])
            noted.add((s, k))
        row.append("; ".join(notes))
        rows.append(row)

    kmcm_names = sorted({o[3] for o in order if o[3].startswith("kmc -m")})
    m_label = kmcm_names[0] if kmcm_names else "kmc -m"
    names = ["set", "k", "threads", "program", "wall s", "CPU s", "peak RSS GiB", "peak tmp GiB", "wall / kmc",
             "RSS / kmc", "wall / " + m_label, "CPU / " + m_label, "RSS / " + m_label, "note"]
    widths = [max(len(names[c]), *(len(r[c]) for r in rows)) if rows else len(names[c])
              for c in range(len(names) - 1)]
    for line in header:
        print(line)
    print()
    print("  ".join(n.ljust(w) for n, w in zip(names, widths)) + "  " + names[-1])
    for r in rows:
        print("  ".join(v.ljust(w) for v, w in zip(r, widths)) + "  " + r[-1])
    # Linearity: the same genome at twice the coverage against once, same threads and program.
    linear = []
    for s, k, t, p in order:
        if s != "big60":
            continue
        once, twice = summary(("big", k, t, p)), summary((s, k, t, p))
        if once and twice:
            linear.append("%s at k = %s, %s threads: big60 / big wall %.2f (%.2f s / %.2f s)"
                          % (p, k, t, twice[0] / once[0], twice[0], once[0]))
        else:
            linear.append("%s at k = %s, %s threads: big60 / big wall -, a run did not complete" % (p, k, t))
    if linear:
        print()
        for line in linear:
            print("linearity: " + line)
    with open(markdown_fn, "w") as f:
        for line in header:
            f.write(line + "  \n")
        f.write("\n| " + " | ".join(names) + " |\n")
        f.write("|" + "|".join("---" for _ in names) + "|\n")
        for r in rows:
            f.write("| " + " | ".join(v.replace("|", "\\|") for v in r) + " |\n")
        for line in linear:
            f.write("\nLinearity: " + line + "  ")
        f.write("\n")
        f.write("\nMemory and disk in GiB (2^30 bytes), file sizes in GB (10^9 bytes). Figures in brackets: a run that did not complete, at the moment it stopped.\n")
    return 0


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    commands = {"genome": cmd_genome, "longreads": cmd_longreads, "hifi": cmd_hifi, "run": cmd_run, "table": cmd_table}
    if argv[0] not in commands:
        sys.exit("scale_tools.py: unknown command " + argv[0])
    return commands[argv[0]](argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
