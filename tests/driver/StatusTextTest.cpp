/*
 * Checks the one-line status shown while a run is going on, built from a ProgressStatus and a
 * width in columns. Amount and Duration are tested alone first, then the whole line in each phase,
 * then its shortening on narrow terminals. The last two tests start from the same status,
 * Counting, whose fields are chosen to fill every part of the binning line.
 */
#include "driver/StatusText.h"

#include <gtest/gtest.h>

using Varnok::ProgressStatus;
using Varnok::RunPhase;
using Varnok::StatusText;

namespace {

ProgressStatus Counting() {
    ProgressStatus s;
    s.phase = RunPhase::binning;
    s.merSize = 25;
    s.fileNo = 2;
    s.noOfFiles = 3;
    s.reads = 1520000;
    s.bases = 228000000;
    s.basesPerSecond = 61500000;
    s.inputShare = 0.43;
    s.secondsLeft = 4;
    s.residentBytes = int64_t{333} << 20;
    s.memoryBudget = int64_t{12} << 30;
    return s;
}

TEST(StatusTextTest, AmountsAndDurations) {
    const struct {
        double value;
        const char* text;
    } amounts[] = {{0, "0"},           {9999, "9999"},      {12345, "12.3k"},     {999400, "999k"},
                   {1234567, "1.23M"}, {45600000, "45.6M"}, {1234567890, "1.23G"}};
    // Numbers up to 9999 stay as they are; larger ones in these cases get three significant digits
    // and a unit, so the decimals shrink as the number grows: 1.23M, 45.6M, 999k.
    for (const auto& a : amounts)
        EXPECT_EQ(StatusText::Amount(a.value), a.text) << a.value;
    EXPECT_EQ(StatusText::Duration(0), "0:00");
    EXPECT_EQ(StatusText::Duration(75), "1:15");
    EXPECT_EQ(StatusText::Duration(3599), "59:59");
    // Hours appear from one hour on and are not turned into days: 93662 seconds is 26 hours, 1
    // minute and 2 seconds.
    EXPECT_EQ(StatusText::Duration(3600 * 26 + 62), "26:01:02");
}

TEST(StatusTextTest, EveryPhaseSaysWhatTheRunIsDoing) {
    // One status is changed step by step, so earlier values stay set. The rate and the share read
    // are still there after binning but no longer shown, and the bin counts do not appear while
    // writing.
    ProgressStatus s = Counting();
    EXPECT_EQ(
        StatusText::Line(s, 200),
        "binning file 2 of 3 | 1.52M reads, 228 Mbp | 61.5 Mbp/s | 43% read | 0:04 left | memory 0.33 of "
        "12.0 GiB");
    s.phase = RunPhase::preparing;
    // A negative value means the time left is not known, and that part is then left out.
    s.secondsLeft = -1;
    EXPECT_EQ(StatusText::Line(s, 200),
              "sampling the input | 1.52M reads, 228 Mbp | memory 0.33 of 12.0 GiB");
    s.phase = RunPhase::countingBins;
    EXPECT_EQ(StatusText::Line(s, 200), "counting bins | 1.52M reads, 228 Mbp | memory 0.33 of 12.0 GiB");
    s.binsCounted = 37;
    s.noOfBins = 512;
    EXPECT_EQ(StatusText::Line(s, 200),
              "counting bins: 37 of 512 bins | 1.52M reads, 228 Mbp | memory 0.33 of 12.0 GiB");
    s.phase = RunPhase::writing;
    s.secondsLeft = 12;
    EXPECT_EQ(StatusText::Line(s, 200),
              "writing the table | 1.52M reads, 228 Mbp | 0:12 left | memory 0.33 of 12.0 GiB");
    s.bucketsWritten = 300;
    s.noOfBuckets = 1024;
    EXPECT_EQ(StatusText::Line(s, 200),
              "writing the table: 300 of 1024 buckets | 1.52M reads, 228 Mbp | 0:12 left | memory 0.33 of "
              "12.0 GiB");
}

// A narrow terminal loses whole parts, the rate first and the phase last, and never gets more than its width.
TEST(StatusTextTest, NarrowTerminalsDropWholePartsLeastTellingFirst) {
    const ProgressStatus s = Counting();
    const std::string full = StatusText::Line(s, 200);
    const struct {
        int32_t columns;
        const char* line;
    } cases[] = {
        {static_cast<int32_t>(full.size()), nullptr},
        {95, "binning file 2 of 3 | 1.52M reads, 228 Mbp | 43% read | 0:04 left | memory 0.33 of 12.0 GiB"},
        {70, "binning file 2 of 3 | 43% read | 0:04 left | memory 0.33 of 12.0 GiB"},
        {45, "binning file 2 of 3 | 43% read | 0:04 left"},
        {34, "binning file 2 of 3 | 43% read"},
        {25, "binning file 2 of 3"},
        {10, "binning fi"},
    };
    // The full line has 104 characters and still fits in exactly 104 columns. Without the rate it
    // has 91, without the read counts 68, then 42 without memory, 30 without the time left and 19
    // with the phase alone. Only when even the phase is too long is it cut, here to 10 characters.
    for (const auto& c : cases) {
        const std::string line = StatusText::Line(s, c.columns);
        EXPECT_EQ(line, c.line ? c.line : full) << c.columns;
        EXPECT_LE(static_cast<int32_t>(line.size()), c.columns);
    }
}

} // namespace
