"""Tests varnok_table against the counter's own text export of the same run.

Run from the repository with `python3 -m unittest discover -s python` (or through ctest, which names the
binary). The counter binary is VARNOK_BINARY, else build/varnok.
"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varnok_table  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("VARNOK_BINARY", os.path.join(REPO, "build", "varnok"))


def simulated_reads(seed, count=400, length=90):
    rng = random.Random(seed)
    genome = "".join(rng.choice("ACGT") for _ in range(4000))
    reads = []
    for r in range(count):
        start = rng.randrange(len(genome) - length)
        read = list(genome[start:start + length])
        for i in range(length):
            if rng.random() < 0.01:
                read[i] = rng.choice("ACGT")
        if r % 9 == 0:
            read[rng.randrange(length)] = "N"
        read = "".join(read)
        if rng.random() < 0.5:
            read = varnok_table.reverse_complement(read.replace("N", "A"))
        reads.append(read)
    return reads


@unittest.skipUnless(os.access(BINARY, os.X_OK), f"no counter binary at {BINARY}")
class CountTableAgainstTextExport(unittest.TestCase):
    CASES = [(25, True), (31, False), (1, True), (5, False)]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="varnok-python-")
        self.reads = os.path.join(self.dir.name, "reads.fa")
        with open(self.reads, "w") as f:
            for i, read in enumerate(simulated_reads(7)):
                f.write(f">r{i}\n{read}\n")

    def tearDown(self):
        self.dir.cleanup()

    def count(self, k, canonical):
        base = os.path.join(self.dir.name, f"run{k}")
        text = base + ".txt"
        command = [BINARY, base, self.reads, "-k", str(k), "-mem", "200M", "-text", text]
        if not canonical:
            command.append("-noncanonical")
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=self.dir.name)
        table = f"{base}_{k}.{'cbt' if canonical else 'ncbt'}"
        with open(text) as f:
            lines = [line.rstrip("\n").split("\t") for line in f]
        return table, [(mer, int(fw), int(rv)) for mer, fw, rv in lines]

    def test_entries_decode_to_the_text_export(self):
        for k, canonical in self.CASES:
            with self.subTest(k=k, canonical=canonical):
                path, lines = self.count(k, canonical)
                table = varnok_table.open_table(path)
                self.assertEqual((table.k, table.canonical, len(table)), (k, canonical, len(lines)))
                self.assertIsInstance(table.entries, np.memmap)
                self.assertFalse(table.entries.flags.writeable)
                self.assertGreaterEqual(len(lines), 2)
                kmers = [m.decode() for m in table.kmers()]
                self.assertEqual(kmers, [mer for mer, _, _ in lines])
                self.assertEqual(table.entries["forward"].tolist(), [fw for _, fw, _ in lines])
                self.assertEqual(table.entries["reverse"].tolist(), [rv for _, _, rv in lines])
                self.assertEqual([varnok_table.decode(p, k) for p in table.entries["kmer"][:50]],
                                 kmers[:50])

    def test_lookup_finds_every_exported_kmer_and_nothing_else(self):
        for k, canonical in self.CASES:
            with self.subTest(k=k, canonical=canonical):
                path, lines = self.count(k, canonical)
                table = varnok_table.open_table(path)
                exported = {mer: (fw, rv) for mer, fw, rv in lines}
                for mer, fw, rv in lines:
                    self.assertEqual(table.lookup(mer), (fw, rv), mer)
                    self.assertEqual(table.lookup(mer.lower()), (fw, rv), mer)
                    other = varnok_table.reverse_complement(mer)
                    expected = (fw, rv) if canonical else exported.get(other, (0, 0))
                    self.assertEqual(table.lookup(other), expected, other)
                rng = random.Random(k)
                for _ in range(500):
                    mer = "".join(rng.choice("ACGT") for _ in range(k))
                    stored = min(mer, varnok_table.reverse_complement(mer)) if canonical else mer
                    self.assertEqual(table.lookup(mer), exported.get(stored, (0, 0)), mer)


class LookupReadsNoColumn(unittest.TestCase):
    def test_lookup_allocates_no_copy_of_the_table(self):
        import tracemalloc
        n = 200000
        mers = np.arange(n, dtype=np.uint64) * np.uint64(7919) << np.uint64(64 - 2 * 20)
        entries = np.zeros(n, dtype=varnok_table.ENTRY_DTYPE)
        entries["kmer"], entries["forward"] = mers, np.arange(n) % 5 + 1
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            path = os.path.join(d, "big_20.ncbt")
            with open(path, "wb") as f:
                f.write(np.int32(20).tobytes() + entries.tobytes())
            table = varnok_table.open_table(path)
            present = varnok_table.decode(mers[n // 3], 20)
            tracemalloc.start()
            try:
                found = table.lookup(present), table.lookup("A" * 19 + "C")
                peak = tracemalloc.get_traced_memory()[1]
            finally:
                tracemalloc.stop()
            self.assertEqual(found, ((n // 3 % 5 + 1, 0), (0, 0)))
            self.assertLess(peak, n * 8 // 10, "a lookup copied the table's k-mers")


class MalformedTables(unittest.TestCase):
    def test_bad_files_are_errors_naming_the_file(self):
        cases = [
            (b"", "count table is shorter than its 4-byte header"),
            (b"\x00\x00\x00\x00", "count table header holds k-mer length 0, not 1 to 31"),
            (b"\x20\x00\x00\x00", "count table header holds k-mer length 32, not 1 to 31"),
            (b"\x19\x00\x00\x00" + bytes(20), "count table size 24 is not 4 plus a whole number of 16-byte entries"),
        ]
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            path = os.path.join(d, "bad.cbt")
            for data, message in cases:
                with self.subTest(message=message):
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.assertRaises(varnok_table.TableError) as caught:
                        varnok_table.open_table(path)
                    self.assertEqual(str(caught.exception), f"{path}: {message}")

    def test_names_of_neither_mode_and_files_that_are_not_tables(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            table = os.path.join(d, "t.bin")
            with open(table, "wb") as f:
                f.write(b"\x03\x00\x00\x00")
            os.mkdir(os.path.join(d, "dir.cbt"))
            cases = [
                (table, "a count table name ends in .cbt (canonical) or .ncbt (non-canonical); give "
                        "canonical= for another name"),
                (os.path.join(d, "dir.cbt"), "not a regular file (a count table is read by position)"),
                (os.path.join(d, "none.cbt"), "no such file"),
            ]
            for path, message in cases:
                with self.subTest(path=path):
                    with self.assertRaises(varnok_table.TableError) as caught:
                        varnok_table.open_table(path)
                    self.assertEqual(str(caught.exception), f"{path}: {message}")
            self.assertFalse(varnok_table.open_table(table, canonical=False).canonical)

    def test_empty_table_and_wrong_length_queries(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            path = os.path.join(d, "empty_3.ncbt")
            with open(path, "wb") as f:
                f.write(b"\x03\x00\x00\x00")
            table = varnok_table.open_table(path)
            self.assertEqual((len(table), table.canonical), (0, False))
            self.assertEqual(table.lookup("ACG"), (0, 0))
            with self.assertRaises(ValueError):
                table.lookup("ACGT")
            with self.assertRaises(ValueError):
                table.lookup("ANG")



class WithoutNumpy(unittest.TestCase):
    def test_import_error_says_how_to_get_numpy(self):
        # A Python without numpy: the import fails with a message that names the interpreter and the remedy.
        module_dir = os.path.dirname(os.path.abspath(__file__))
        done = subprocess.run([sys.executable, "-c", "import sys; sys.modules['numpy'] = None; import varnok_table"],
                              cwd=module_dir, capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        last = done.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("ModuleNotFoundError: varnok_table needs numpy"), last)
        for remedy in ("python3-numpy", "pip install numpy", sys.executable):
            self.assertIn(remedy, last)


if __name__ == "__main__":
    unittest.main()
