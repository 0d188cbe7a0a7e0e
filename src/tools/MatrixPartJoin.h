#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AtomicOutput.h"
#include "table/MatrixFile.h"

namespace Varnok {

// Joins the parts of a matrix build (complete matrix files of one header, each the rows of a range, the
// ranges ascending) into the file a build at once writes, while the parts are still being merged: a part's
// rows are copied to their final offset as soon as every part before it is done, since then its offset and
// first row number are known; copies of different parts run side by side on the threads that finish them,
// and each part's file goes once copied, so the disk holds the output and the parts not yet copied, not both
// in full. The index comes from the rows' lengths walked as they are copied. The output is committed only by
// Finish, after every part.
class MatrixPartJoin {
public:
    MatrixPartJoin(const std::string& outputFN, const MatrixHeader& header, std::vector<std::string> partFNs);
    MatrixPartJoin(const MatrixPartJoin&) = delete;
    MatrixPartJoin& operator=(const MatrixPartJoin&) = delete;

    // Part partNo's file is complete: copies it, and the later parts done whose turn it makes come, unless
    // another thread is at them. Any thread, each part once.
    void PartDone(size_t partNo);
    // Once every part is done: the index and the footer, and the output committed.
    void Finish();

private:
    struct Part {
        bool done = false;
        uint64_t noRows = 0, rowBytes = 0;
        std::string index; // the part's entries of the output's index, made by its copy
    };
    // Copies part partNo's rows to offset, the first of them the output's row firstRow; its index entries
    // into its Part.
    void Copy(size_t partNo, uint64_t firstRow, uint64_t offset);

    CommonCode::AtomicOutput output;
    const MatrixHeader header;
    const std::vector<std::string> partFNs;
    std::mutex lock;         // held to take a part's turn, never during a copy
    std::vector<Part> parts; // done, noRows and rowBytes guarded by lock; index written by the part's copy
    size_t nextTurn = 0;     // the first part not yet copied or being copied; guarded by lock
    uint64_t nextRow = 0, nextOffset = 0; // where part nextTurn goes; guarded by lock
};

} // namespace Varnok
