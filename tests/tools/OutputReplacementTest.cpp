/*
 * Runs verbs against an output that already exists and checks the exit status, the exact message
 * and the bytes left on disk. Each parameterised case runs twice in one directory, first as typed,
 * which must be refused, then with --force, which must replace the file. The separate tests after
 * the case list cover the -o form, an input that is missing because the output was typed last, and
 * an output that is a stream.
 */
#include "tools/ToolsTestSupport.h"

// A verb never replaces an existing file unless --force is given: the output typed last, as other tools
// take it, would otherwise be an input destroyed without a word.

namespace {

using namespace ToolsTest;

const Table kA = {{"ACGA", {5, 0}}, {"CCCA", {8, 0}}};
const Table kB = {{"ACGA", {1, 0}}, {"ACGT", {2, 0}}};
const Table kC = {{"ACGT", {4, 0}}, {"GGGA", {3, 0}}};

struct ReplaceCase {
    const char* name;
    // The arguments; "{}" stands for the work directory's path.
    std::vector<std::string> args;
    // Relative to the work directory. It can differ from the argument: profile takes -o as a
    // prefix, so {}/out leads to out.log.svg.
    const char* output;   // the file the verb writes, made beforehand with other bytes
    // Must contain "{}", as the test replaces it without checking that it was found.
    const char* expected; // the line on standard error without --force
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const WorkDir& dir) {
    std::vector<std::string> expanded;
    // Copies each argument, so the shared case stays as it is for the second expansion. Only the
    // first "{}" of an argument is replaced; one without it, such as a verb or a number, passes
    // unchanged.
    for (std::string arg : args) {
        const size_t at = arg.find("{}");
        if (at != std::string::npos) arg.replace(at, 2, dir.path.string());
        expanded.push_back(arg);
    }
    return expanded;
}

// The plain TEST cases below can share this name because gtest registers the parameterised ones
// under Verbs/OutputReplacementTest.
class OutputReplacementTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(OutputReplacementTest, ExistingOutputIsKeptWithoutForce) {
    const ReplaceCase& c = GetParam();
    WorkDir dir(std::string("replace-") + c.name);
    // All inputs are written for every case, though each reads only some of them, so one setup
    // serves all the verbs.
    WriteTable(dir / "a.cbt", 4, kA);
    WriteTable(dir / "b.cbt", 4, kB);
    WriteTable(dir / "c.cbt", 4, kC);
    E2e::WriteText(dir / "h.histo", "1\t10\n2\t3\n5\t40\n6\t60\n7\t40\n");
    // In the cases that type the output last, c.output is a.cbt itself, and writing kA again
    // leaves that input as it was.
    const bool isTable = std::string(c.output).ends_with(".cbt");
    if (isTable)
        WriteTable(dir / c.output, 4, kA);
    else
        E2e::WriteText(dir / c.output, "earlier");
    // Taken before the first run: both the refusal and the replacement are judged against these
    // bytes and names.
    const std::string before = E2e::ReadFile(dir / c.output);
    const std::vector<std::string> beforeNames = Leftovers(dir);

    const E2e::RunResult refused = RunTools(Expand(c.args, dir), dir);
    EXPECT_EQ(refused.status, 1);
    std::string expected = c.expected;
    expected.replace(expected.find("{}"), 2, dir.path.string());
    EXPECT_EQ(refused.output, expected + "\n");
    EXPECT_EQ(E2e::ReadFile(dir / c.output), before);
    // A refusal must add no file either, not even a temporary one.
    EXPECT_EQ(Leftovers(dir), beforeNames);

    std::vector<std::string> forced = Expand(c.args, dir);
    forced.push_back("--force");
    const E2e::RunResult replaced = RunTools(forced, dir);
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    // The status alone would not show that the file was replaced, hence the comparison with the
    // old bytes.
    EXPECT_NE(E2e::ReadFile(dir / c.output), before);
    // The names are not compared with beforeNames, since profile writes a linear plot beside the
    // log one. Only a leftover .part file counts as a failure.
    for (const std::string& name : Leftovers(dir))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A case that gives OUT by position expects the message to show the order of arguments, while one
// that uses -o or --tsv expects just the advice to give --force. The names become test names, so
// they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Verbs, OutputReplacementTest,
    ::testing::Values(
        // The habit of other tools: the output typed last, so that the first input is taken for OUT.
        ReplaceCase{"union_last",
                    {"union", "{}/a.cbt", "{}/b.cbt", "{}/c.cbt"},
                    "a.cbt",
                    "{}/a.cbt exists: the output comes first (varnok-tools union OUT TABLE...); give --force "
                    "to replace it"},
        ReplaceCase{"union",
                    {"union", "{}/out.cbt", "{}/b.cbt", "{}/c.cbt"},
                    "out.cbt",
                    "{}/out.cbt exists: the output comes first (varnok-tools union OUT TABLE...); give "
                    "--force to replace it"},
        ReplaceCase{"intersect",
                    {"intersect", "{}/out.cbt", "{}/b.cbt", "{}/c.cbt"},
                    "out.cbt",
                    "{}/out.cbt exists: the output comes first (varnok-tools intersect OUT TABLE...); give "
                    "--force to replace it"},
        ReplaceCase{"subtract_last",
                    {"subtract", "{}/a.cbt", "{}/b.cbt", "{}/c.cbt"},
                    "a.cbt",
                    "{}/a.cbt exists: the output comes first (varnok-tools subtract OUT A B); give --force "
                    "to replace it"},
        ReplaceCase{"filter",
                    {"filter", "{}/out.cbt", "{}/a.cbt", "-min", "6"},
                    "out.cbt",
                    "{}/out.cbt exists: the output comes first (varnok-tools filter OUT TABLE -min N); give "
                    "--force to replace it"},
        ReplaceCase{"cat_tables",
                    {"cat-tables", "{}/out.cbt", "{}/b.cbt"},
                    "out.cbt",
                    "{}/out.cbt exists: the output comes first (varnok-tools cat-tables OUT SLICE...); give "
                    "--force to replace it"},
        // -o OUT, the explicit form: every name is an input.
        ReplaceCase{"union_o",
                    {"union", "{}/b.cbt", "{}/c.cbt", "-o", "{}/out.cbt"},
                    "out.cbt",
                    "{}/out.cbt exists: give --force to replace it"},
        ReplaceCase{"subtract_o",
                    {"subtract", "-o", "{}/out.cbt", "{}/b.cbt", "{}/c.cbt"},
                    "out.cbt",
                    "{}/out.cbt exists: give --force to replace it"},
        ReplaceCase{"filter_o",
                    {"filter", "{}/a.cbt", "-o", "{}/out.cbt", "-min", "6"},
                    "out.cbt",
                    "{}/out.cbt exists: give --force to replace it"},
        ReplaceCase{"dump",
                    {"dump", "{}/a.cbt", "-o", "{}/out.txt"},
                    "out.txt",
                    "{}/out.txt exists: give --force to replace it"},
        ReplaceCase{"histo",
                    {"histo", "{}/a.cbt", "-o", "{}/out.txt"},
                    "out.txt",
                    "{}/out.txt exists: give --force to replace it"},
        ReplaceCase{"query",
                    {"query", "{}/a.cbt", "ACGA", "-o", "{}/out.txt"},
                    "out.txt",
                    "{}/out.txt exists: give --force to replace it"},
        ReplaceCase{"spectrum",
                    {"spectrum", "{}/h.histo", "-o", "{}/out.svg"},
                    "out.svg",
                    "{}/out.svg exists: give --force to replace it"},
        ReplaceCase{"profile_plot",
                    {"profile", "{}/h.histo", "-k", "21", "-o", "{}/out"},
                    "out.log.svg",
                    "{}/out.log.svg exists: give --force to replace it"},
        ReplaceCase{"profile_tsv",
                    {"profile", "{}/h.histo", "-k", "21", "--tsv", "{}/out.tsv"},
                    "out.tsv",
                    "{}/out.tsv exists: give --force to replace it"}),
    [](const auto& info) { return std::string(info.param.name); });

// -o OUT gives the same table as OUT first; the inputs are every name.
TEST(OutputReplacementTest, ExplicitOutputWritesTheSameTable) {
    WorkDir dir("replace-explicit");
    WriteTable(dir / "b.cbt", 4, kB);
    WriteTable(dir / "c.cbt", 4, kC);
    ASSERT_EQ(RunTools({"union", dir / "first.cbt", dir / "b.cbt", dir / "c.cbt"}, dir).status, 0);
    const E2e::RunResult explicitForm =
        RunTools({"union", dir / "b.cbt", dir / "c.cbt", "-o", dir / "o.cbt"}, dir);
    ASSERT_EQ(explicitForm.status, 0) << explicitForm.output;
    // Equal bytes show that the two forms agree; the table read next shows that they agree on the
    // right result, with ACGT at 2 + 4 = 6.
    EXPECT_EQ(E2e::ReadFile(dir / "o.cbt"), E2e::ReadFile(dir / "first.cbt"));
    EXPECT_EQ(ReadTable(dir / "o.cbt"), (Table{{"ACGA", {1, 0}}, {"ACGT", {6, 0}}, {"GGGA", {3, 0}}}));
    // Here -o stands before the input, where the union above has it after.
    ASSERT_EQ(RunTools({"cat-tables", "-o", dir / "cat.cbt", dir / "b.cbt"}, dir).status, 0);
    EXPECT_EQ(ReadTable(dir / "cat.cbt"), kB);
}

// With the output last and named anew, the first input is taken for OUT and the output for an input that
// does not exist: the message says which argument is the output.
TEST(OutputReplacementTest, MissingInputAfterAnExistingFirstNamesTheOutput) {
    WorkDir dir("replace-missing");
    WriteTable(dir / "a.cbt", 4, kA);
    WriteTable(dir / "b.cbt", 4, kB);
    const std::string before = E2e::ReadFile(dir / "a.cbt");
    // --force is given so that the existing a.cbt is not what stops the verb; the missing new.cbt
    // is.
    for (const char* verb : {"union", "subtract"}) {
        SCOPED_TRACE(verb);
        const E2e::RunResult result =
            RunTools({verb, dir / "a.cbt", dir / "b.cbt", dir / "new.cbt", "--force"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, (dir / "new.cbt") + ": No such file or directory; the first argument, " +
                                     (dir / "a.cbt") + ", is the output (varnok-tools " + verb +
                                     (std::string(verb) == "union" ? " OUT TABLE...)\n" : " OUT A B)\n"));
        // Even with --force the output must stay untouched until the inputs have been found, or a
        // mistyped command would cost the user a.cbt.
        EXPECT_EQ(E2e::ReadFile(dir / "a.cbt"), before);
        EXPECT_EQ(Leftovers(dir), (std::vector<std::string>{"a.cbt", "b.cbt"}));
    }
}

// A FIFO or a descriptor's name is written, not replaced: it needs no --force.
TEST(OutputReplacementTest, StreamTargetNeedsNoForce) {
    WorkDir dir("replace-stream");
    WriteTable(dir / "a.cbt", 4, kA);
    // The name /dev/stdout already exists, so a test for existence alone would refuse it. The text
    // arrives in result.output, which shows that it went to the stream.
    const E2e::RunResult result =
        RunTools({"dump", dir / "a.cbt", "-tf", "summed", "-o", "/dev/stdout"}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "ACGA\t5\nCCCA\t8\n");
}

} // namespace
