/*
 * Checks how a memory budget is found: parsing a size given as text, searching cgroup files for a
 * limit, deriving a default budget from a limit, and reading the process's own memory use. The
 * parsing and cgroup tests are tables of input and expected result, and the cgroup search gets its
 * files through a reader function, so made-up hierarchies stand in for the machine's. The other
 * checks on limits and resident memory use the real system, so they compare values with each other
 * and not with fixed numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/MemoryBudget.h"

using namespace CommonCode;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = KiB * KiB;
constexpr int64_t GiB = MiB * KiB;

struct GoodSize {
    const char* text;
    int64_t bytes;
};

TEST(MemoryBudgetTest, GoodSizesGiveTheirBytes) {
    // Suffixes are binary units in either case, with an optional B, and leading zeros do not mean
    // octal. The largest whole number of G is 8589934591, or 2^33 - 1: times 2^30 it gives 2^63 -
    // 2^30, which still fits in int64_t. Plain bytes go up to 2^63 - 1.
    const GoodSize cases[] = {
        {"1048576", 1048576},
        {"1", 1},
        {"+7", 7},
        {"4G", 4 * GiB},
        {"4g", 4 * GiB},
        {"4GB", 4 * GiB},
        {"4gb", 4 * GiB},
        {"4Gb", 4 * GiB},
        {"500M", 500 * MiB},
        {"500m", 500 * MiB},
        {"500MB", 500 * MiB},
        {"64K", 64 * KiB},
        {"64kb", 64 * KiB},
        {"100B", 100},
        {"0004G", 4 * GiB},
        {"1536M", 1536 * MiB},
        {"8589934591G", 8589934591 * GiB},
        {"9223372036854775807", 9223372036854775807},
    };
    for (const GoodSize& c : cases) {
        std::string cause;
        const std::optional<int64_t> bytes = ParseMemorySize(c.text, &cause);
        ASSERT_TRUE(bytes.has_value()) << c.text << ": " << cause;
        EXPECT_EQ(*bytes, c.bytes) << c.text;
    }
}

struct BadSize {
    const char* text;
    const char* cause;
};

TEST(MemoryBudgetTest, BadSizesAreRejectedWithTheirCause) {
    // Where two causes could apply, the table fixes which is reported: "-0" is negative before it
    // is zero, and "4 G" has a blank before it has an unknown suffix. 8589934592G is exactly 2^63,
    // one more than int64_t holds, and the 23-digit number must be caught before it wraps round to
    // a small value.
    const BadSize cases[] = {
        {"", "no size given"},
        {"0", "must be more than 0"},
        {"0G", "must be more than 0"},
        {"+0", "must be more than 0"},
        {"-1G", "a memory size cannot be negative"},
        {"-0", "a memory size cannot be negative"},
        {"4X", "unknown suffix: use K, M or G"},
        {"4T", "unknown suffix: use K, M or G"},
        {"4GBB", "unknown suffix: use K, M or G"},
        {"4BG", "unknown suffix: use K, M or G"},
        {"4GiB", "unknown suffix: use K, M or G"},
        {"1.5G", "fractions are not allowed: use the next smaller unit, 1536M for 1.5G"},
        {"1,5G", "fractions are not allowed: use the next smaller unit, 1536M for 1.5G"},
        {"2.", "fractions are not allowed: use the next smaller unit, 1536M for 1.5G"},
        {"G", "no number"},
        {"+", "no number"},
        {"++4G", "no number"},
        {".5G", "no number"},
        {"8589934592G", "too large: at most 8589934591G"},
        {"9223372036854775808", "too large: at most 8589934591G"},
        {"99999999999999999999999G", "too large: at most 8589934591G"},
        {" 4G", "blanks are not allowed"},
        {"4G ", "blanks are not allowed"},
        {"4 G", "blanks are not allowed"},
        {"4G\n", "blanks are not allowed"},
    };
    for (const BadSize& c : cases) {
        // A new string for each case, so a cause left from the case before cannot pass for this
        // one.
        std::string cause;
        EXPECT_FALSE(ParseMemorySize(c.text, &cause).has_value()) << "[" << c.text << "]";
        EXPECT_EQ(cause, c.cause) << "[" << c.text << "]";
    }
    EXPECT_FALSE(ParseMemorySize("4X").has_value()); // the cause is optional
}

// A made-up file system for the cgroup search: path -> contents; anything else cannot be read.
struct FakeFiles {
    std::map<std::string, std::string> files;
    // The returned function keeps a pointer to this object and not a copy of the map, so the
    // object must outlive each use of the reader.
    TextFileReader Reader() const {
        return [this](const std::string& path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Lines in the form of /proc/self/mountinfo: the fourth field is the root of the mount within its
// file system, the fifth the mount point, and the file system type follows the lone dash.
const std::string v2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// In v1 each controller has its own mount, so the memory one must be picked by its option "memory"
// and not by the type cgroup, which the cpu mount has too.
const std::string v1Mounts = "32 23 0:29 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
                             "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
                             "36 32 0:33 / /sys/fs/cgroup/memory rw shared:9 - cgroup cgroup rw,memory\n";

// One made-up machine: the text of the process's cgroup file, its mount table, the readable limit
// files, and the limit expected, where nullopt means no limit.
struct CgroupCase {
    const char* name;
    std::string procSelfCgroup;
    std::string mountInfo;
    std::map<std::string, std::string> files;
    std::optional<int64_t> limit;
};

TEST(MemoryBudgetTest, CgroupLimitFollowsTheProcessCgroupAndItsParents) {
    // A limit file's path is the mount point plus the cgroup path without the mount's root:
    // /docker/abc under a mount with root /docker/abc leaves the mount point itself, whose
    // 268435456 bytes are 256 MiB. Parents count too, so /a/b with 8 GiB under /a with 2 GiB gives
    // 2 GiB. The v1 value 9223372036854771712 is 2^63 - 4096 and stands for unlimited, so it must
    // come back as no limit.
    const CgroupCase cases[] = {
        {"v2 limit of the process's own cgroup",
         "0::/user.slice/job\n",
         v2Mount,
         {{"/sys/fs/cgroup/user.slice/job/memory.max", "4294967296\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         4 * GiB},
        {"v2 max all the way up means none",
         "0::/user.slice/job\n",
         v2Mount,
         {{"/sys/fs/cgroup/user.slice/job/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "max"}},
         std::nullopt},
        {"v2 parent's smaller limit binds the child",
         "0::/a/b\n",
         v2Mount,
         {{"/sys/fs/cgroup/a/b/memory.max", "8589934592\n"}, {"/sys/fs/cgroup/a/memory.max", "2147483648\n"}},
         2 * GiB},
        {"v2 namespace: the process's path is not under the mount, the mount point's own file counts",
         "0::/../../outside\n",
         v2Mount,
         {{"/sys/fs/cgroup/memory.max", "1073741824\n"}},
         GiB},
        {"v2 root cgroup has no memory.max", "0::/\n", v2Mount, {}, std::nullopt},
        {"v1 memory controller among others",
         "12:pids:/\n11:cpu,cpuacct:/\n4:memory:/docker/abc\n0::/\n",
         v1Mounts,
         {{"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "536870912\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         512 * MiB},
        {"v1 unlimited",
         "4:memory:/process_api/487fab\n0::/\n",
         v1Mounts,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         std::nullopt},
        {"v1 mount root is the process's cgroup (a container's view)",
         "4:memory:/docker/abc\n",
         "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
         256 * MiB},
        {"v1 line without a mount of the memory controller",
         "4:memory:/x\n",
         v2Mount,
         {{"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "1024\n"}},
         std::nullopt},
        {"both hierarchies: the smaller wins",
         "4:memory:/j\n0::/j\n",
         v1Mounts + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/memory/j/memory.limit_in_bytes", "3221225472\n"},
          {"/sys/fs/cgroup/unified/j/memory.max", "2147483648\n"}},
         2 * GiB},
        {"unreadable or damaged values are no limit",
         "0::/a\n",
         v2Mount,
         {{"/sys/fs/cgroup/a/memory.max", "lots\n"}, {"/sys/fs/cgroup/memory.max", ""}},
         std::nullopt},
        {"no cgroup at all", "", "", {}, std::nullopt},
    };
    for (const CgroupCase& c : cases) {
        // The map is copied into a named object that lives through the call, as the reader points
        // into it.
        FakeFiles fake{c.files};
        EXPECT_EQ(CgroupMemoryLimit(c.procSelfCgroup, c.mountInfo, fake.Reader()), c.limit) << c.name;
    }
}

TEST(MemoryBudgetTest, DefaultBudgetIsHalfTheLimitWithAFloorOnSmallMachines) {
    // From 2 GiB up the budget is half the limit; at 1 GiB and 512 MiB it is three quarters, 768
    // and 384 MiB. A zero or negative limit gives 0, never a negative budget.
    const std::pair<int64_t, int64_t> cases[] = {
        {24 * GiB, 12 * GiB},
        {4 * GiB, 2 * GiB},
        {2 * GiB, GiB},
        {GiB, 768 * MiB},
        {512 * MiB, 384 * MiB},
        {0, 0},
        {-5, 0},
    };
    for (const auto& [limit, budget] : cases)
        EXPECT_EQ(DefaultMemoryBudget(limit), budget) << limit;
    // The real limit differs between machines and containers, so only its bounds are checked:
    // above zero and no more than the physical memory.
    const int64_t limit = AvailableMemoryLimit();
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, PhysicalMemoryBytes());
    EXPECT_EQ(DefaultMemoryBudget(), DefaultMemoryBudget(limit));
}

TEST(MemoryBudgetTest, StatusFieldsAreReadInBytes) {
    // VmRSSX begins with a name that is asked for and must not be taken for it. Bad has a unit
    // other than kB and Name has no number, so both give nullopt, as does a field that is absent.
    const std::string status =
        "Name:\tvarnok\nVmPeak:\t  300000 kB\nVmHWM:\t    2068 kB\nVmRSS:\t    1024 kB\n"
        "VmRSSX:\t 1 kB\nBad:\t12 MB\n";
    EXPECT_EQ(StatusFieldBytes(status, "VmRSS"), 1024 * KiB);
    EXPECT_EQ(StatusFieldBytes(status, "VmHWM"), 2068 * KiB);
    EXPECT_EQ(StatusFieldBytes(status, "VmSwap"), std::nullopt);
    EXPECT_EQ(StatusFieldBytes(status, "Bad"), std::nullopt);
    EXPECT_EQ(StatusFieldBytes(status, "Name"), std::nullopt);
}

TEST(MemoryBudgetTest, ResidentMemoryGrowsWithTouchedPagesAndPeakStaysAbove) {
    const int64_t before = CurrentResidentBytes();
    ASSERT_GT(before, 0);
    // Filling with 1 writes to each page, which makes the block resident; reserved but untouched
    // memory would not show in the reading.
    std::vector<char> block(64 * MiB, 1);
    const int64_t during = CurrentResidentBytes();
    // The bound is 4 MiB below the block's size, since other pages of the process may leave memory
    // between the two readings.
    EXPECT_GE(during - before, 60 * MiB) << block[12345];
    // The peak is read after the current value, so it must already include it.
    EXPECT_GE(PeakResidentBytes(), during);
}

} // namespace
