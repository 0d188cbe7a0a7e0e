#include <gtest/gtest.h>

#include "driver/Program.h"

namespace {

// Without -size the tables come from the budget alone: the message points at -mem and threads, never at
// -size. With -size it names the size given and every knob.
TEST(ProgramTest, OutOfMemoryMessageNamesWhatTheTablesCameFrom) {
    Varnok::RunSettings settings;
    settings.count.memoryBudget = 1234567890;
    const std::string fromBudget = Varnok::Program::OutOfMemoryMessage(settings);
    EXPECT_EQ(fromBudget.find("-size"), std::string::npos) << fromBudget;
    EXPECT_NE(fromBudget.find("1234567890 bytes"), std::string::npos) << fromBudget;
    EXPECT_NE(fromBudget.find("give a smaller -mem or fewer threads"), std::string::npos) << fromBudget;
    settings.count.estimatedDistinct = 500000000;
    EXPECT_EQ(
        Varnok::Program::OutOfMemoryMessage(settings),
        "out of memory: use a smaller -size than 500000000, a smaller -mem than 1234567890 bytes or fewer "
        "threads");
}

} // namespace
