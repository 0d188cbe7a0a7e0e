"""Read-only access to a varnok count table file (.cbt canonical, .ncbt non-canonical) from numpy.

The file is a 4-byte little-endian int32 k (1..31), then one 16-byte entry per distinct k-mer, ascending by
k-mer: uint64 packed k-mer (two bits a base, A=0 C=1 G=2 T=3, first base in bits 63..62, the low 64-2k bits
zero), uint32 occurrences as stored, uint32 occurrences as reverse complement; all little-endian.

    import varnok_table
    table = varnok_table.open_table("sample_25.cbt")
    table.entries["forward"].sum()           # a memory-mapped structured array, nothing loaded
    table.lookup("ACGTACGTACGTACGTACGTACGTA")  # (forward, reverse), (0, 0) when absent
"""

import os
import sys

try:
    import numpy as np
except ModuleNotFoundError as missing:
    # Say how to get it: a bare "No module named 'numpy'" leaves the user guessing which Python lacks it.
    raise ModuleNotFoundError(
        f"varnok_table needs numpy, which this Python ({sys.executable}) does not have: for Debian's "
        "/usr/bin/python3 install the package python3-numpy (apt-get install python3-numpy), for another "
        "Python run: python3 -m pip install numpy (or run the script with /usr/bin/python3)",
        name="numpy") from missing

ENTRY_DTYPE = np.dtype([("kmer", "<u8"), ("forward", "<u4"), ("reverse", "<u4")])
HEADER_SIZE = 4
_LETTERS = np.frombuffer(b"ACGT", dtype=np.uint8)
_CODES = {"A": 0, "C": 1, "G": 2, "T": 3}
_COMPLEMENT = str.maketrans("ACGT", "TGCA")


class TableError(ValueError):
    """A file that is not a well-formed count table; the message names the file and the cause."""


def encode(kmer):
    """The packed form of a k-mer text (A, C, G, T in either case; k from 1 to 31)."""
    text = kmer.upper()
    if not 1 <= len(text) <= 31:
        raise ValueError(f"k-mer {kmer}: {len(text)} bases long, not 1 to 31")
    value = 0
    for c in text:
        if c not in _CODES:
            raise ValueError(f"k-mer {kmer}: {c!r} is not a base (A, C, G, T)")
        value = (value << 2) | _CODES[c]
    return value << (64 - 2 * len(text))


def decode(packed, k):
    """The text of one packed k-mer."""
    packed = int(packed)
    return "".join("ACGT"[(packed >> (62 - 2 * i)) & 3] for i in range(k))


def decode_array(packed, k):
    """The texts of an array of packed k-mers, as a numpy array of byte strings of length k."""
    packed = np.asarray(packed, dtype=np.uint64)
    shifts = np.arange(62, 62 - 2 * k, -2, dtype=np.uint64)
    codes = (packed[:, None] >> shifts[None, :]) & np.uint64(3)
    return _LETTERS[codes.astype(np.intp)].view(f"S{k}").reshape(-1)


def reverse_complement(kmer):
    return kmer.upper().translate(_COMPLEMENT)[::-1]


class CountTable:
    """A count table file mapped read-only. `entries` is the structured array (kmer, forward, reverse)."""

    def __init__(self, path, canonical=None):
        self.path = os.fspath(path)
        lowered = self.path.lower()
        if canonical is None and not lowered.endswith((".cbt", ".ncbt")):
            raise TableError(f"{self.path}: a count table name ends in .cbt (canonical) or .ncbt "
                             "(non-canonical); give canonical= for another name")
        if not os.path.isfile(self.path):
            raise TableError(f"{self.path}: not a regular file (a count table is read by position)"
                             if os.path.exists(self.path) else f"{self.path}: no such file")
        size = os.path.getsize(self.path)
        if size < HEADER_SIZE:
            raise TableError(f"{self.path}: count table is shorter than its 4-byte header")
        self.k = int(np.fromfile(self.path, dtype="<i4", count=1)[0])
        if not 1 <= self.k <= 31:
            raise TableError(f"{self.path}: count table header holds k-mer length {self.k}, not 1 to 31")
        if (size - HEADER_SIZE) % ENTRY_DTYPE.itemsize != 0:
            raise TableError(f"{self.path}: count table size {size} is not 4 plus a whole number of "
                             "16-byte entries")
        count = (size - HEADER_SIZE) // ENTRY_DTYPE.itemsize
        # numpy cannot map an empty array; an empty table gets an empty array instead.
        if count == 0:
            self.entries = np.empty(0, dtype=ENTRY_DTYPE)
        else:
            self.entries = np.memmap(self.path, dtype=ENTRY_DTYPE, mode="r", offset=HEADER_SIZE,
                                     shape=(count,))
        # The file does not record its mode; the counter names non-canonical tables .ncbt.
        self.canonical = (not lowered.endswith(".ncbt")) if canonical is None else canonical

    def __len__(self):
        return len(self.entries)

    def kmers(self, start=0, stop=None):
        """The texts of the k-mers of entries[start:stop], as byte strings."""
        return decode_array(self.entries["kmer"][start:stop], self.k)

    def stored_form(self, kmer):
        """The text under which the table holds a k-mer: the smaller of it and its reverse complement when
        the table is canonical."""
        text = kmer.upper()
        return min(text, reverse_complement(text)) if self.canonical else text

    def find(self, kmer):
        """The index of the entry of a k-mer text (its canonical form in canonical tables), or -1."""
        if len(kmer) != self.k:
            raise ValueError(f"k-mer {kmer}: {len(kmer)} bases long, the table's k-mers {self.k}")
        packed = encode(self.stored_form(kmer))
        # Bisection one mapped key at a time: numpy's searchsorted would first copy the whole strided
        # kmer column (8 bytes an entry) into memory on every call.
        keys = self.entries["kmer"]
        lo, hi = 0, len(keys)
        while lo < hi:
            mid = (lo + hi) // 2
            if int(keys[mid]) < packed:
                lo = mid + 1
            else:
                hi = mid
        return lo if lo < len(keys) and int(keys[lo]) == packed else -1

    def lookup(self, kmer):
        """(forward, reverse) counts of the entry a k-mer is stored under, (0, 0) when absent."""
        i = self.find(kmer)
        if i < 0:
            return (0, 0)
        entry = self.entries[i]
        return (int(entry["forward"]), int(entry["reverse"]))


def open_table(path, canonical=None):
    """Maps a count table file; canonical defaults to the name (.cbt canonical, .ncbt not; another name
    needs canonical given)."""
    return CountTable(path, canonical)
