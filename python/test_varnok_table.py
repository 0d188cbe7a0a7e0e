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
TOOLS = os.environ.get("VARNOK_TOOLS_BINARY", os.path.join(os.path.dirname(BINARY), "varnok-tools"))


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
    CASES = [(25, True), (31, False), (1, True), (5, False), (41, True), (32, False), (32, True), (63, False)]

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
                kmers = list(table.kmers())
                # str, as decode gives and lookup takes, not bytes.
                self.assertTrue(all(isinstance(m, str) for m in kmers))
                self.assertEqual(kmers, [mer for mer, _, _ in lines])
                self.assertEqual(table.entries["forward"].tolist(), [fw for _, fw, _ in lines])
                self.assertEqual(table.entries["reverse"].tolist(), [rv for _, _, rv in lines])
                first = range(min(50, len(table)))
                self.assertEqual([varnok_table.decode(table.packed_at(i), k) for i in first], kmers[:50])
                self.assertEqual(table.entries.dtype, varnok_table.entry_dtype(k))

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


def brute_force_table(reads, k, canonical):
    """{stored k-mer text: [forward, reverse]} of every k-mer of the reads without an N."""
    counts = {}
    for read in reads:
        for i in range(len(read) - k + 1):
            mer = read[i:i + k]
            if "N" in mer:
                continue
            rc = varnok_table.reverse_complement(mer)
            stored = min(mer, rc) if canonical else mer
            pair = counts.setdefault(stored, [0, 0])
            # A palindrome is its own reverse complement: counted as stored, as the counter does.
            pair[0 if stored == mer else 1] += 1
    return counts


def write_long_table(path, k, counts):
    """Writes counts as a k >= 32 table: entries ascending by the 128-bit packed k-mer."""
    entries = np.zeros(len(counts), dtype=varnok_table.LONG_ENTRY_DTYPE)
    ordered = sorted(counts.items(), key=lambda item: varnok_table.encode(item[0]))
    for i, (mer, (fw, rv)) in enumerate(ordered):
        packed = varnok_table.encode(mer)
        entries[i] = (packed >> 64, packed & ((1 << 64) - 1), fw, rv)
    with open(path, "wb") as f:
        f.write(np.int32(k).tobytes() + entries.tobytes())
    return [mer for mer, _ in ordered]


@unittest.skipUnless(os.access(BINARY, os.X_OK), f"no counter binary at {BINARY}")
class CompactTableAgainstCbt(unittest.TestCase):
    """The counter's -compact table read block by block is its cbt's entries; lookups agree."""

    def test_blocks_and_lookups_equal_the_cbts(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            reads = os.path.join(d, "reads.fa")
            with open(reads, "w") as f:
                for i, read in enumerate(simulated_reads(5, count=600)):
                    f.write(f">r{i}\n{read}\n")
            for k, canonical in [(25, True), (5, False), (41, False), (63, True)]:
                with self.subTest(k=k, canonical=canonical):
                    suffix = "cbt" if canonical else "ncbt"
                    runs = {}
                    for name, extra in (("plain", []), ("small", ["-compact"])):
                        command = [BINARY, os.path.join(d, name), reads, "-k", str(k), "-mem", "200M"] + extra
                        if not canonical:
                            command.append("-noncanonical")
                        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=d)
                    cbt = varnok_table.open_table(os.path.join(d, f"plain_{k}.{suffix}"))
                    compact = varnok_table.open_table(os.path.join(d, f"small_{k}.{suffix}z"))
                    self.assertIsInstance(compact, varnok_table.CompactTable)
                    self.assertEqual((compact.k, len(compact), compact.canonical), (k, len(cbt), canonical))
                    joined = np.concatenate(list(compact.blocks()))
                    self.assertEqual(joined.dtype, cbt.entries.dtype)
                    self.assertTrue(np.array_equal(joined, np.asarray(cbt.entries)))
                    rng = random.Random(k)
                    probes = list(cbt.kmers(0, 50)) + list(cbt.kmers(len(cbt) - 50))
                    probes += ["".join(rng.choice("ACGT") for _ in range(k)) for _ in range(100)]
                    for mer in probes:
                        self.assertEqual(compact.lookup(mer), cbt.lookup(mer), mer)
                        rc = varnok_table.reverse_complement(mer)
                        self.assertEqual(compact.lookup(rc), cbt.lookup(rc), rc)

    def test_damage_names_the_file_and_the_block(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            reads = os.path.join(d, "reads.fa")
            with open(reads, "w") as f:
                for i, read in enumerate(simulated_reads(3)):
                    f.write(f">r{i}\n{read}\n")
            subprocess.run([BINARY, os.path.join(d, "t"), reads, "-k", "21", "-compact"], check=True,
                           stdout=subprocess.DEVNULL, cwd=d)
            path = os.path.join(d, "t_21.cbtz")
            with open(path, "rb") as f:
                data = bytearray(f.read())
            bad = os.path.join(d, "bad.cbtz")
            damaged = bytearray(data)
            damaged[40] ^= 0x20
            with open(bad, "wb") as f:
                f.write(damaged)
            with self.assertRaisesRegex(varnok_table.TableError, f"^{bad}: compact table block 0: checksum wrong"):
                list(varnok_table.open_table(bad).blocks())
            with open(bad, "wb") as f:
                f.write(data[:-3])
            with self.assertRaisesRegex(varnok_table.TableError, f"^{bad}: .*truncated"):
                varnok_table.open_table(bad)


class LongTablesAgainstBruteForce(unittest.TestCase):
    def test_entries_decode_and_lookup_on_either_strand(self):
        reads = [read for read in simulated_reads(11, count=120, length=100)]
        # An even k-mer that is its own reverse complement, in a read of its own.
        palindrome = "ACGTTGCAACGTAAGCTTACGTTGCAACGTAC"[:16]
        palindrome += varnok_table.reverse_complement(palindrome)
        reads.append("G" + palindrome + "T")
        cases = [(41, True), (41, False), (32, True), (63, True), (63, False)]
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as d:
            for k, canonical in cases:
                with self.subTest(k=k, canonical=canonical):
                    counts = brute_force_table(reads, k, canonical)
                    path = os.path.join(d, f"t_{k}.{'cbt' if canonical else 'ncbt'}")
                    order = write_long_table(path, k, counts)
                    table = varnok_table.open_table(path)
                    self.assertTrue(table.is_long)
                    self.assertEqual((table.k, len(table)), (k, len(counts)))
                    self.assertEqual(table.entries.dtype.itemsize, 24)
                    self.assertEqual(list(table.kmers()), order)
                    self.assertEqual(list(table.kmers(3, 9)), order[3:9])
                    self.assertIsInstance(table.kmers(3, 9)[0], str)
                    self.assertEqual(table.lookup(table.kmers(0, 1)[0]), table.lookup(order[0]))
                    high, low = table.entries["kmer_high"][0], table.entries["kmer_low"][0]
                    self.assertEqual(varnok_table.decode((int(high) << 64) | int(low), k), order[0])
                    if k == 32:
                        self.assertFalse(table.entries["kmer_low"].any())
                    for mer, (fw, rv) in counts.items():
                        self.assertEqual(table.lookup(mer), (fw, rv), mer)
                        rc = varnok_table.reverse_complement(mer)
                        expected = (fw, rv) if canonical else tuple(counts.get(rc, (0, 0)))
                        self.assertEqual(table.lookup(rc.lower()), expected, rc)
                    rng = random.Random(k)
                    for _ in range(300):
                        mer = "".join(rng.choice("ACGT") for _ in range(k))
                        stored = table.stored_form(mer)
                        self.assertEqual(table.lookup(mer), tuple(counts.get(stored, (0, 0))), mer)
                    if k == 32 and canonical:
                        self.assertEqual(table.lookup(palindrome), tuple(counts[palindrome]))
                        self.assertEqual(counts[palindrome], [1, 0])

    def test_encode_pins_the_128_bit_layout(self):
        cases = [
            ("A" * 32, 0),
            ("T" * 32, ((1 << 64) - 1) << 64),
            ("A" * 32 + "C", 1 << 62),
            ("C" + "A" * 40, 1 << 126),
            ("A" * 62 + "G", 2 << 2),
            ("G" * 63, int("10" * 63, 2) << 2),
        ]
        for text, packed in cases:
            with self.subTest(text=text):
                self.assertEqual(varnok_table.encode(text), packed)
                self.assertEqual(varnok_table.decode(packed, len(text)), text)
        self.assertEqual(varnok_table.encode("C" * 31), int("01" * 31, 2) << 2)
        with self.assertRaises(ValueError):
            varnok_table.encode("A" * 64)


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
            (b"\x00\x00\x00\x00", "count table header holds k-mer length 0, not 1 to 63"),
            (b"\x40\x00\x00\x00", "count table header holds k-mer length 64, not 1 to 63"),
            (b"\xff\xff\xff\xff", "count table header holds k-mer length -1, not 1 to 63"),
        ]
        # (k, entry bytes): a size that is a whole number of the other layout's entries is refused too.
        for k, size in [(25, 20), (31, 24), (31, 40), (32, 16), (32, 32), (41, 48 + 16), (63, 8), (63, 16)]:
            entry = 16 if k <= 31 else 24
            cases.append((np.int32(k).tobytes() + bytes(size), f"count table size {4 + size} is not 4 plus a "
                          f"whole number of {entry}-byte entries"))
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


@unittest.skipUnless(os.access(BINARY, os.X_OK) and os.access(TOOLS, os.X_OK), f"no binaries beside {BINARY}")
class MatrixAgainstDump(unittest.TestCase):
    """A matrix read as arrays holds what dump writes, for short and long k-mers, counts and presence."""

    def test_arrays_equal_the_dump(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as directory:
            for k, canonical, options in [(21, True, []), (35, False, ["--hard-min", "2"]),
                                          (13, True, ["--soft-min", "3", "--share-min", "2", "--presence"])]:
                with self.subTest(k=k, options=options):
                    tables = []
                    for sample in range(3):
                        reads = os.path.join(directory, f"reads{sample}.fa")
                        with open(reads, "w") as f:
                            for i, read in enumerate(simulated_reads(sample + 3, count=150)):
                                f.write(f">r{i}\n{read}\n")
                        base = os.path.join(directory, f"s{sample}")
                        command = [BINARY, base, reads, "-k", str(k), "-mem", "200M"]
                        if not canonical:
                            command.append("-noncanonical")
                        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=directory)
                        tables.append(f"{base}_{k}.{'cbt' if canonical else 'ncbt'}")
                    path = os.path.join(directory, "m.kmx")
                    subprocess.run([TOOLS, "matrix", path, *tables, "--force", *options], check=True)
                    dump = subprocess.run([TOOLS, "dump", path], check=True, capture_output=True, text=True)
                    lines = [line.split("\t") for line in dump.stdout.splitlines()]
                    matrix = varnok_table.open_matrix(path)
                    self.assertEqual(["#kmer"] + matrix.names, lines[0])
                    self.assertEqual(len(matrix), len(lines) - 1)
                    self.assertEqual(matrix.presence, "--presence" in options)
                    self.assertEqual(matrix.counts.shape, (3, len(lines) - 1))
                    expected = np.array([[int(c) for c in line[1:]] for line in lines[1:]]).T
                    self.assertTrue(np.array_equal(matrix.counts.astype(np.int64), expected))
                    self.assertEqual([matrix.kmer_text(i) for i in range(len(matrix))],
                                     [line[0] for line in lines[1:]])

    def test_damaged_matrix_is_an_error_naming_the_file(self):
        with tempfile.TemporaryDirectory(prefix="varnok-python-") as directory:
            path = os.path.join(directory, "bad.kmx")
            with open(path, "wb") as f:
                f.write(b"VARNOKMX" + bytes(40))
            with self.assertRaises(varnok_table.TableError) as caught:
                varnok_table.open_matrix(path)
            self.assertTrue(str(caught.exception).startswith(path + ":"))


if __name__ == "__main__":
    unittest.main()
