"""The sharded workflow against one varnok run over the same files: the tables must be byte-identical.

Needs snakemake, and varnok and varnok-tools on PATH (ctest puts the build directory first on it).
Run from the repository: python3 -m unittest tests/workflow/test_workflow.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
K = 21

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import sharding  # noqa: E402


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def write_config(path, **keys):
    lines = []
    for key, value in keys.items():
        if isinstance(value, list):
            lines.append(f"{key}:")
            lines += [f"  - '{item}'" for item in value]
        elif isinstance(value, bool):
            lines.append(f"{key}: {'true' if value else 'false'}")
        else:
            lines.append(f"{key}: {value}")
    with open(path, "w", encoding="utf-8") as config:
        config.write("\n".join(lines) + "\n")


class ShardedWorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="varnok-workflow-test.")
        cls.reads_dir = os.path.join(cls.scratch, "reads")
        os.makedirs(cls.reads_dir)
        simulate = os.path.join(REPO, "bench", "simulate_reads.py")
        # Six files of unequal sizes, two of them gzipped: three shards get different groupings.
        made = run([sys.executable, simulate, "-g", "40k", "-l", "100", "-c", "12", "-e", "0.01", "--n-rate",
                    "0.001", "-n", "4", "-s", "7", "-o", os.path.join(cls.reads_dir, "plain")], check=True)
        zipped = run([sys.executable, simulate, "-g", "40k", "-l", "80", "-c", "6", "-n", "2", "-s", "8", "-z",
                      "-o", os.path.join(cls.reads_dir, "zipped")], check=True)
        cls.reads = made.stdout.split() + zipped.stdout.split()
        assert len(cls.reads) == 6

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.scratch)

    def config(self, name="config.yaml", **overrides):
        keys = dict(reads=[os.path.join(self.reads_dir, "*")], output=os.path.join(self.work, "out", "whole"),
                    k=K, canonical=True, min=1, shards=3, slices=4, threads=2, mem="512M",
                    tmp=os.path.join(self.work, "tmp"))
        keys.update(overrides)
        path = os.path.join(self.work, name)
        write_config(path, **keys)
        return path

    def snakemake(self, config, env=None):
        return run(["snakemake", "--snakefile", SNAKEFILE, "--configfile", config, "--cores", "2",
                    "--directory", self.work, "--quiet"], env=env)

    def single_run(self, *options, reads=None, k=K):
        base = os.path.join(self.work, "single", "whole")
        histo = os.path.join(self.work, "single", "whole.histo")
        done = run(["varnok", base, *(reads or self.reads), "-k", str(k), "-t", "2", "-histo", histo, *options])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        suffix = "ncbt" if "-noncanonical" in options else "cbt"
        return f"{base}_{k}.{suffix}", histo

    def tool(self, *args):
        done = run(["varnok-tools", *args])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def assert_same_file(self, made, expected):
        with open(made, "rb") as a, open(expected, "rb") as b:
            self.assertTrue(a.read() == b.read(), f"{made} differs from {expected}")

    def test_sharded_table_equals_one_run(self):
        cases = [
            ("canonical", dict(), ()),
            ("noncanonical", dict(canonical=False), ("-noncanonical",)),
            # The minimum applies to the whole: a k-mer seen once in each of two shards has count 2.
            ("min 2", dict(min=2), ("-min", "2")),
            # Long k-mers: 24-byte entries, sliced over the 82-bit k-mer space.
            ("k 41", dict(k=41), ()),
            ("k 41 noncanonical", dict(k=41, canonical=False), ("-noncanonical",)),
        ]
        for name, keys, options in cases:
            with self.subTest(name):
                self.setUp()
                k = keys.get("k", K)
                done = self.snakemake(self.config(**keys))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                expected_table, expected_histo = self.single_run(*options, k=k)
                suffix = "cbt" if keys.get("canonical", True) else "ncbt"
                final = os.path.join(self.work, "out", f"whole_{k}.{suffix}")
                self.assert_same_file(final, expected_table)
                histo = self.tool("histo", final)
                with open(expected_histo, encoding="utf-8") as wanted:
                    lines = wanted.read().splitlines()
                floor = keys.get("min", 1)
                # The single run's histogram also counts the k-mers its -min left out of the table.
                kept = [line for line in lines if int(line.split("\t")[0]) >= floor and line.split("\t")[1] != "0"]
                got = [line for line in histo.splitlines() if line.split("\t")[1] != "0"]
                self.assertEqual(got, kept)
                # The statistics file has a single run's layout and, but for the command line and what the
                # shard runs took, its lines: the histogram (with the k-mers -min left out) and totals.
                stats = self.lines(os.path.join(self.work, "out", f"whole_{k}_stats.txt"))
                single = self.lines(os.path.join(self.work, "single", f"whole_{k}_stats.txt"))
                end = next(n for n, line in enumerate(single) if line.endswith("dropped below the minimum count"))
                self.assertEqual(stats[1:end + 1], single[1:end + 1])
                self.assertEqual(len(stats), len(single))
                self.assertTrue(stats[0].startswith(">"))
                self.assertFalse(os.path.exists(os.path.join(self.work, "out", f"whole_{k}_work", "slice1." + suffix)))
                # Nothing temporary is left, not even an empty directory.
                self.assertFalse(os.path.exists(os.path.join(self.work, "tmp")))
                empty = [d for d, subdirs, files in os.walk(os.path.join(self.work, "out")) if not subdirs + files]
                self.assertEqual(empty, [])

    @staticmethod
    def lines(path):
        with open(path, encoding="utf-8") as text:
            return text.read().splitlines()

    def test_a_file_named_like_a_pattern_is_counted_alone(self):
        # r?.fq beside r1.fq: a shard given r?.fq must count that file only, not r1.fq again.
        reads_dir = os.path.join(self.work, "odd")
        os.makedirs(reads_dir)
        literal = [os.path.join(reads_dir, name) for name in ("r1.fq", "r?.fq", "r*.fq")]
        for path, source in zip(literal, self.reads):
            shutil.copyfile(source, path)
        done = self.snakemake(self.config(reads=literal, shards=3, slices=2))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        expected_table, _ = self.single_run("-literal", reads=literal)
        self.assert_same_file(os.path.join(self.work, "out", f"whole_{K}.cbt"), expected_table)

    def test_minimum_memory_budget_is_varnoks(self):
        # The workflow's check refuses exactly the budgets varnok refuses, for any number of threads.
        for threads in (1, 3, 16):
            with self.subTest(threads=threads):
                minimum = sharding.minimum_budget(threads)
                for budget, taken in ((minimum - 1, False), (minimum, True)):
                    base = os.path.join(self.work, f"budget{threads}_{budget}")
                    done = run(["varnok", base, self.reads[0], "-k", str(K), "-t", str(threads), "-mem",
                                str(budget), "-quiet"])
                    self.assertEqual(done.returncode == 0, taken, done.stderr)
                    if not taken:
                        self.assertIn("too small", done.stderr)
                        self.assertIn(f"give -mem {(minimum >> 20) + 1}M or more", done.stderr)

    def test_snakemake_state_is_ignored_by_git(self):
        if not shutil.which("git") or run(["git", "-C", REPO, "rev-parse"]).returncode != 0:
            self.skipTest("not in a git checkout")
        self.assertEqual(run(["git", "-C", REPO, "check-ignore", "-q", ".snakemake/log/x.log"]).returncode, 0)

    def test_rerun_after_a_killed_shard_job_completes_identically(self):
        shim_dir = os.path.join(self.work, "shim")
        os.makedirs(shim_dir)
        calls = os.path.join(self.work, "calls.log")
        shim = os.path.join(shim_dir, "varnok")
        with open(shim, "w", encoding="utf-8") as script:
            script.write(textwrap.dedent(f"""\
                #!{sys.executable}
                # Runs the real varnok. The first count of shard 2 is stopped once its temporary directory
                # exists (it is counting) and sent SIGTERM, as a cluster's scheduler or a user would.
                import glob, os, signal, subprocess, sys, time
                real = {shutil.which("varnok")!r}
                args = sys.argv[1:]
                marker = {os.path.join(self.work, "killed")!r}
                job = subprocess.Popen([real, *args])
                if "shard2" in args[0] and not os.path.exists(marker):
                    tmp = args[args.index("-tmp") + 1]
                    while job.poll() is None and not glob.glob(os.path.join(tmp, "varnok-tmp.*")):
                        time.sleep(0.0005)
                    if job.poll() is None:
                        job.send_signal(signal.SIGSTOP)
                        job.send_signal(signal.SIGTERM)
                        job.send_signal(signal.SIGCONT)
                        open(marker, "w").close()
                status = job.wait()
                with open({calls!r}, "a") as log:
                    log.write(f"{{os.path.basename(args[0])}} {{status}}\\n")
                sys.exit(status if status >= 0 else 128 - status)
                """))
        os.chmod(shim, 0o755)
        env = dict(os.environ, PATH=shim_dir + os.pathsep + os.environ["PATH"])
        config = self.config(retries=0)
        first = self.snakemake(config, env=env)
        self.assertTrue(os.path.exists(os.path.join(self.work, "killed")), "shard 2 finished before the kill")
        self.assertNotEqual(first.returncode, 0, "a run whose shard job was killed must fail")
        final = os.path.join(self.work, "out", f"whole_{K}.cbt")
        self.assertFalse(os.path.exists(final))
        second = self.snakemake(config, env=env)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        expected_table, _ = self.single_run()
        self.assert_same_file(final, expected_table)
        with open(calls, encoding="utf-8") as log:
            finished = [line.split()[0] for line in log if line.split()[1] == "0"]
        # A rerun redoes only what is missing: no shard is counted to the end twice.
        self.assertEqual(sorted(finished), ["shard1", "shard2", "shard3"])

    def test_matrix_equals_one_matrix_run(self):
        # Three samples; the first is larger than sample_shard_size, so it is counted in shards.
        groups = [self.reads[0:3], self.reads[3:4], self.reads[4:6]]
        sheet = os.path.join(self.work, "samples.tsv")
        with open(sheet, "w", encoding="utf-8") as lines:
            lines.write("# name, then read files\n")
            for n, files in enumerate(groups):
                lines.write(f"sample {n}\t" + " ".join(files) + "\n")
        size = os.path.getsize(self.reads[0]) + 1
        plan = sharding.plan_from_config(dict(samples=sheet, k=K, output="x", sample_shard_size=str(size)))
        self.assertGreater(len(plan.samples[0][1]), 1)
        options = "--hard-min 2 --soft-min auto --share-min 2"
        config = self.config(reads=[], samples=sheet, sample_shard_size=str(size), matrix_slices=3,
                             matrix_options=f"'{options}'")
        done = run(["snakemake", "matrix", "--snakefile", SNAKEFILE, "--configfile", config, "--cores", "2",
                    "--directory", self.work, "--quiet"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        listing = os.path.join(self.work, "single", "samples.list")
        os.makedirs(os.path.dirname(listing), exist_ok=True)
        with open(listing, "w", encoding="utf-8") as names:
            for n, files in enumerate(groups):
                base = os.path.join(self.work, "single", f"sample{n}")
                counted = run(["varnok", base, *files, "-k", str(K), "-t", "2"])
                self.assertEqual(counted.returncode, 0, counted.stdout + counted.stderr)
                names.write(f"sample {n}\t{base}_{K}.cbt\n")
        expected = os.path.join(self.work, "single", "whole.kmx")
        self.tool("matrix", expected, "--list", listing, *options.split())
        self.assert_same_file(os.path.join(self.work, "out", f"whole_{K}.kmx"), expected)
        dump = self.tool("dump", expected).splitlines()
        self.assertEqual(dump[0], "#kmer\tsample 0\tsample 1\tsample 2")
        self.assertGreater(len(dump), 1000)
        self.assertFalse(os.path.exists(os.path.join(self.work, "tmp")))

    def test_sample_sheet_separators(self):
        spaced_dir = os.path.join(self.work, "run 2")
        os.makedirs(spaced_dir)
        spaced = os.path.join(spaced_dir, "reads one.fq")
        shutil.copyfile(self.reads[0], spaced)
        one, two = self.reads[1], self.reads[2]
        cases = [
            ("spaces", f"{one} {two}", [one, two]),
            ("tabs", f"{one}\t{two}", [one, two]),
            ("a path with spaces alone", spaced, [spaced]),
            ("paths with spaces between tabs", f"{spaced}\t{one}", [spaced, one]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                sheet = os.path.join(self.work, "sheet.tsv")
                with open(sheet, "w", encoding="utf-8") as lines:
                    lines.write(f"s\t{files}\n")
                samples = sharding.read_sample_sheet(sheet, 0)
                self.assertEqual(samples, [("s", [expected])])

    def test_bad_config_stops_before_any_job(self):
        cases = [
            ("no files", dict(reads=[os.path.join(self.scratch, "nothing*.fq")]), "matches no read file"),
            ("no shards", dict(shards=0), "shards: 0 is outside"),
            ("no slices", dict(slices=0), "slices: 0 is outside"),
            ("k too large", dict(k=64), "k: 64 is outside 1 to 63"),
            ("k zero", dict(k=0), "k: 0 is outside 1 to 63"),
            ("budget too small", dict(mem="10M"), "mem: 10M is too small for 2 threads: give 37M or more"),
        ]
        twice = os.path.join(self.scratch, "twice.tsv")
        with open(twice, "w", encoding="utf-8") as sheet:
            sheet.write(f"a\t{self.reads[0]}\na\t{self.reads[1]}\n")
        good = os.path.join(self.scratch, "good.tsv")
        with open(good, "w", encoding="utf-8") as sheet:
            sheet.write(f"a\t{self.reads[0]}\n")
        cases += [
            ("sample named twice", dict(samples=twice), "sample a named twice"),
            ("range set by hand", dict(samples=good, matrix_options="'--range 1/2'"), "--range is set by the"),
        ]
        for name, keys, message in cases:
            with self.subTest(name):
                self.setUp()
                done = self.snakemake(self.config(**keys))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr + done.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.work, "out")))


if __name__ == "__main__":
    unittest.main()
