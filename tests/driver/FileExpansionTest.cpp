/*
 * Tests how a directory and a file name or pattern become a list of input files, from the wildcard
 * matcher alone up to searches of a real tree. The plain tests work on strings; the fixture's
 * tests call Expand on a scratch directory holding regular files, a FIFO, a directory and links,
 * and compare full paths. Expand's third argument asks for a search below the top level, and the
 * optional fourth takes wildcards literally. A pattern that finds nothing gives an empty list,
 * while a plain name that finds nothing throws VarnokError.
 */
#include "driver/FileExpansion.h"

#include <algorithm>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/VarnokError.h"

#include "driver/ScratchDirectory.h"

namespace fs = std::filesystem;
using Varnok::FileExpansion;

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// Brackets and backslashes stand for themselves: a\*.fq matches a\x.fq, because the backslash is
// an ordinary character and the star still a wildcard. The whole name has to match, case counts,
// and a star also takes a leading dot or nothing at all.
TEST(FileExpansionTest, MatcherTreatsOnlyStarAndQuestionMarkAsWildcards) {
    // The string must outlive the table, which holds only its c_str() pointer. With no 'b' in it,
    // a matcher that tried every placement of the pattern's six 'a's would go through more than 80
    // billion before giving up.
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
    // The later b and a are dropped and the rest keep their order; A stays because the comparison
    // is case-sensitive.
    EXPECT_EQ(FileExpansion::RemoveDuplicates({"b", "a", "b", "c", "a", "A"}),
              (std::vector<std::string>{"b", "a", "c", "A"}));
    EXPECT_TRUE(FileExpansion::RemoveDuplicates({}).empty());
}

// GoogleTest makes a new fixture object for each test, so every test gets its own tree and may add
// files or change modes without affecting the others.
class FileExpansionTreeTest : public ::testing::Test {
protected:
    // dir: a.fq b.fq c.fa a[1].fq a1.fq f.fq (FIFO) dir.fq/ (directory) lf.fq -> a.fq  link -> sub
    //      sub/d.fq sub/deeper/e.fq
    void SetUp() override {
        for (const char* name : {"a.fq", "b.fq", "c.fa", "a[1].fq", "a1.fq", "sub/d.fq", "sub/deeper/e.fq"})
            scratch.Write(name, "@r\nACGT\n+\nIIII\n");
        // Opening a FIFO for reading normally blocks until a writer appears, so an expansion that
        // opened this one to inspect it would hang.
        ASSERT_EQ(mkfifo((scratch / "f.fq").c_str(), 0600), 0);
        fs::create_directory(scratch / "dir.fq");
        // Relative link targets are resolved from the directory that holds the link, so both links
        // stay inside the scratch tree.
        fs::create_symlink("a.fq", scratch / "lf.fq");
        fs::create_directory_symlink("sub", scratch / "link");
    }
    // Directory listings come in no fixed order, so results with several paths are sorted before
    // they are compared.
    std::vector<std::string> Sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Turns names relative to the scratch directory into the full paths Expand returns, sorted to
    // compare with Sorted's result.
    std::vector<std::string> In(std::vector<std::string> names) {
        for (std::string& name : names)
            name = scratch / name;
        return Sorted(names);
    }
    ScratchDirectory scratch;
};

TEST_F(FileExpansionTreeTest, PatternsMatchRegularFilesAtTheTopLevelOnly) {
    const std::string dir = scratch.Path().native();
    // The list includes lf.fq, a link to a regular file, but not the FIFO f.fq or the directory
    // dir.fq, whose names also fit, nor sub/d.fq, which lies below.
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir, "*.fq", false)),
              In({"a.fq", "a1.fq", "a[1].fq", "b.fq", "lf.fq"}));
    // The slash at the end of the directory must not show up doubled in the results. f.fq fits
    // this pattern too and is left out as a FIFO.
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir + "/", "?.f?", false)), In({"a.fq", "b.fq", "c.fa"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "a[1].fq", false), In({"a[1].fq"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "b.fq", false), In({"b.fq"}));
}

TEST_F(FileExpansionTreeTest, PatternsTakeNoFifoButAPlainNameTakesItAsAStream) {
    const std::string dir = scratch.Path().native();
    for (bool below : {false, true}) {
        EXPECT_TRUE(FileExpansion::Expand(dir, "f.*", below).empty()) << below;
        EXPECT_TRUE(FileExpansion::Expand(dir, "dir.*", below).empty()) << below;
        EXPECT_TRUE(FileExpansion::Expand(dir, "nothere*.fq", below).empty()) << below;
        EXPECT_EQ(FileExpansion::Expand(dir, "f.fq", below), In({"f.fq"})) << below;
    }
    // A character device given by its plain name is taken as well.
    EXPECT_EQ(FileExpansion::Expand("/dev", "null", false), std::vector<std::string>{"/dev/null"});
}

// Every miss but a pattern's is an error that names the path and the cause.
TEST_F(FileExpansionTreeTest, PlainNamesThatNameNoFileAndUnlistableDirectoriesAreErrors) {
    const std::string dir = scratch.Path().native();
    struct Case {
        std::string readsPath, readsFNP;
        bool below;
        std::string message; // the start of the error
    };
    const Case cases[] = {
        {dir, "nothere.fq", false, dir + "/nothere.fq: No such file or directory"},
        {dir, "nothere.fq", true, dir + "/nothere.fq: no file of this name in " + dir + " or below"},
        {dir, "dir.fq", false, dir + "/dir.fq: is a directory"},
        {dir, "dir.fq", true, dir + "/dir.fq: is a directory"},
        {dir, "sub", false, dir + "/sub: is a directory"},
        {dir, "", false, dir + ": names a directory"},
        {dir, "", true, dir + ": names a directory"},
        {scratch / "missing", "*", false, scratch / "missing" + ": cannot list the directory: No such file"},
        {scratch / "missing", "*", true, scratch / "missing" + ": cannot list the directory: No such file"},
        {scratch / "missing", "a.fq", false, scratch / "missing/a.fq: No such file or directory"},
        {scratch / "a.fq", "*", true, scratch / "a.fq" + ": cannot list the directory: Not a directory"},
    };
    for (const Case& c : cases) {
        try {
            FileExpansion::Expand(c.readsPath, c.readsFNP, c.below);
            // Reached only if Expand returns. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << c.readsPath << " " << c.readsFNP << " " << c.below << ": no error";
        } catch (const CommonCode::VarnokError& error) {
            // Searching backwards from position 0 can match only there, so this tests that the
            // error starts with the expected text.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << error.what() << " (expected " << c.message << ")";
        }
    }
}

// Root lists every directory whatever its mode: the expansion runs in a child process that has dropped to
// the unprivileged user nobody (when the test runs as root) and reports through its exit status.
TEST_F(FileExpansionTreeTest, UnlistableDirectoryIsAnErrorAlsoBelow) {
    const std::string dir = scratch.Path().native();
    // The unprivileged user must be able to list and search the top directory, so that sub/deeper
    // is the one that fails.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((scratch / "sub/deeper").c_str(), 0), 0);
    const std::string expected = scratch / "sub/deeper" + ": cannot list the directory: Permission denied";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit: returning would run the rest of the test program a
    // second time and destroy the fixture's scratch directory under the parent.
    if (child == 0) {
        // The groups are dropped before the user, since after setuid the process no longer has the
        // right to change them.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        // Stays 0 only if the search below throws exactly the expected message and the top level
        // alone then gives its five files: a.fq, a1.fq, a[1].fq, b.fq and lf.fq.
        int status = 0;
        try {
            FileExpansion::Expand(dir, "*.fq", true);
            status = 11; // no error
        } catch (const CommonCode::VarnokError& error) {
            if (std::string(error.what()) != expected) status = 12;
        }
        // The top level alone is listable.
        if (status == 0 && FileExpansion::Expand(dir, "*.fq", false).size() != 5) status = 13;
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((scratch / "sub/deeper").c_str(), 0755);
    // Checked after the mode is restored, because a failed assertion returns at once and would
    // leave sub/deeper closed to cleanup. A child killed by a signal fails here, as it has no exit
    // status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: cannot drop privileges, 11: no error, 12: not " << expected << ", 13: top level not listed";
}

TEST_F(FileExpansionTreeTest, SubdirectorySearchDescendsButNeverThroughDirectoryLinks) {
    const std::string dir = scratch.Path().native();
    // If the search followed link, which points to sub, d.fq and e.fq would each turn up a second
    // time under link/.
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir, "*.fq", true)),
              In({"a.fq", "a1.fq", "a[1].fq", "b.fq", "lf.fq", "sub/d.fq", "sub/deeper/e.fq"}));
    EXPECT_EQ(FileExpansion::Expand(dir, "e.fq", true), In({"sub/deeper/e.fq"}));
    EXPECT_THROW(FileExpansion::Expand(dir, "e.fq", false), CommonCode::VarnokError);
}

// -literal: a name holding '*' or '?' names only the file of that very name, at the top or (with -r) below,
// and names no file (an error) where there is none, as any plain name.
TEST_F(FileExpansionTreeTest, LiteralNamesMatchOnlyThemselves) {
    const std::string dir = scratch.Path().native();
    // Each new name, read as a pattern, would also match a file already in the tree, such as a1.fq
    // for a?.fq or e.fq for e*.fq, so a literal search that still used wildcards would return too
    // much.
    for (const char* name : {"a?.fq", "*.fq", "sub/deeper/e*.fq"})
        scratch.Write(name, "@r\nACGT\n+\nIIII\n");
    struct Case {
        std::string readsFNP;
        bool below;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a?.fq", false, {"a?.fq"}}, {"a?.fq", true, {"a?.fq"}},
        {"*.fq", false, {"*.fq"}},   {"e*.fq", true, {"sub/deeper/e*.fq"}},
        {"a.fq", false, {"a.fq"}},   {"e.fq", true, {"sub/deeper/e.fq"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(FileExpansion::Expand(dir, c.readsFNP, c.below, true)), In(c.expected))
            << c.readsFNP << " " << c.below;
    // As a pattern b?.fq would give an empty list; the exception shows that it was treated as a
    // plain name.
    for (bool below : {false, true})
        EXPECT_THROW(FileExpansion::Expand(dir, "b?.fq", below, true), CommonCode::VarnokError) << below;
    // Without it the same names are patterns.
    EXPECT_EQ(Sorted(FileExpansion::Expand(dir, "a?.fq", false)), In({"a1.fq", "a?.fq"}));
}

} // namespace
