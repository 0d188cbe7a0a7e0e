#pragma once
#include <cstdint>

namespace CommonCode {

// The format of a read file's text, as its first record's first character tells it ('>' FASTA, '@'
// FASTQ). fromStart: not known before the file is read (a stream, whose first character can be seen only
// by the reader that counts it); the reader settles it (SeqFiles::SettleFormat). The values are pinned:
// the counting library's own ReadFormat has the same ones.
enum class ReadFormat : int32_t { fromStart = -1, unknown = 0, fasta = 1, fastq = 2 };

} // namespace CommonCode
