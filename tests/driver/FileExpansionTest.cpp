#include "driver/FileExpansion.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/ScratchDirectory.h"

namespace fs = std::filesystem;
using Varnok::FileExpansion;

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(FileExpansionTest, MatcherTreatsOnlyStarAndQuestionMarkAsWildcards) {
    const std::string manyAs(200, 'a'); // many '*' against a long non-match: must not backtrack exponentially
    const MatchCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", ".hidden", true},
        {"**", "x", true},
        {"*.fq", "reads.fq", true},
        {"*.fq", "reads.fq.gz", false},
        {"*.fq*", "reads.fq.gz", true},
        {"*.fq", "reads.fa", false},
        {"?.fq", "a.fq", true},
        {"?.fq", "ab.fq", false},
        {"?.fq", ".fq", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXXbYbc", true},
        {"a*b*c", "aXXbYbcd", false},
        {"*ab", "aab", true},
        {"a[1].fq", "a[1].fq", true},
        {"a[1].fq", "a1.fq", false},
        {"a[12].fq", "a1.fq", false},
        {"a\\*.fq", "a\\x.fq", true},
        {"a\\*.fq", "a*.fq", false},
        {"READS.FQ", "reads.fq", false},
        {"*a*a*a*a*a*a*b", manyAs.c_str(), false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(FileExpansion::Matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(FileExpansionTest, RemoveDuplicatesKeepsFirstOccurrenceOrder) {
    EXPECT_EQ(FileExpansion::RemoveDuplicates({"b", "a", "b", "c", "a", "A"}),
              (std::vector<std::string>{"b", "a", "c", "A"}));
    EXPECT_TRUE(FileExpansion::RemoveDuplicates({}).empty());
}

class FileExpansionTreeTest : public ::testing::Test {
protected:
    // dir: a.fq b.fq c.fa a[1].fq a1.fq f.fq (FIFO) dir.fq/ (directory) lf.fq -> a.fq  link -> sub
    //      sub/d.fq sub/deeper/e.fq
    void SetUp() override {
        for (const char* name : {"a.fq", "b.fq", "c.fa", "a[1].fq", "a1.fq", "sub/d.fq", "sub/deeper/e.fq"})
            scratch.Write(name, "@r\nACGT\n+\nIIII\n");
        ASSERT_EQ(mkfifo((scratch / "f.fq").c_str(), 0600), 0);
        fs::create_directory(scratch / "dir.fq");
        fs::create_symlink("a.fq", scratch / "lf.fq");
        fs::create_directory_symlink("sub", scratch / "link");
    }
    std::vector<std::string> Sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::vector<std::string> In(std::vector<std::string> names) {
        for (std::string& name : names)
            name = scratch / name;
        return Sorted(names);
    }
    ScratchDirectory scratch;
};

TEST_F(FileExpansionTreeTest, PatternsMatchRegularFilesAtTheTopLevelOnly) {
    const std::string dir = scratch.Path().native();
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir, "*.fq", false)),
              In({"a.fq", "a1.fq", "a[1].fq", "b.fq", "lf.fq"}));
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir + "/", "?.f?", false)), In({"a.fq", "b.fq", "c.fa"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "a[1].fq", false), In({"a[1].fq"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "b.fq", false), In({"b.fq"}));
}

TEST_F(FileExpansionTreeTest, FifosDirectoriesEmptyPatternsAndMissingDirectoriesMatchNothing) {
    const std::string dir = scratch.Path().native();
    for (const char* pattern : {"f.fq", "f.*", "dir.fq", "sub", "", "nothere.fq"}) {
        EXPECT_TRUE(FileExpansion::Expand(dir, pattern, false).empty()) << pattern;
        EXPECT_TRUE(FileExpansion::Expand(dir, pattern, true).empty()) << pattern;
    }
    EXPECT_TRUE(FileExpansion::Expand(scratch / "missing", "*", false).empty());
    EXPECT_TRUE(FileExpansion::Expand(scratch / "missing", "*", true).empty());
    EXPECT_TRUE(FileExpansion::Expand(scratch / "a.fq", "*", true).empty());
}

TEST_F(FileExpansionTreeTest, SubdirectorySearchDescendsButNeverThroughDirectoryLinks) {
    const std::string dir = scratch.Path().native();
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir, "*.fq", true)),
              In({"a.fq", "a1.fq", "a[1].fq", "b.fq", "lf.fq", "sub/d.fq", "sub/deeper/e.fq"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "e.fq", true), In({"sub/deeper/e.fq"}));
    EXPECT_TRUE(FileExpansion::Expand(dir, "e.fq", false).empty());
}

} // namespace
