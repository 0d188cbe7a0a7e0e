/*
 * Checks the probe that tells whether files can be written in a directory, through both of its
 * forms: FailureCause returns the cause as text, empty on success, and CheckWritable throws an
 * error whose message names the directory. Successful probes must leave the directory empty.
 */
#include "platform/DirectoryProbe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/FreshDir.h"
#include "platform/VarnokError.h"

namespace fs = std::filesystem;

namespace {

using TestSupport::FreshDir;

// Turns the throwing check into a string, so that success ("no error") and the exact failure
// message can be compared in the same way.
std::string CheckMessage(const std::string& dir) {
    try {
        CommonCode::DirectoryProbe::CheckWritable(dir, "output files");
    } catch (const CommonCode::VarnokError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(DirectoryProbeTest, WritableDirectoryLeavesNothingBehind) {
    const fs::path dir = FreshDir("probe");
    for (const std::string& name : {dir.string(), dir.string() + "/"}) {
        EXPECT_EQ(CommonCode::DirectoryProbe::FailureCause(name), "") << name;
        EXPECT_EQ(CheckMessage(name), "no error") << name;
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(DirectoryProbeTest, CurrentDirectoryWhenEmpty) {
    const fs::path dir = FreshDir("probe-cwd");
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process, so it is put back before the probed
    // directory is removed and later tests run.
    fs::current_path(dir);
    EXPECT_EQ(CommonCode::DirectoryProbe::FailureCause(""), "");
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(DirectoryProbeTest, FailureNamesTheDirectoryAndTheCause) {
    const fs::path dir = FreshDir("probe-bad");
    const std::string file = (dir / "plain").string();
    std::ofstream(file) << "x";
    struct Case {
        std::string dir;
        std::string shown; // the directory as the message names it
        int error;
    };
    // The second case has a trailing slash that the message must drop; the third is an existing
    // path that is a file, so the cause is ENOTDIR and not ENOENT.
    const Case cases[] = {
        {(dir / "missing").string(), (dir / "missing").string(), ENOENT},
        {(dir / "missing").string() + "/", (dir / "missing").string(), ENOENT},
        {file, file, ENOTDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommonCode::DirectoryProbe::FailureCause(c.dir), std::strerror(c.error)) << c.dir;
        EXPECT_EQ(CheckMessage(c.dir),
                  c.shown + ": cannot write output files there: " + std::strerror(c.error))
            << c.dir;
    }
    // Not writable even by root.
    EXPECT_NE(CommonCode::DirectoryProbe::FailureCause("/proc"), "");
    fs::remove_all(dir);
}
