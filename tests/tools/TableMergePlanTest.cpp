/*
 * Runs TableMergePlan without merging any table: the callback given to Run notes each merge and
 * writes an empty file in place of its output. Record gathers these notes, and the tests derive
 * from them the group sizes, the order of the inputs and the use of each intermediate. The files
 * are real so that the plan's handling of intermediates can be seen in the working directory,
 * which must hold the output alone after a full run and nothing after a failed one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"
#include "tools/TableMergePlan.h"

namespace {

using Varnok::TableMergePlan;

struct Merge {
    std::vector<std::string> groupFNs;
    std::string outputFN;
    bool last;
};

// These files are never created; the plan sees just their names, so the existence check in Record
// leaves them out.
std::vector<std::string> Names(size_t n) {
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i)
        names.push_back("in" + std::to_string(i) + ".cbt");
    return names;
}

// The merges a plan makes, each writing its output (an empty file) as a merge would.
std::vector<Merge> Record(const TableMergePlan& plan, const E2e::WorkDir& dir) {
    std::vector<Merge> merges;
    plan.Run(
        dir / "out.cbt", "",
        [&](const std::vector<std::string>& groupFNs, const std::string& outputFN, bool last) {
            // An intermediate is known by "pass" in its name and must still be there when a later
            // merge reads it.
            for (const std::string& fileName : groupFNs)
                EXPECT_TRUE(fileName.find("pass") == std::string::npos || std::filesystem::exists(fileName))
                    << fileName;
            E2e::WriteText(outputFN, "");
            merges.push_back({groupFNs, outputFN, last});
        });
    return merges;
}

TEST(TableMergePlanTest, GroupsKeepTheOrderAndTheFanIn) {
    const struct {
        size_t noInputs, fanIn, passes;
        std::vector<size_t> groupSizes; // of the first pass
    } cases[] = {
        {1, 2, 1, {1}},
        {5, 5, 1, {5}},
        {6, 5, 2, {3, 3}},
        {10, 3, 3, {3, 3, 2, 2}},
        {2000, 256, 2, {250, 250, 250, 250, 250, 250, 250, 250}},
        {9, 2, 4, {2, 2, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.noInputs) + " at " + std::to_string(c.fanIn));
        const E2e::WorkDir dir("merge-plan");
        const TableMergePlan plan(Names(c.noInputs), c.fanIn);
        EXPECT_EQ(plan.NoPasses(), c.passes);
        const std::vector<Merge> merges = Record(plan, dir);
        ASSERT_FALSE(merges.empty());
        // The first pass takes the inputs in order, in groups of the sizes expected.
        std::vector<std::string> taken;
        std::vector<size_t> sizes;
        // The first pass comes first in the record, one merge for each expected group.
        for (size_t m = 0; m < c.groupSizes.size(); ++m) {
            sizes.push_back(merges[m].groupFNs.size());
            taken.insert(taken.end(), merges[m].groupFNs.begin(), merges[m].groupFNs.end());
        }
        EXPECT_EQ(sizes, c.groupSizes);
        EXPECT_EQ(taken, Names(c.noInputs));
        // Every merge takes at most fanIn tables; each intermediate is read once, by a later merge, in the
        // order it was written; only the last merge writes the output.
        std::vector<std::string> written, read;
        for (size_t m = 0; m < merges.size(); ++m) {
            EXPECT_LE(merges[m].groupFNs.size(), c.fanIn);
            EXPECT_EQ(merges[m].last, m + 1 == merges.size());
            for (const std::string& fileName : merges[m].groupFNs)
                if (fileName.find("pass") != std::string::npos) read.push_back(fileName);
            if (!merges[m].last) {
                EXPECT_TRUE(merges[m].outputFN.ends_with(".cbt")) << merges[m].outputFN;
                written.push_back(merges[m].outputFN);
            }
        }
        EXPECT_EQ(merges.back().outputFN, dir / "out.cbt");
        // Equal lists rule out an intermediate that is skipped, read twice or read out of turn.
        // With a single pass both are empty.
        EXPECT_EQ(read, written);
        // Nothing is left but the output.
        EXPECT_EQ(E2e::DirEntries(dir.path), std::vector<std::string>{"out.cbt"});
    }
}

TEST(TableMergePlanTest, FailedMergeLeavesNoIntermediate) {
    const E2e::WorkDir dir("merge-plan-fail");
    // 20 inputs at 4 take 5, 2 and 1 merges. The seventh is the second of the middle pass, so it
    // fails while intermediates of two passes exist.
    const TableMergePlan plan(Names(20), 4);
    int merges = 0;
    EXPECT_THROW(plan.Run(dir / "out.ncbt", "",
                          [&](const std::vector<std::string>&, const std::string& outputFN, bool) {
                              // Thrown before the write, and expected to leave Run with its type
                              // unchanged.
                              if (++merges == 7) throw std::runtime_error("disk full");
                              E2e::WriteText(outputFN, "");
                          }),
                 std::runtime_error);
    EXPECT_TRUE(E2e::DirEntries(dir.path).empty());
}

TEST(TableMergePlanTest, FanInIsBoundedAndAtLeastTwo) {
    const size_t fanIn = TableMergePlan::FanInAllowed();
    EXPECT_GE(fanIn, 2u);
    EXPECT_LE(fanIn, TableMergePlan::maxFanIn);
    // With a fan-in of 1 a pass would never lower the number of tables, and without inputs there
    // is nothing to merge.
    EXPECT_THROW(TableMergePlan(Names(3), 1), std::invalid_argument);
    EXPECT_THROW(TableMergePlan({}, 4), std::invalid_argument);
}

} // namespace
