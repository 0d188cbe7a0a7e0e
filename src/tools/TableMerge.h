#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/EntryTraits.h"
#include "tools/TableInput.h"

namespace Varnok {

// A streaming k-way merge of count tables, each read a block at a time: memory is the inputs' blocks
// whatever the table sizes. Each step takes the smallest current k-mer (a scan of the live inputs, so
// O(inputs) a k-mer: meant for a handful to a few dozen tables) and hands every input holding it over
// together. Entry is the inputs' entry type (CountTableEntry or LongCountTableEntry), which all share.
template <class Entry> class TableMerge {
public:
    using Traits = EntryTraits<Entry>;
    using Mer = typename Traits::Mer;

    // One input's entry for the k-mer of a group; inputNo is its place among the inputs given.
    struct Member {
        size_t inputNo;
        Entry entry;
    };

    explicit TableMerge(std::vector<std::unique_ptr<TableInput>>& inputs) : inputs(inputs) {}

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
            Mer smallest = Traits::MerOf(*live[0].current);
            for (size_t j = 1; j < live.size(); ++j) {
                const Mer mer = Traits::MerOf(*live[j].current);
                smallest = mer < smallest ? mer : smallest;
            }
            size_t noMembers = 0;
            for (size_t j = 0; j < live.size();) {
                Cursor& cursor = live[j];
                if (Traits::MerOf(*cursor.current) == smallest) {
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
        const Entry* current;
        const Entry* end;
    };
    // Reads the cursor's next block; false when its input is exhausted.
    static bool Refill(Cursor& cursor) {
        if (!cursor.input->ReadBlock()) return false;
        cursor.current = cursor.input->template Block<Entry>();
        cursor.end = cursor.current + cursor.input->BlockSize();
        return true;
    }
    std::vector<std::unique_ptr<TableInput>>& inputs;
};

} // namespace Varnok
