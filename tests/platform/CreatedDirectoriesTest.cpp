/*
 * Checks an object that creates a directory path and, when its scope ends without Keep, removes
 * the levels it made itself. The inner scopes matter: the destructor does the removal, so the
 * state of the disk is compared before and after each closing brace. A path blocked by a plain
 * file must throw from the constructor.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/CreatedDirectories.h"
#include "platform/FreshDir.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

using CommonCode::CreatedDirectories;

TEST(CreatedDirectoriesTest, FailedRunRemovesWhatItMadeAndOnlyThat) {
    const fs::path dir = TestSupport::FreshDir("created");
    fs::create_directories(dir / "there");
    {
        CreatedDirectories made((dir / "there/a/b/c").string());
        EXPECT_TRUE(fs::is_directory(dir / "there/a/b/c"));
        // Outermost first, and without "there", which existed before and so must outlive the
        // object.
        EXPECT_EQ(made.Made(),
                  (std::vector<std::string>{(dir / "there/a").string(), (dir / "there/a/b").string(),
                                            (dir / "there/a/b/c").string()}));
    }
    EXPECT_FALSE(fs::exists(dir / "there/a"));
    EXPECT_TRUE(fs::is_directory(dir / "there"));
    {
        CreatedDirectories made((dir / "there/x/y").string());
        // This file keeps x from being empty, so at the end of the scope y goes but x has to stay
        // with its content.
        std::ofstream(dir / "there/x/someone-elses") << "x"; // put there by another program meanwhile
    }
    EXPECT_TRUE(fs::exists(dir / "there/x/someone-elses"));
    EXPECT_FALSE(fs::exists(dir / "there/x/y"));
    fs::remove_all(dir);
}

TEST(CreatedDirectoriesTest, KeptAfterSuccessAndNothingMadeForAnExistingDirectory) {
    const fs::path dir = TestSupport::FreshDir("created-kept");
    {
        CreatedDirectories made((dir / "new/out").string());
        made.Keep();
    }
    EXPECT_TRUE(fs::is_directory(dir / "new/out"));
    {
        // Nothing was made here, so even without Keep the destructor has nothing to remove.
        CreatedDirectories made((dir / "new/out").string());
        EXPECT_TRUE(made.Made().empty());
    }
    EXPECT_TRUE(fs::is_directory(dir / "new/out"));
    fs::remove_all(dir);
}

TEST(CreatedDirectoriesTest, AFileInTheWayNamesTheDirectory) {
    const fs::path dir = TestSupport::FreshDir("created-file");
    std::ofstream(dir / "file") << "x";
    try {
        CreatedDirectories made((dir / "file/sub").string());
        ADD_FAILURE() << "a file in the way must stop it";
    } catch (const CommonCode::VarnokError& error) {
        EXPECT_NE(
            std::string(error.what()).find("cannot create output directory " + (dir / "file/sub").string()),
            std::string::npos)
            << error.what();
    }
    fs::remove_all(dir);
}

} // namespace
