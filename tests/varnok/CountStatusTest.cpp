#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/UniformFastq.h"
#include "platform/TempDirectory.h"
#include "varnok/Counter.h"

namespace {

struct NullSink : Varnok::CountSink {
    void Write(const Varnok::CountTableEntry*, size_t) override {}
};

// Takes every status snapshot the run sends, as often as the monitor can send them.
class StatusLog : public Varnok::ProgressObserver {
public:
    void FileStarted(const std::string&) override {}
    void Progress(const std::string&) override {}
    std::chrono::milliseconds StatusInterval() const override { return std::chrono::milliseconds(1); }
    void Status(const Varnok::ProgressStatus& status) override {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(status);
    }
    std::mutex lock;
    std::vector<Varnok::ProgressStatus> statuses;
};

// Where a snapshot lies in the run: the files in order as they are binned, then the counting of the bins
// and the writing of the table.
std::pair<int32_t, int32_t> Position(const Varnok::ProgressStatus& s) {
    const bool afterFiles = s.phase == Varnok::RunPhase::countingBins || s.phase == Varnok::RunPhase::writing;
    return {afterFiles ? s.noOfFiles + 1 : s.fileNo, static_cast<int32_t>(s.phase)};
}

// A run's snapshots go forward through its phases and stay within the input: reads, bases and the share
// read never beyond the whole, the budget and k as given.
TEST(CountStatusConcurrent, SnapshotsFollowTheRunForward) {
    CommonCode::TempDirectory dir{std::filesystem::temp_directory_path().string()};
    std::vector<Varnok::InputFile> files;
    int64_t noOfReads = 0;
    for (int32_t f = 0; f < 3; ++f) {
        const std::string text = TestSupport::UniformFastq(size_t{3} << 20, 40 + f);
        files.push_back({dir.Path() + "reads" + std::to_string(f) + ".fq", Varnok::ReadFormat::fastq});
        std::ofstream(files.back().path, std::ios::binary) << text;
        noOfReads += static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) / 4;
    }
    Varnok::CountOptions options;
    options.merSize = 25;
    options.noThreads = 2;
    options.memoryBudget = int64_t{512} << 20;
    options.tempDir = dir.Path();
    StatusLog log;
    NullSink sink;
    const Varnok::CountResult result = Varnok::Count(options, files, sink, &log);
    ASSERT_EQ(result.totals.reads, noOfReads);

    ASSERT_FALSE(log.statuses.empty());
    for (size_t i = 0; i < log.statuses.size(); ++i) {
        const Varnok::ProgressStatus& s = log.statuses[i];
        SCOPED_TRACE("snapshot " + std::to_string(i));
        if (i > 0) {
            EXPECT_LE(Position(log.statuses[i - 1]), Position(s));
        }
        EXPECT_EQ(s.merSize, 25);
        EXPECT_EQ(s.memoryBudget, options.memoryBudget);
        EXPECT_EQ(s.noOfFiles, 3);
        EXPECT_GE(s.fileNo, s.phase == Varnok::RunPhase::preparing ? 0 : 1);
        EXPECT_LE(s.fileNo, 3);
        EXPECT_LE(s.reads, noOfReads);
        EXPECT_LE(s.bases, noOfReads * 150);
        EXPECT_EQ(s.bases % 150, 0) << "bases are added a whole read at a time";
        EXPECT_GE(s.inputShare, 0);
        EXPECT_LE(s.inputShare, 1);
        EXPECT_LE(s.binsCounted, s.noOfBins);
        EXPECT_LE(s.bucketsWritten, s.noOfBuckets);
    }
}

} // namespace
