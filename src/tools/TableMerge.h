#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/TableInput.h"

namespace Varnok {

// A streaming k-way merge of count tables, each read a block at a time: memory is the inputs' blocks
// whatever the table sizes. Each step takes the smallest current k-mer (a scan of the live inputs, so
// O(inputs) a k-mer: meant for a handful to a few dozen tables) and hands every input holding it over
// together.
class TableMerge {
public:
    // One input's entry for the k-mer of a group; inputNo is its place among the inputs given.
    struct Member {
        size_t inputNo;
        CountTableEntry entry;
    };

    explicit TableMerge(std::vector<std::unique_ptr<TableInput>>& inputs);

    // Calls group(members, noMembers) for every k-mer found in any input, ascending; members are in input
    // order and all hold the same k-mer.
    template <class Group> void Run(Group&& group) {
        std::vector<Cursor> live;
        live.reserve(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            Cursor cursor{inputs[i].get(), i, nullptr, nullptr};
            if (Refill(cursor)) live.push_back(cursor);
        }
        std::vector<Member> members(inputs.size());
        while (!live.empty()) {
            uint64_t smallest = live[0].current->mer;
            for (size_t j = 1; j < live.size(); ++j)
                smallest = live[j].current->mer < smallest ? live[j].current->mer : smallest;
            size_t noMembers = 0;
            for (size_t j = 0; j < live.size();) {
                Cursor& cursor = live[j];
                if (cursor.current->mer == smallest) {
                    members[noMembers++] = {cursor.inputNo, *cursor.current};
                    if (++cursor.current == cursor.end && !Refill(cursor)) {
                        live.erase(live.begin() + static_cast<std::ptrdiff_t>(j));
                        continue;
                    }
                }
                ++j;
            }
            group(members.data(), noMembers);
        }
    }

private:
    struct Cursor {
        TableInput* input;
        size_t inputNo;
        const CountTableEntry* current;
        const CountTableEntry* end;
    };
    // Reads the cursor's next block; false when its input is exhausted.
    static bool Refill(Cursor& cursor);
    std::vector<std::unique_ptr<TableInput>>& inputs;
};

} // namespace Varnok
