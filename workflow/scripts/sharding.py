"""The workflow's configuration, checked before any job runs, and the grouping of read files into shards."""

import glob
import os
import re
from dataclasses import dataclass


class ConfigError(Exception):
    """A configuration the workflow cannot run: the message names the key and what is wrong."""


@dataclass
class Plan:
    output: str
    k: int
    canonical: bool
    min_count: int
    shards: list  # one list of read file paths per shard, each in the order the files were named
    slices: int
    threads: int
    mem: str  # as varnok's -mem takes it
    mem_mb: int  # the same, for the engine's scheduling
    tmp: str
    retries: int  # times the engine runs a failed job again
    samples: list = None  # for the matrix: (name, [shard, ...]) per sample, each shard a list of read files
    matrix_slices: int = 1
    matrix_options: str = ""

    @property
    def table_suffix(self):
        return "cbt" if self.canonical else "ncbt"


_MEM = re.compile(r"^([0-9]+)([KMG]?)B?$", re.IGNORECASE)

# varnok's smallest memory budget (core/EngineMemory's MinimumBudget): a fixed part and a part per counting
# thread. varnok refuses a smaller -mem at once, so every count job would fail; tests/workflow checks these
# figures against the budgets varnok itself takes and refuses.
MINIMUM_BUDGET_FIXED = 30 << 20
MINIMUM_BUDGET_PER_THREAD = 3497408


def minimum_budget(threads):
    """The smallest -mem, in bytes, that varnok takes for a run of this many threads."""
    return MINIMUM_BUDGET_FIXED + threads * MINIMUM_BUDGET_PER_THREAD


def _whole(config, key, default=None, low=None, high=None):
    value = config.get(key, default)
    if value is None:
        raise ConfigError(f"{key}: missing")
    if isinstance(value, bool) or not isinstance(value, int):
        if not (isinstance(value, str) and re.fullmatch(r"[+-]?[0-9]+", value.strip())):
            raise ConfigError(f"{key}: '{value}' is not a whole number")
        value = int(value)
    if low is not None and value < low or high is not None and value > high:
        bounds = f"{low} to {high}" if high is not None else f"at least {low}"
        raise ConfigError(f"{key}: {value} is outside {bounds}")
    return value


def _flag(config, key, default):
    value = config.get(key, default)
    if isinstance(value, bool):
        return value
    words = {"true": True, "yes": True, "1": True, "false": False, "no": False, "0": False}
    if str(value).strip().lower() not in words:
        raise ConfigError(f"{key}: '{value}' is neither true nor false")
    return words[str(value).strip().lower()]


def _memory(config, threads):
    text = str(config.get("mem", "2G")).strip()
    match = _MEM.match(text)
    if not match or int(match.group(1)) == 0:
        raise ConfigError(f"mem: '{text}' is not a memory size such as 4G or 500M")
    scale = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[match.group(2).upper()]
    size = int(match.group(1)) * scale
    minimum = minimum_budget(threads)
    if size < minimum:
        raise ConfigError(f"mem: {text} is too small for {threads} threads: give {(minimum >> 20) + 1}M or more, "
                          "or fewer threads")
    return text, max(1, size >> 20)


def matched_reads(patterns):
    """Every file the patterns name, each once, in the order named; a pattern matching nothing is an error."""
    if isinstance(patterns, str):
        patterns = [patterns]
    if not patterns:
        raise ConfigError("reads: no read files or patterns given")
    files, seen = [], set()
    for pattern in patterns:
        pattern = str(pattern)
        found = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
        found = [path for path in found if os.path.isfile(path)]
        if not found:
            raise ConfigError(f"reads: '{pattern}' matches no read file")
        for path in found:
            if path not in seen:
                seen.add(path)
                files.append(path)
    return files


def group_into_shards(files, count, size_of=os.path.getsize):
    """Groups files into at most `count` shards of near-equal total size: largest file first, each to the
    lightest shard so far (the lowest-numbered on a tie). Within a shard the files keep their order."""
    count = min(count, len(files))
    loads = [0] * count
    members = [[] for _ in range(count)]
    order = sorted(range(len(files)), key=lambda n: (-size_of(files[n]), n))
    for n in order:
        lightest = min(range(count), key=lambda s: (loads[s], s))
        loads[lightest] += size_of(files[n])
        members[lightest].append(n)
    return [[files[n] for n in sorted(group)] for group in members]


def _sheet_files(field):
    if "\t" in field:
        return [part.strip() for part in field.split("\t") if part.strip()]
    whole = field.strip()
    if whole and os.path.isfile(whole):
        return [whole]
    return field.split()


def read_sample_sheet(path, shard_size, size_of=os.path.getsize):
    """The samples of a sheet of NAME<TAB>READ FILES lines (blank lines and lines starting with # skipped),
    each name once, each sample's files grouped into shards of about shard_size bytes (at least one shard,
    at most one a file). The files, or patterns, after the name are separated by tabs; where there is no
    second tab, by spaces, unless the whole rest of the line names a file, so that one path holding spaces
    can be given alone (and several such paths separated by tabs)."""
    try:
        with open(path, encoding="utf-8") as sheet:
            lines = sheet.read().splitlines()
    except OSError as error:
        raise ConfigError(f"samples: {path}: {error.strerror}") from None
    samples, seen = [], set()
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, tab, files = line.partition("\t")
        named = _sheet_files(files)
        if not tab or not name or not named:
            raise ConfigError(f"samples: {path} line {number}: not NAME<TAB>READ FILES")
        if name in seen:
            raise ConfigError(f"samples: {path} line {number}: sample {name} named twice")
        seen.add(name)
        try:
            reads = matched_reads(named)
        except ConfigError as error:
            raise ConfigError(f"samples: {path} line {number}: {error}") from None
        total = sum(size_of(f) for f in reads)
        count = max(1, -(-total // shard_size)) if shard_size > 0 else 1
        samples.append((name, group_into_shards(reads, count, size_of)))
    if not samples:
        raise ConfigError(f"samples: {path} names no sample")
    return samples


def _size(config, key, default):
    text = str(config.get(key, default)).strip()
    match = _MEM.match(text)
    if not match:
        raise ConfigError(f"{key}: '{text}' is not a size such as 20G or 500M")
    return int(match.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[match.group(2).upper()]


def plan_from_config(config):
    k = _whole(config, "k", low=1, high=63)
    output = str(config.get("output") or "").strip()
    if not output or output.endswith("/"):
        raise ConfigError("output: a base name is needed (such as out/sample)")
    shards = _whole(config, "shards", 1, low=1)
    slices = _whole(config, "slices", 1, low=1)
    sheet = config.get("samples")
    files = matched_reads(config.get("reads")) if config.get("reads") or not sheet else []
    samples = read_sample_sheet(str(sheet), _size(config, "sample_shard_size", "20G")) if sheet else None
    options = str(config.get("matrix_options") or "")
    for word in options.split():
        if word.split("=")[0] in ("--range", "-t", "-mem", "--list", "--names", "--add", "--from", "--tmp"):
            raise ConfigError(f"matrix_options: {word} is set by the workflow")
    threads = _whole(config, "threads", 1, low=1, high=1024)
    mem, mem_mb = _memory(config, threads)
    return Plan(
        output=output,
        k=k,
        canonical=_flag(config, "canonical", True),
        min_count=_whole(config, "min", 1, low=1),
        shards=group_into_shards(files, shards) if files else [],
        slices=slices,
        threads=threads,
        mem=mem,
        mem_mb=mem_mb,
        tmp=str(config.get("tmp") or f"{output}_{k}_work/tmp"),
        retries=_whole(config, "retries", 2, low=0),
        samples=samples,
        matrix_slices=_whole(config, "matrix_slices", slices, low=1),
        matrix_options=options,
    )
