/*
 * Delivers the sequence of one FASTA record at a time into buffers of the caller's size, joining
 * its lines. StartRecord consumes the header line and clears the carried state; Append is then
 * called until it sets ended. White space at the end of a part is only counted at first, because
 * whether it is inside the line or trails it shows later, and what is kept of it comes out as 'N'.
 */
#include "seqio/FastaStream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace CommonCode {

namespace {
constexpr const char* whiteSpace = " \t\r\n\v\f"; // what a line ending in a space loses at its end
} // namespace

bool FastaStream::StartRecord() {
    std::string_view part;
    bool lineEnded = false;
    if (!reads.ReadLinePart(FdTextReader::defaultBufferSize, part, lineEnded)) return false;
    headerBytes = static_cast<int64_t>(part.size());
    while (!lineEnded && reads.ReadLinePart(FdTextReader::defaultBufferSize, part, lineEnded))
        headerBytes += static_cast<int64_t>(part.size());
    midLine = false;
    held = owed = owedAfter = 0;
    heldEndsInSpace = false;
    pending.clear();
    ++reads.recordsRead;
    return true;
}

// Output that did not fit last time goes first, in the order owed, pending, owedAfter. When room
// fills exactly at the record's end, ended stays false and the next call returns 0 with ended
// true.
int64_t FastaStream::Append(char* out, int64_t room, bool& ended) {
    ended = false;
    int64_t produced = 0;
    for (;;) {
        if (owed > 0) {
            const int64_t n = std::min(owed, room - produced);
            std::memset(out + produced, 'N', static_cast<size_t>(n));
            produced += n;
            owed -= n;
            if (owed > 0) return produced;
        }
        if (!pending.empty()) {
            const auto n =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pending.size()), room - produced));
            std::memcpy(out + produced, pending.data(), n);
            pending.erase(0, n);
            produced += static_cast<int64_t>(n);
            if (!pending.empty()) return produced;
        }
        if (owedAfter > 0) {
            const int64_t n = std::min(owedAfter, room - produced);
            std::memset(out + produced, 'N', static_cast<size_t>(n));
            produced += n;
            owedAfter -= n;
            if (owedAfter > 0) return produced;
        }
        if (produced == room) return produced;
        // Only a '>' at the start of a line ends the record; midLine keeps one further along from
        // being taken for a header.
        if (!midLine) {
            const int c = reads.Peek();
            if (c < 0 || c == '>') {
                ended = true;
                return produced;
            }
            midLine = true;
        }
        std::string_view part;
        bool lineEnded = true;
        if (!reads.ReadLinePart(static_cast<size_t>(room - produced), part, lineEnded)) part = {};
        const size_t last = part.find_last_not_of(whiteSpace);
        const size_t body = last == std::string_view::npos ? 0 : last + 1;
        if (body > 0) {
            // White space held from an earlier part is inside the line after all: it goes first.
            if (held > 0) {
                // The bases wait in pending because the 'N's before them may use up the room. With
                // room 4, "AC  GT" gives "ACNN", then "GT" on the next call.
                owed = held;
                pending.assign(part.data(), body);
            } else {
                std::memcpy(out + produced, part.data(), body);
                produced += static_cast<int64_t>(body);
            }
            held = 0;
        }
        if (body < part.size()) {
            // A part of white space alone adds to the count, so a run may span several parts.
            held += static_cast<int64_t>(part.size() - body);
            heldEndsInSpace = part.back() == ' ';
        }
        if (lineEnded) {
            midLine = false;
            // A line ending in a space loses its whole trailing run, while one ending in other
            // white space keeps it as 'N's: "AC\t" gives "ACN". Bases still pending must precede
            // them, hence owedAfter.
            if (!heldEndsInSpace) (pending.empty() ? owed : owedAfter) += held;
            held = 0;
            heldEndsInSpace = false;
        }
    }
}

} // namespace CommonCode
