#include "cli/OptionSpelling.h"

#include <gtest/gtest.h>

using Varnok::KnownOption;
using Varnok::OptionSpelling;

namespace {

const std::vector<KnownOption> known = {
    {"k", true},          {"threads", true},    {"t", true},          {"min", true},          {"mem", true},
    {"tmp", true},        {"tmp-clean", false}, {"noflush", false},   {"text", true},         {"tf", true},
    {"textformat", true}, {"histo", true},      {"canonical", false}, {"noncanonical", false}};

TEST(OptionSpellingTest, SuggestsTheOptionAMistypedOneMostLikelyMeant) {
    const std::pair<const char*, const char*> cases[] = {
        // A value run into its option, with a number or '=': the value is the next argument.
        {"-k25", "-k 25"},
        {"-K25", "-k 25"},
        {"--threads=8", "--threads 8"},
        {"-t4", "-t 4"},
        {"-mem4G", "-mem 4G"},
        {"--text=Out.TXT", "--text Out.TXT"},
        {"-min=", "-min"},         // nothing after '=': no value, but one edit from the name
        {"-noflush2", "-noflush"}, // takes no value: one edit from the name
        // Case, dashes and underscores set aside; the suggestion keeps one or two dashes as typed.
        {"-THREADS", "-threads"},
        {"---threads", "--threads"},
        {"--tmp_clean", "--tmp-clean"},
        {"-tmpclean", "-tmp-clean"},
        {"-No-Flush", "-noflush"},
        {"-non-canonical", "-noncanonical"},
        {"-text-format", "-textformat"},
        // One edit from a name of three letters or more.
        {"--thread", "--threads"},
        {"-treads", "-threads"},
        {"-thraeds", "-threads"},
        {"-histos", "-histo"},
        {"-mn", "-min"},
        {"-tmpp", "-tmp"},
        // Nothing likely, or several names equally likely.
        {"-x", ""},
        {"-kk", ""},
        {"-te", ""},
        {"-men", ""}, // one edit from mem and from min
        {"-", ""},
        {"--", ""},
        {"-frobnicate", ""},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(OptionSpelling::Suggestion(typed, known), expected) << typed;
    EXPECT_EQ(OptionSpelling::DidYouMean("--thread", known), ": did you mean --threads?");
    EXPECT_EQ(OptionSpelling::DidYouMean("-x", known), "");
}

} // namespace
