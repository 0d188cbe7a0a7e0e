"""Read-only access to a varnok count table file (.cbt canonical, .ncbt non-canonical) from numpy.

The file is a 4-byte little-endian int32 k (1..63), then one entry per distinct k-mer, ascending by k-mer.
The k-mer is packed two bits a base (A=0 C=1 G=2 T=3), first base highest, left-aligned, the unused low
bits zero; all integers are little-endian.
  k <= 31: 16-byte entries (ENTRY_DTYPE): uint64 packed k-mer (first base in bits 63..62), uint32
           occurrences as stored, uint32 occurrences as reverse complement.
  k >= 32: 24-byte entries (LONG_ENTRY_DTYPE): the k-mer in 128 bits as uint64 kmer_high (bases 1..32,
           base 1 in bits 63..62) then uint64 kmer_low (bases 33..k, base 33 in bits 63..62; 0 at k = 32),
           then the two uint32 counts; entries ascend by (kmer_high, kmer_low).

    import varnok_table
    table = varnok_table.open_table("sample_25.cbt")
    table.entries["forward"].sum()           # a memory-mapped structured array, nothing loaded
    table.lookup("ACGTACGTACGTACGTACGTACGTA")  # (forward, reverse), (0, 0) when absent

A k-mer x sample matrix of varnok-tools matrix (.kmx) opens as arrays:
    matrix = varnok_table.open_matrix("samples.kmx")
    matrix.names, matrix.kmers, matrix.counts  # counts: samples x rows (bool for a presence matrix)

A compact table (.cbtz, .ncbtz) holds the same entries in blocks (see CompactTable); open_table opens either,
and a compact table gives its entries a block at a time, as arrays of the same dtypes.
"""

import os
import struct
import sys
import zlib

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
LONG_ENTRY_DTYPE = np.dtype([("kmer_high", "<u8"), ("kmer_low", "<u8"), ("forward", "<u4"),
                             ("reverse", "<u4")])
HEADER_SIZE = 4
MAX_K = 63
# The largest k whose k-mers fit one 64-bit word (ENTRY_DTYPE); longer ones take LONG_ENTRY_DTYPE.
MAX_SHORT_K = 31
_LETTERS = np.frombuffer(b"ACGT", dtype=np.uint8)
_CODES = {"A": 0, "C": 1, "G": 2, "T": 3}
_COMPLEMENT = str.maketrans("ACGT", "TGCA")
_LOW_MASK = (1 << 64) - 1


class TableError(ValueError):
    """A file that is not a well-formed count table; the message names the file and the cause."""


def entry_dtype(k):
    """The entry layout of a table of k-mer length k (1 to 63)."""
    if not 1 <= k <= MAX_K:
        raise ValueError(f"k-mer length {k} is not 1 to {MAX_K}")
    return ENTRY_DTYPE if k <= MAX_SHORT_K else LONG_ENTRY_DTYPE


def _word_bits(k):
    return 64 if k <= MAX_SHORT_K else 128


def encode(kmer):
    """The packed form of a k-mer text (A, C, G, T in either case; k from 1 to 63): a 64-bit value for k up
    to 31, a 128-bit value (kmer_high * 2**64 + kmer_low) from 32 on."""
    text = kmer.upper()
    if not 1 <= len(text) <= MAX_K:
        raise ValueError(f"k-mer {kmer}: {len(text)} bases long, not 1 to {MAX_K}")
    value = 0
    for c in text:
        if c not in _CODES:
            raise ValueError(f"k-mer {kmer}: {c!r} is not a base (A, C, G, T)")
        value = (value << 2) | _CODES[c]
    return value << (_word_bits(len(text)) - 2 * len(text))


def split(packed):
    """(kmer_high, kmer_low) of a 128-bit packed k-mer."""
    return packed >> 64, packed & _LOW_MASK


def decode(packed, k):
    """The text of one packed k-mer (a 128-bit value for k >= 32, as encode gives)."""
    packed = int(packed)
    top = _word_bits(k) - 2
    return "".join("ACGT"[(packed >> (top - 2 * i)) & 3] for i in range(k))


def _codes(words, bases):
    shifts = np.arange(62, 62 - 2 * bases, -2, dtype=np.uint64)
    return (words[:, None] >> shifts[None, :]) & np.uint64(3)


def decode_array(packed, k, low=None):
    """The texts of an array of packed k-mers, as a numpy array of byte strings of length k (dtype S{k},
    one byte a base: a quarter of the memory of str; CountTable.kmers gives str, as decode does). For
    k >= 32, packed is the kmer_high column and low the kmer_low column."""
    packed = np.asarray(packed, dtype=np.uint64)
    if k <= MAX_SHORT_K:
        codes = _codes(packed, k)
    else:
        if low is None:
            raise ValueError(f"k-mer length {k}: decoding needs the kmer_low column too")
        low = np.asarray(low, dtype=np.uint64)
        codes = np.concatenate([_codes(packed, 32), _codes(low, k - 32)], axis=1)
    return np.ascontiguousarray(_LETTERS[codes.astype(np.intp)]).view(f"S{k}").reshape(-1)


def reverse_complement(kmer):
    return kmer.upper().translate(_COMPLEMENT)[::-1]


class CountTable:
    """A count table file mapped read-only. `entries` is the structured array: (kmer, forward, reverse) for
    k <= 31, (kmer_high, kmer_low, forward, reverse) for k >= 32."""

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
        if not 1 <= self.k <= MAX_K:
            raise TableError(f"{self.path}: count table header holds k-mer length {self.k}, not 1 to {MAX_K}")
        dtype = entry_dtype(self.k)
        if (size - HEADER_SIZE) % dtype.itemsize != 0:
            raise TableError(f"{self.path}: count table size {size} is not 4 plus a whole number of "
                             f"{dtype.itemsize}-byte entries")
        count = (size - HEADER_SIZE) // dtype.itemsize
        # numpy cannot map an empty array; an empty table gets an empty array instead.
        if count == 0:
            self.entries = np.empty(0, dtype=dtype)
        else:
            self.entries = np.memmap(self.path, dtype=dtype, mode="r", offset=HEADER_SIZE, shape=(count,))
        # The file does not record its mode; the counter names non-canonical tables .ncbt.
        self.canonical = (not lowered.endswith(".ncbt")) if canonical is None else canonical

    @property
    def is_long(self):
        """True when the entries hold 128-bit k-mers (k >= 32)."""
        return self.k > MAX_SHORT_K

    def __len__(self):
        return len(self.entries)

    def kmers(self, start=0, stop=None):
        """The texts of the k-mers of entries[start:stop], as a numpy array of str (dtype U{k}), as decode
        and lookup take and give k-mers: table.kmers(0, 2)[0] == "AAAA..." (decode_array gives bytes)."""
        if self.is_long:
            part = self.entries[start:stop]
            texts = decode_array(part["kmer_high"], self.k, part["kmer_low"])
        else:
            texts = decode_array(self.entries["kmer"][start:stop], self.k)
        return texts.astype(f"U{self.k}")

    def packed_at(self, i):
        """The packed k-mer of entry i, as encode gives it."""
        entry = self.entries[i]
        if self.is_long:
            return (int(entry["kmer_high"]) << 64) | int(entry["kmer_low"])
        return int(entry["kmer"])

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
        # k-mer column (8 bytes an entry) into memory on every call.
        if self.is_long:
            high_keys, low_keys = self.entries["kmer_high"], self.entries["kmer_low"]
            high, low = split(packed)

            def below(i):
                h = int(high_keys[i])
                return h < high or (h == high and int(low_keys[i]) < low)

            def equal(i):
                return int(high_keys[i]) == high and int(low_keys[i]) == low
        else:
            keys = self.entries["kmer"]

            def below(i):
                return int(keys[i]) < packed

            def equal(i):
                return int(keys[i]) == packed
        lo, hi = 0, len(self.entries)
        while lo < hi:
            mid = (lo + hi) // 2
            if below(mid):
                lo = mid + 1
            else:
                hi = mid
        return lo if lo < len(self.entries) and equal(lo) else -1

    def lookup(self, kmer):
        """(forward, reverse) counts of the entry a k-mer is stored under, (0, 0) when absent."""
        i = self.find(kmer)
        if i < 0:
            return (0, 0)
        entry = self.entries[i]
        return (int(entry["forward"]), int(entry["reverse"]))


_UINT32_MAX = 0xFFFFFFFF
COMPACT_HEADER = struct.Struct("<4sHHiI")  # "VNKZ", version, 0, k, entries a block
COMPACT_TRAILER = struct.Struct("<QQIII4s")  # entries, index offset, index CRC, trailer CRC, 0, "ZKNV"
COMPACT_VERSION = 2
_RICE_ESCAPE = 40
_COUNT_BITS = 34
_SPLIT_DIRECT = 16
_LEAST_FLAGGED = 1
_FORWARD_ONLY = 2


class CompactTable:
    """A compact count table (.cbtz canonical, .ncbtz non-canonical), the cbt's entries in blocks:
    a 16-byte header ("VNKZ", uint16 version 2, uint16 0, int32 k, uint32 entries a block B); the blocks,
    each uint32 payload bytes, uint32 the payload's CRC-32, then the payload: uint8 gap, total and split
    parameters and uint8 flags (1: the least total flagged, 2: every reverse count 0), uint32 the least
    total L, uint32 T and S (the byte offsets of the totals' and the splits' streams), the first k-mer as a
    2k-bit number in 8 bytes (k <= 31) or 16, per entry 64j (j >= 1) two uint16 bit offsets in the totals'
    and the splits' streams (for lookups), then three bit streams, least significant bit first, each
    padded to a byte: the later k-mers' offsets v = kmer - first - 1 in an Elias-Fano code (their low g
    bits side by side, then a bitmap with a one at (v >> g) + i for the i-th of them); the totals (with flag
    1 a bit each, 0 for L, 1 for a larger one then total - L - 1; else total - L; in the Rice code of the
    total parameter); the forward counts (none with flag 2; for a total u < 16 in bit_length(u) bits, else
    f - u // 2 zigzagged in the Rice code of the split parameter), the reverse count being u - f. The Rice
    code of v with parameter p: q = v >> p ones and a zero, then the p low bits; from q = 40 on, 40 ones and
    v whole in 34 bits. Then the index, per block its uint64 offset and first k-mer; and a 32-byte trailer
    (uint64 entries, uint64 index offset, uint32 index CRC, uint32 CRC of the header and the trailer's first
    20 bytes, uint32 0, "ZKNV"). A k-mer's 2k-bit number is the packed k-mer shifted right by the unused
    low bits. Checksums are checked as read."""

    def __init__(self, path, canonical=None):
        self.path = os.fspath(path)
        lowered = self.path.lower()
        if canonical is None and not lowered.endswith((".cbtz", ".ncbtz")):
            raise TableError(f"{self.path}: a compact table name ends in .cbtz (canonical) or .ncbtz "
                             "(non-canonical); give canonical= for another name")
        if not os.path.isfile(self.path):
            raise TableError(f"{self.path}: not a regular file" if os.path.exists(self.path)
                             else f"{self.path}: no such file")
        self.canonical = (not lowered.endswith(".ncbtz")) if canonical is None else canonical
        with open(self.path, "rb") as f:
            data = f.read()
        self._data = data
        if len(data) < COMPACT_HEADER.size + COMPACT_TRAILER.size:
            raise TableError(f"{self.path}: compact table is shorter than its header and trailer (truncated?)")
        magic, version, _, self.k, self.block_entries = COMPACT_HEADER.unpack_from(data, 0)
        if magic != b"VNKZ":
            raise TableError(f"{self.path}: not a compact table (its first bytes are not VNKZ)")
        if version != COMPACT_VERSION:
            raise TableError(f"{self.path}: compact table of version {version}; this module reads "
                             f"version {COMPACT_VERSION}")
        if not 1 <= self.k <= MAX_K or not 1 <= self.block_entries <= 65536:
            raise TableError(f"{self.path}: compact table header holds k {self.k}, "
                             f"{self.block_entries} entries a block")
        trailer_at = len(data) - COMPACT_TRAILER.size
        entries, index_at, index_crc, trailer_crc, zero, end = COMPACT_TRAILER.unpack_from(data, trailer_at)
        if end != b"ZKNV" or zero != 0:
            raise TableError(f"{self.path}: compact table has no intact trailer at its end (truncated?)")
        if zlib.crc32(data[:COMPACT_HEADER.size] + data[trailer_at:trailer_at + 20]) != trailer_crc:
            raise TableError(f"{self.path}: compact table header or trailer checksum wrong")
        self._entries = entries
        self._index_at = index_at
        self._mer_bytes = 8 if self.k <= MAX_SHORT_K else 16
        record = 8 + self._mer_bytes
        blocks = (entries + self.block_entries - 1) // self.block_entries
        if not COMPACT_HEADER.size <= index_at <= trailer_at or trailer_at - index_at != blocks * record:
            raise TableError(f"{self.path}: compact table index does not fit its {entries} entries")
        if zlib.crc32(data[index_at:trailer_at]) != index_crc:
            raise TableError(f"{self.path}: compact table index checksum wrong")
        self._offsets = []
        self._firsts = []
        for b in range(blocks):
            at = index_at + b * record
            offset = struct.unpack_from("<Q", data, at)[0]
            if offset < COMPACT_HEADER.size or offset >= index_at or (self._offsets and offset <= self._offsets[-1]):
                raise TableError(f"{self.path}: compact table block {b}: the index points outside the "
                                 f"file's blocks (offset {offset})")
            self._offsets.append(offset)
            self._firsts.append(int.from_bytes(data[at + 8:at + record], "little"))
        self.dtype = entry_dtype(self.k)

    @property
    def is_long(self):
        return self.k > MAX_SHORT_K

    def __len__(self):
        return self._entries

    @property
    def num_blocks(self):
        return len(self._offsets)

    def _fail(self, b, cause):
        return TableError(f"{self.path}: compact table block {b}: {cause}")

    def block(self, b):
        """The entries of block b as a structured array of the cbt's dtype (entry_dtype(k))."""
        start = self._offsets[b]
        end = self._offsets[b + 1] if b + 1 < len(self._offsets) else self._index_at
        size, crc = struct.unpack_from("<II", self._data, start)
        if size != end - start - 8:
            raise self._fail(b, f"its size {size} differs from the index's {end - start - 8}")
        payload = self._data[start + 8:end]
        if zlib.crc32(payload) != crc:
            raise self._fail(b, "checksum wrong")
        n = min(self.block_entries, self._entries - b * self.block_entries)
        bits2k = 2 * self.k
        fixed = 16 + self._mer_bytes + 4 * ((n - 1) // 64)  # the checkpoints: lookups' shortcuts, unused here
        if len(payload) < fixed:
            raise self._fail(b, "payload shorter than its fixed part")
        gap_p, total_p, split_p, flags = payload[0], payload[1], payload[2], payload[3]
        least, totals_at, splits_at = struct.unpack_from("<III", payload, 4)
        if gap_p > bits2k or total_p > 33 or split_p > 33 or flags & ~(_LEAST_FLAGGED | _FORWARD_ONLY):
            raise self._fail(b, "code parameters out of range")
        if not fixed <= totals_at <= splits_at <= len(payload):
            raise self._fail(b, "streams outside the payload")
        mer = int.from_bytes(payload[16:16 + self._mer_bytes], "little")
        if mer != self._firsts[b]:
            raise self._fail(b, "its first k-mer differs from the index's")
        mers = [mer]
        gaps = payload[fixed:totals_at]
        if n > 1:
            low_bytes = ((n - 1) * gap_p + 7) // 8
            if low_bytes >= len(gaps) or gaps[-1] == 0:
                raise self._fail(b, "gaps shorter than their stream")
            lows = int.from_bytes(gaps[:low_bytes], "little")
            bitmap = np.unpackbits(np.frombuffer(gaps[low_bytes:], dtype=np.uint8), bitorder="little")
            ones = np.flatnonzero(bitmap)
            if len(ones) != n - 1:
                raise self._fail(b, "gap count differs from the entries'")
            mask = (1 << gap_p) - 1
            first = mer
            for i, one in enumerate(ones.tolist()):
                nxt = first + 1 + (((one - i) << gap_p) | ((lows >> (i * gap_p)) & mask))
                if nxt <= mer:
                    raise self._fail(b, "k-mers out of order")
                mer = nxt
                mers.append(mer)
        elif gaps or gap_p:
            raise self._fail(b, "gaps in a block of one entry")
        if mer >= 1 << bits2k:
            raise self._fail(b, "k-mer beyond 2k bits")

        def reader(data):
            stream = int.from_bytes(data, "little")
            state = {"pos": 0}

            def bits(width):
                value = (stream >> state["pos"]) & ((1 << width) - 1)
                state["pos"] += width
                return value

            def rice(p):
                window = stream >> state["pos"]
                ones = 0
                while ones < _RICE_ESCAPE and (window >> ones) & 1:
                    ones += 1
                if ones >= _RICE_ESCAPE:
                    state["pos"] += _RICE_ESCAPE
                    return bits(_COUNT_BITS)
                state["pos"] += ones + 1
                return (ones << p) | bits(p)

            def ends():
                return (state["pos"] + 7) // 8 == len(data)
            return bits, rice, ends

        bits, rice, ends = reader(payload[totals_at:splits_at])
        totals = []
        for _ in range(n):
            if flags & _LEAST_FLAGGED:
                totals.append(least + 1 + rice(total_p) if bits(1) else least)
            else:
                totals.append(least + rice(total_p))
        if not ends():
            raise self._fail(b, "totals' length differs from their stream's")
        if flags & _FORWARD_ONLY:
            if splits_at != len(payload):
                raise self._fail(b, "splits where none are stored")
            forward = totals
        else:
            bits, rice, ends = reader(payload[splits_at:])
            forward = []
            for total in totals:
                if total < _SPLIT_DIRECT:
                    f = bits(total.bit_length())
                else:
                    z = rice(split_p)
                    f = (total >> 1) + (-(z >> 1) - 1 if z & 1 else z >> 1)
                if not 0 <= f <= total:
                    raise self._fail(b, "counts beyond their total")
                forward.append(f)
            if not ends():
                raise self._fail(b, "splits' length differs from their stream's")
        reverse = [t - f for t, f in zip(totals, forward)]
        if max(forward) > _UINT32_MAX or max(reverse) > _UINT32_MAX:
            raise self._fail(b, "count beyond 32 bits")
        out = np.zeros(n, dtype=self.dtype)
        shift = _word_bits(self.k) - bits2k
        if self.is_long:
            packed = [m << shift for m in mers]
            out["kmer_high"] = [m >> 64 for m in packed]
            out["kmer_low"] = [m & _LOW_MASK for m in packed]
        else:
            out["kmer"] = np.array([m << shift for m in mers], dtype=np.uint64)
        out["forward"] = forward
        out["reverse"] = reverse
        return out

    def blocks(self):
        """Every block's entries in table order, one array a block."""
        for b in range(len(self._offsets)):
            yield self.block(b)

    def stored_form(self, kmer):
        text = kmer.upper()
        return min(text, reverse_complement(text)) if self.canonical else text

    def lookup(self, kmer):
        """(forward, reverse) counts of the entry a k-mer is stored under, (0, 0) when absent: a bisection
        of the index's first k-mers, then one block decoded."""
        if len(kmer) != self.k:
            raise ValueError(f"k-mer {kmer}: {len(kmer)} bases long, the table's k-mers {self.k}")
        wanted = encode(self.stored_form(kmer)) >> (_word_bits(self.k) - 2 * self.k)
        lo, hi = 0, len(self._firsts)
        while lo < hi:
            mid = (lo + hi) // 2
            if self._firsts[mid] <= wanted:
                lo = mid + 1
            else:
                hi = mid
        if lo == 0:
            return (0, 0)
        entries = self.block(lo - 1)
        packed = wanted << (_word_bits(self.k) - 2 * self.k)
        for entry in entries:
            at = ((int(entry["kmer_high"]) << 64) | int(entry["kmer_low"])) if self.is_long else int(entry["kmer"])
            if at == packed:
                return (int(entry["forward"]), int(entry["reverse"]))
        return (0, 0)


def open_table(path, canonical=None):
    """Opens a count table file: a cbt (.cbt, .ncbt) mapped as CountTable, a compact one (.cbtz, .ncbtz) as
    CompactTable; canonical defaults to the name (another name needs canonical given, and is read as a
    cbt)."""
    if os.fspath(path).lower().endswith((".cbtz", ".ncbtz")):
        return CompactTable(path, canonical)
    return CountTable(path, canonical)


MATRIX_MAGIC = b"VARNOKMX"
MATRIX_FOOTER_MAGIC = b"KMXINDEX"
MATRIX_VERSION = 1
MATRIX_STRIDE = 4096
_POPCOUNT = np.array([bin(i).count("1") for i in range(256)], dtype=np.int64)


class Matrix:
    """A k-mer x sample matrix file (.kmx, version 1; its layout is stated in src/table/MatrixFile.h),
    decoded into arrays:
      names      the samples' names, in column order
      kmers      the packed k-mers, ascending (uint64 for k <= 31; for k >= 32 kmer_high and kmer_low,
                 as the count table stores them, and kmers is None)
      counts     samples x rows uint32 (0: absent or not kept), or for a presence matrix a samples x rows
                 bool array (presence is True)
    and k, canonical, hard_min, share_min, recurrence_min, soft_mins (one a sample) and filters (the
    options applied). Rows are found by walking each 4096-row block of the index in step, so decoding
    costs a few thousand numpy steps whatever the number of rows."""

    def __init__(self, path):
        self.path = path
        data = np.fromfile(path, dtype=np.uint8)
        raw = data.tobytes()

        def damaged(cause):
            return TableError(f"{path}: {cause}")

        if raw[:8] != MATRIX_MAGIC:
            raise damaged("not a k-mer matrix (.kmx) file")
        if len(raw) < 40 + 24:
            raise damaged("matrix file cut short")
        version, k = np.frombuffer(raw, "<u4", 1, 8)[0], int(np.frombuffer(raw, "<i4", 1, 12)[0])
        if version != MATRIX_VERSION:
            raise damaged(f"matrix version {version}, this module reads version {MATRIX_VERSION}")
        canonical, presence, filters = raw[16], raw[17], raw[18]
        self.hard_min, self.share_min, self.recurrence_min, samples, stride = (
            int(v) for v in np.frombuffer(raw, "<u4", 5, 20))
        if not 1 <= k <= MAX_K or samples == 0 or stride != MATRIX_STRIDE:
            raise damaged("damaged matrix header")
        self.k, self.canonical, self.presence = k, canonical == 1, presence == 1
        self.filters = [word for bit, word in ((1, "--soft-min"), (2, "--share-min"), (4, "--recurrence-min"))
                        if filters & bit] + (["--presence"] if self.presence else [])
        at, self.names, self.soft_mins = 40, [], []
        for _ in range(samples):
            if at + 6 > len(raw):
                raise damaged("matrix header cut short")
            self.soft_mins.append(int.from_bytes(raw[at:at + 4], "little"))
            length = int.from_bytes(raw[at + 4:at + 6], "little")
            self.names.append(raw[at + 6:at + 6 + length].decode("utf-8"))
            at += 6 + length
        if raw[-8:] != MATRIX_FOOTER_MAGIC:
            raise damaged("matrix file cut short (no index at its end)")
        rows, index_at = (int(v) for v in np.frombuffer(raw, "<u8", 2, len(raw) - 24))
        word = 8 if k <= MAX_SHORT_K else 16
        blocks = (rows + stride - 1) // stride
        if index_at < at or len(raw) - 24 - index_at != blocks * (word + 8):
            raise damaged("damaged matrix index")
        index = data[index_at:index_at + blocks * (word + 8)].reshape(blocks, word + 8)
        starts = index[:, word:].copy().view("<u8").ravel().astype(np.int64)

        bitmap_bytes = (samples + 7) // 8
        lead = word + (0 if self.presence else 1)
        offsets = np.empty(rows, dtype=np.int64)
        pos = starts.copy()
        in_block = np.minimum(stride, rows - np.arange(blocks, dtype=np.int64) * stride)
        for j in range(min(stride, rows)):
            live = in_block > j
            p = pos[live]
            offsets[np.flatnonzero(live) * stride + j] = p
            length = np.full(len(p), lead + bitmap_bytes, dtype=np.int64)
            if not self.presence:
                if np.any(p + lead + bitmap_bytes > index_at):
                    raise damaged("damaged matrix row")
                widths = data[p + word].astype(np.int64)
                bits = _POPCOUNT[data[p[:, None] + lead + np.arange(bitmap_bytes)]].sum(axis=1)
                length += bits * widths
            pos[live] += length
        if rows and (np.any(pos[:-1] != starts[1:]) or pos[-1] != index_at):
            raise damaged("damaged matrix rows")

        words = data[offsets[:, None] + np.arange(word)].copy().view("<u8")
        if word == 8:
            self.kmers, self.kmer_high, self.kmer_low = words.ravel(), None, None
        else:
            self.kmers, self.kmer_high, self.kmer_low = None, words[:, 0].copy(), words[:, 1].copy()
        present = np.unpackbits(data[offsets[:, None] + lead + np.arange(bitmap_bytes)], axis=1,
                                bitorder="little")[:, :samples].astype(bool)
        if self.presence:
            self.counts = present.T.copy()
            return
        widths = data[offsets + word].astype(np.int64)
        rank = np.cumsum(present, axis=1) - 1
        at_count = offsets[:, None] + lead + bitmap_bytes + rank * widths[:, None]
        counts = np.zeros((rows, samples), dtype=np.uint32)
        for b in range(4):
            use = present & (widths[:, None] > b)
            counts[use] |= data[at_count[use] + b].astype(np.uint32) << np.uint32(8 * b)
        self.counts = counts.T.copy()

    def __len__(self):
        return self.counts.shape[1]

    def kmer_text(self, i):
        """Row i's k-mer as text."""
        if self.kmers is not None:
            return decode(int(self.kmers[i]), self.k)
        return decode((int(self.kmer_high[i]) << 64) | int(self.kmer_low[i]), self.k)


def open_matrix(path):
    """Reads a k-mer x sample matrix file (.kmx) into arrays (Matrix)."""
    return Matrix(path)
