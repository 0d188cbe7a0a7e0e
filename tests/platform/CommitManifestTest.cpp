#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/CommitManifest.h"
#include "platform/FreshDir.h"

namespace fs = std::filesystem;
using CommonCode::CommitManifest;

namespace {

void WriteFile(const std::string& fileName, const std::string& text) {
    std::ofstream(fileName, std::ios::binary) << text;
}

// A manifest left by a killed commit: Recover renames what is still staged (and only what is a staged name
// of its final name, a regular file of this user), passes over what was renamed already, and removes the
// manifest. A manifest that is not this user's, or not a record of outputs, moves nothing.
TEST(CommitManifestTest, RecoverFinishesOnlyTheRenamesOfItsOwnStagedFiles) {
    const fs::path dir = TestSupport::FreshDir("commit-manifest");
    const TestSupport::RemoveAtEnd removeDir{dir};
    const std::string d = dir.string() + "/";
    WriteFile(d + "table", "new table");           // renamed before the kill
    WriteFile(d + "text.part.Ab12Cd", "new text"); // still staged
    WriteFile(d + "text", "old text");
    WriteFile(d + "stats.part.Zz99Yy", "new stats"); // still staged
    WriteFile(d + "stats", "old stats");
    WriteFile(d + "secret", "not an output"); // named, but not a staged name of its final name
    WriteFile(d + "victim", "stays");
    const std::string manifest = d + "run.varnok.commit";
    CommitManifest::Write(manifest, {{d + "table.part.Qq11Ww", d + "table"},
                                     {d + "text.part.Ab12Cd", d + "text"},
                                     {d + "stats.part.Zz99Yy", d + "stats"},
                                     {d + "secret", d + "victim"}});
    ASSERT_TRUE(fs::exists(manifest));
    const CommitManifest::Recovery recovery = CommitManifest::Recover(manifest);
    EXPECT_TRUE(recovery.found);
    EXPECT_EQ(recovery.problem, "");
    EXPECT_EQ(recovery.renamed, (std::vector<std::string>{d + "text", d + "stats"}));
    EXPECT_EQ(TestSupport::Contents(d + "table"), "new table");
    EXPECT_EQ(TestSupport::Contents(d + "text"), "new text");
    EXPECT_EQ(TestSupport::Contents(d + "stats"), "new stats");
    EXPECT_EQ(TestSupport::Contents(d + "victim"), "stays");
    EXPECT_TRUE(fs::exists(d + "secret"));
    EXPECT_FALSE(fs::exists(manifest));
    EXPECT_FALSE(CommitManifest::Recover(manifest).found);

    WriteFile(manifest, "something else\n");
    EXPECT_EQ(CommitManifest::Recover(manifest).problem, "not a record of outputs; left alone");
    EXPECT_TRUE(fs::exists(manifest));

    WriteFile(d + "text.part.Ab12Cd", "planted text");
    CommitManifest::Write(manifest, {{d + "text.part.Ab12Cd", d + "text"}});
    if (::geteuid() != 65534 && ::chown(manifest.c_str(), 65534, 65534) == 0) {
        EXPECT_FALSE(CommitManifest::Recover(manifest).found);
        EXPECT_EQ(TestSupport::Contents(d + "text"), "new text");
    }
}

} // namespace
