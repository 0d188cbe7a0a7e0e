/*
 * Refills a merge cursor with the next block of its input, and reports when that input is
 * exhausted.
 */
#include "tools/TableMerge.h"

namespace Varnok {

TableMerge::TableMerge(std::vector<std::unique_ptr<TableInput>>& inputs) : inputs(inputs) {}

bool TableMerge::Refill(Cursor& cursor) {
    if (!cursor.input->ReadBlock()) return false;
    cursor.current = cursor.input->Block();
    cursor.end = cursor.current + cursor.input->BlockSize();
    return true;
}

} // namespace Varnok
