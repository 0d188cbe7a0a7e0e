/*
 * Runs the tools binary on small random tables and compares the result with text worked out in
 * plain maps, or with the bytes of another build that has to come out the same. Make writes the
 * sample tables and keeps them in memory, Oracle turns those into the expected dump, and Dump
 * reads a matrix back through the binary. Refusals are judged by exit status, message and the
 * absence of output. Each test has its own work directory but reuses fixed file names in it, so
 * the steps inside a test depend on their order and on --force.
 */
#include "tools/ToolsTestSupport.h"

// The matrix verb against a brute-force oracle over the samples' tables: every filter, the threads, the
// ranges, samples added, filters applied later, thousands of samples under a descriptor limit, bad input.

namespace {

using namespace ToolsTest;

// Thresholds as Oracle applies them: hard erases single counts, soft decides which samples are
// solid, recurrence drops whole rows by their number of solid samples, and share spares weak
// counts in rows with enough of them. The defaults keep every nonzero count.
struct Filters {
    uint64_t hard = 1;
    // Oracle indexes this by sample, so when it is not empty it needs one entry for each table.
    std::vector<uint64_t> soft; // per sample; empty for 1
    uint64_t share = 0;         // 0: never rescued
    uint64_t recurrence = 1;
    bool presence = false;
};

// The dump the matrix of tables under filters gives, by the rules stated in the verb's usage.
std::string Oracle(const std::vector<Table>& tables, const std::vector<std::string>& names, const Filters& f,
                   int k) {
    // The map keeps k-mers in ascending letter order, and the dump has to list its rows in that
    // same order to match.
    std::map<std::string, std::vector<uint64_t>> rows;
    for (size_t s = 0; s < tables.size(); ++s)
        for (const auto& [mer, pair] : tables[s]) {
            // A row is created even when this count falls below hard. If no sample reaches hard,
            // the row stays all zeros, ends with no solid sample and is dropped further down.
            std::vector<uint64_t>& row = rows[mer];
            row.resize(tables.size(), 0);
            if (Total(pair) >= f.hard) row[s] = Total(pair);
        }
    std::string text = "#kmer";
    for (const std::string& name : names)
        text.append("\t").append(name);
    text += "\n";
    for (const auto& [mer, row] : rows) {
        // Counts the samples at or above their soft threshold. Zeros are excluded explicitly, so
        // an absent k-mer would not be solid even under a soft threshold of 0.
        uint64_t solid = 0;
        for (size_t s = 0; s < row.size(); ++s)
            solid += row[s] != 0 && row[s] >= (f.soft.empty() ? 1 : f.soft[s]);
        // A row without a solid sample goes whatever the recurrence is, so share cannot rescue a
        // k-mer that is weak everywhere.
        if (solid == 0 || solid < f.recurrence) continue;
        // Rescue is decided once for the whole row. With soft 4 and counts 5 4 6 2 0 0 there are 3
        // solid samples: share 3 keeps the 2, while share 4 or 0 turns it into 0.
        const bool rescue = f.share != 0 && solid >= f.share;
        std::string line = mer;
        for (size_t s = 0; s < row.size(); ++s) {
            uint64_t count = row[s];
            if (!rescue && count < (f.soft.empty() ? 1 : f.soft[s])) count = 0;
            // Presence comes after the thresholds. Reduced to 1 any earlier, a count of 7 would
            // fail a soft threshold of 3 and vanish.
            if (f.presence) count = count != 0;
            line.append("\t").append(std::to_string(count));
        }
        text += line + "\n";
    }
    (void)k;
    return text;
}

// Three parallel vectors: index s is the same sample in each, and also its column in the matrix
// when the files are passed in this order.
struct Samples {
    std::vector<Table> tables;
    std::vector<std::string> fileNames, names;
};

// noSamples tables of k-mers from a small pool, so that most are shared, counts 1..maxCount.
Samples Make(const WorkDir& dir, size_t noSamples, int k, bool canonical, size_t perSample, uint64_t maxCount,
             uint64_t seed) {
    std::mt19937_64 rng(seed);
    // Only the k-mers of the pool are used; its counts are ignored. Each sample draws perSample
    // times from perSample * 3 k-mers, for example 150 draws from 450, which makes samples overlap
    // without being equal.
    const Table pool = RandomTable(rng, k, perSample * 3, canonical, 1);
    std::vector<std::string> poolMers;
    for (const auto& [mer, pair] : pool)
        poolMers.push_back(mer);
    Samples samples;
    for (size_t s = 0; s < noSamples; ++s) {
        Table table;
        for (size_t e = 0; e < perSample; ++e) {
            // Draws are with replacement, and a repeated k-mer overwrites its earlier entry, so a
            // table can end up with fewer than perSample entries.
            const std::string& mer = poolMers[rng() % poolMers.size()];
            // The + 1 keeps the forward count from being 0, so every entry stands for a k-mer that
            // was seen. Canonical tables add a second count of 0 to 2, which can lift a total
            // above maxCount.
            const uint64_t forward = rng() % maxCount + 1;
            table[mer] = {forward, canonical ? rng() % 3 : 0};
        }
        std::string name = "sample";
        name += std::to_string(s);
        samples.names.push_back(name);
        std::string fileName = name;
        // The name depends on s and canonical but not on k or seed, so a second Make in the same
        // directory writes to the same paths. Samples from an earlier call must no longer be
        // needed as files by then.
        fileName += canonical ? ".cbt" : ".ncbt";
        samples.fileNames.push_back(dir / fileName);
        WriteTable(samples.fileNames.back(), k, table);
        // Moved only after WriteTable has used it; the in-memory copy is what Oracle reads later.
        samples.tables.push_back(std::move(table));
    }
    return samples;
}

// Takes head by value and returns it extended, so calls can be nested to put the verb and output
// first, then files, then options.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string Dump(const std::string& matrixFN, const WorkDir& dir, std::vector<std::string> options = {}) {
    // One fixed text file serves every call, hence --force. The content is returned as a string,
    // so an earlier dump survives the next call.
    const std::string textFN = dir / "dump.txt";
    const E2e::RunResult result = RunTools(Args({"dump", matrixFN, "-o", textFN, "--force"}, options), dir);
    // EXPECT and not ASSERT, because gtest's fatal assertions only compile in functions returning
    // void.
    EXPECT_EQ(result.status, 0) << result.output;
    return E2e::ReadFile(textFN);
}

TEST(MatrixVerbTest, EveryFilterAgainstTheOracle) {
    const WorkDir dir("matrix-filters");
    for (const bool canonical : {false, true}) {
        for (const int k : {9, 35}) {
            SCOPED_TRACE(CaseName(k, canonical));
            const Samples samples = Make(dir, 6, k, canonical, 150, 12, 7 + k);
            {
                // The inner block closes the stream, so the thresholds are on disk before the tool
                // opens the file.
                std::ofstream soft(dir / "soft.txt");
                for (size_t s = 0; s < samples.names.size(); ++s)
                    soft << samples.names[s] << "\t" << (s % 3) + 2 << "\n";
            }
            // Has to agree with the loop that wrote soft.txt: (s % 3) + 2 for s = 0 to 5 gives 2,
            // 3, 4, 2, 3, 4.
            const std::vector<uint64_t> fileSoft = {2, 3, 4, 2, 3, 4};
            const std::vector<uint64_t> four(6, 4), five(6, 5), three(6, 3);
            // Each case states its thresholds twice, as options for the binary and as Filters for
            // the oracle. Both must be changed together, or the comparison tests two different
            // things.
            const struct {
                const char* name;
                std::vector<std::string> options;
                Filters filters;
            } cases[] = {
                {"plain", {}, {}},
                {"hard", {"--hard-min", "3"}, {3, {}, 0, 1, false}},
                {"soft", {"--soft-min", "4"}, {1, four, 0, 1, false}},
                {"soft_file", {"--soft-min", dir / "soft.txt"}, {1, fileSoft, 0, 1, false}},
                {"recurrence", {"--soft-min", "4", "--recurrence-min", "2"}, {1, four, 0, 2, false}},
                {"share", {"--soft-min", "4", "--share-min", "3"}, {1, four, 3, 1, false}},
                {"all",
                 {"--hard-min", "2", "--soft-min", "5", "--share-min", "2", "--recurrence-min", "2"},
                 {2, five, 2, 2, false}},
                {"all_presence",
                 {"--hard-min", "2", "--soft-min", "3", "--share-min", "4", "--recurrence-min", "3",
                  "--presence"},
                 {2, three, 4, 3, true}},
                {"presence", {"--presence"}, {1, {}, 0, 1, true}},
            };
            const std::string suffix = canonical ? ".cbt" : ".ncbt";
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string expected = Oracle(samples.tables, samples.names, c.filters, k);
                const std::string oneFN = dir / "one.kmx", threeFN = dir / "three.kmx";
                // The build on one thread is the reference: it alone is checked against the
                // oracle, and the later builds of this case are compared with its bytes.
                E2e::RunResult result = RunTools(
                    Args(Args({"matrix", oneFN, "-t", "1", "--force"}, samples.fileNames), c.options), dir);
                ASSERT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(Dump(oneFN, dir), expected);
                result = RunTools(
                    Args(Args({"matrix", threeFN, "-t", "3", "--force"}, samples.fileNames), c.options), dir);
                ASSERT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(E2e::ReadFile(threeFN), E2e::ReadFile(oneFN)) << "threads change the bytes";

                // The same filters applied later to the unfiltered matrix of the same hard-min.
                const std::string hard = std::to_string(c.filters.hard);
                const std::string plainFN = dir / "plain.kmx", laterFN = dir / "later.kmx";
                result = RunTools(Args({"matrix", plainFN, "--hard-min", hard, "--force"}, samples.fileNames),
                                  dir);
                ASSERT_EQ(result.status, 0) << result.output;
                std::vector<std::string> options;
                // Copies the options without --hard-min and its value, since the plain matrix
                // already had that threshold applied. The inner ++o steps onto the value and the
                // loop's own ++o passes it: in the case "all" the copy starts at --soft-min 5.
                for (size_t o = 0; o < c.options.size(); ++o)
                    if (c.options[o] == "--hard-min")
                        ++o;
                    else
                        options.push_back(c.options[o]);
                result = RunTools(Args({"matrix", laterFN, "--from", plainFN, "--force"}, options), dir);
                ASSERT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(E2e::ReadFile(laterFN), E2e::ReadFile(oneFN))
                    << "--from differs from a direct build";
            }
            // auto: whatever the valleys are, filtering later gives the direct build's bytes.
            const std::string autoFN = dir / "auto.kmx", plainFN = dir / "plain.kmx",
                              laterFN = dir / "later.kmx";
            // The oracle takes no part here, because the thresholds auto picks are not known to
            // the test; only the direct and the later route are compared.
            ASSERT_EQ(
                RunTools(Args({"matrix", autoFN, "--soft-min", "auto", "--force"}, samples.fileNames), dir)
                    .status,
                0);
            ASSERT_EQ(RunTools(Args({"matrix", plainFN, "--force"}, samples.fileNames), dir).status, 0);
            ASSERT_EQ(
                RunTools({"matrix", laterFN, "--from", plainFN, "--soft-min", "auto", "--force"}, dir).status,
                0);
            EXPECT_EQ(E2e::ReadFile(laterFN), E2e::ReadFile(autoFN));
        }
    }
}

// Samples added to an unfiltered matrix give the bytes of the matrix of all; slices' dumps joined give the
// whole's; query finds rows by either strand.
TEST(MatrixVerbTest, AddedSamplesRangesAndQueries) {
    const WorkDir dir("matrix-add");
    const Samples samples = Make(dir, 7, 13, true, 400, 300, 11);
    // Splits 4 and 3 in the original order. The added samples become the last columns, so another
    // split order would give other bytes than the matrix of all seven.
    const std::vector<std::string> first(samples.fileNames.begin(), samples.fileNames.begin() + 4);
    const std::vector<std::string> rest(samples.fileNames.begin() + 4, samples.fileNames.end());
    const std::string allFN = dir / "all.kmx", oldFN = dir / "old.kmx", newFN = dir / "new.kmx";
    ASSERT_EQ(RunTools(Args({"matrix", allFN, "--hard-min", "2"}, samples.fileNames), dir).status, 0);
    ASSERT_EQ(RunTools(Args({"matrix", oldFN, "--hard-min", "2"}, first), dir).status, 0);
    // No --hard-min is passed here, yet the result has to equal a matrix built with 2, so the
    // added tables must be filtered by the threshold of the old matrix.
    E2e::RunResult result = RunTools(Args({"matrix", newFN, "--add", oldFN, "-t", "2"}, rest), dir);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(E2e::ReadFile(newFN), E2e::ReadFile(allFN));
    EXPECT_EQ(Dump(allFN, dir), Oracle(samples.tables, samples.names, {2, {}, 0, 1, false}, 13));

    // A filtered matrix is refused, naming its filters; so is another hard-min.
    const std::string filteredFN = dir / "filtered.kmx";
    ASSERT_EQ(RunTools(Args({"matrix", filteredFN, "--share-min", "2", "--presence"}, first), dir).status, 0);
    result = RunTools(Args({"matrix", dir / "x.kmx", "--add", filteredFN}, rest), dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("--share-min, --presence"), std::string::npos) << result.output;
    // The old matrix was built with hard-min 2. Counts it dropped cannot be judged again by 3
    // alongside new ones, so the mismatch has to end in an error.
    result = RunTools(Args({"matrix", dir / "x.kmx", "--add", oldFN, "--hard-min", "3"}, rest), dir);
    EXPECT_EQ(result.status, 1);
    // Checked once for both refusals, as they share the output path.
    EXPECT_FALSE(fs::exists(dir / "x.kmx"));

    const std::string whole = Dump(allFN, dir);
    // Starts with the header line alone; the rows come from the slices.
    std::string joined = whole.substr(0, whole.find('\n') + 1);
    for (int i = 1; i <= 5; ++i) {
        std::string sliceWord = std::to_string(i);
        sliceWord += "/5";
        const std::string slice = Dump(allFN, dir, {"--range", sliceWord});
        // Each slice's dump repeats the header, so only what follows its first newline is joined.
        // A slice without rows adds an empty string.
        joined += slice.substr(slice.find('\n') + 1);
        // The slice built alone holds what the whole's slice does.
        const std::string sliceFN = dir / "slice.kmx";
        ASSERT_EQ(
            RunTools(Args({"matrix", sliceFN, "--hard-min", "2", "--force", "--range", sliceWord, "-t", "3"},
                          samples.fileNames),
                     dir)
                .status,
            0);
        EXPECT_EQ(Dump(sliceFN, dir), slice);
    }
    EXPECT_EQ(joined, whole);

    // Query: the row of a k-mer by either strand, zeros for an absent one.
    const std::string line =
        whole.substr(whole.find('\n') + 1, whole.find('\n', whole.find('\n') + 1) - whole.find('\n'));
    // The line was cut with its newline: if the header ends at position 10 and the first row at
    // 40, it starts at 11 and runs for 30 characters, up to and including 40.
    const std::string mer = line.substr(0, line.find('\t'));
    const std::string reverse = TestSupport::BruteForceCounter::ReverseComplement(mer);
    const std::string outFN = dir / "query.txt";
    result = RunTools({"query", allFN, mer, reverse, "-o", outFN}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string counts = line.substr(line.find('\t'));
    // Query echoes each k-mer as it was given, so the reverse complement appears in its own
    // spelling with the same counts. Counts begins with a tab and ends with the row's newline, so
    // nothing needs to be put between the parts.
    EXPECT_EQ(E2e::ReadFile(outFN), whole.substr(0, whole.find('\n') + 1) + mer + counts + reverse + counts);
}

TEST(MatrixVerbTest, ThousandsOfSamplesUnderADescriptorLimit) {
    const WorkDir dir("matrix-many");
    // Six draws a sample from a pool of 18 k-mers keep the tables tiny while the number of files,
    // 2000, is far above the 256 descriptors allowed below.
    const Samples samples = Make(dir, 2000, 7, false, 6, 9, 5);
    {
        std::ofstream list(dir / "list.txt");
        for (size_t s = 0; s < samples.fileNames.size(); ++s)
            list << samples.names[s] << "\t" << samples.fileNames[s] << "\n";
    }
    const std::string outFN = dir / "many.kmx";
    // The shell lowers the limit for itself only, leaving the test process as it was, then exec
    // replaces it with the tool, which inherits the limit and supplies the exit status. After -c
    // and the script, the next word becomes $0, here the binary, and the rest become $@.
    const std::vector<std::string> args = {"sh",
                                           "-c",
                                           "ulimit -n 256 && exec \"$0\" \"$@\"",
                                           VARNOK_TOOLS_BINARY,
                                           "matrix",
                                           outFN,
                                           "--list",
                                           dir / "list.txt",
                                           "-t",
                                           "2",
                                           "-mem",
                                           "300M",
                                           "--soft-min",
                                           "3",
                                           "--share-min",
                                           "2"};
    const E2e::RunResult result = E2e::Run(args, dir / "console.txt");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Dump(outFN, dir),
              Oracle(samples.tables, samples.names, {1, std::vector<uint64_t>(2000, 3), 2, 1, false}, 7));
}

TEST(MatrixVerbTest, BadInputIsOneLineAndNoOutput) {
    const WorkDir dir("matrix-bad");
    const Samples samples = Make(dir, 2, 9, false, 50, 5, 3);
    std::mt19937_64 rng(4);
    // Both tables are well formed and differ from the samples in one respect each: k 11 instead of
    // 9, and canonical instead of not.
    WriteTable(dir / "k11.ncbt", 11, RandomTable(rng, 11, 20, false, 5));
    WriteTable(dir / "canon.cbt", 9, RandomTable(rng, 9, 20, true, 5));
    {
        // Two entries out of order: a damaged table.
        std::ofstream out(dir / "disorder.ncbt", std::ios::binary);
        const int32_t k = 9;
        // The table is written by hand: a 4-byte k, then for each entry an 8-byte k-mer and two
        // 4-byte counts. Only the order of the two k-mers, 5 before 3 in the same bits, is wrong.
        out.write(reinterpret_cast<const char*>(&k), 4);
        for (uint64_t mer : {uint64_t{5} << 50, uint64_t{3} << 50}) {
            const uint32_t pair[2] = {1, 0};
            out.write(reinterpret_cast<const char*>(&mer), 8);
            out.write(reinterpret_cast<const char*>(pair), 8);
        }
        // The temporary stream closes at the end of the statement. The first entry of the list is
        // good, so the message has to name the second.
        std::ofstream(dir / "list.txt") << samples.fileNames[0] << "\n"
                                        << dir / "missing.ncbt"
                                        << "\n";
        // Two different files under one name; the second is the one the message must blame.
        std::ofstream(dir / "twice.txt")
            << "a\t" << samples.fileNames[0] << "\na\t" << samples.fileNames[1] << "\n";
    }
    const std::string goodFN = dir / "good.kmx";
    ASSERT_EQ(RunTools(Args({"matrix", goodFN}, samples.fileNames), dir).status, 0);
    // Kept both as the source of the damaged copies and to prove at the end that good.kmx was not
    // touched.
    const std::string bytes = E2e::ReadFile(goodFN);
    std::ofstream(dir / "cut.kmx", std::ios::binary) << bytes.substr(0, bytes.size() - 30);
    fs::create_symlink(goodFN, dir / "alias.kmx");
    // The first row's count width (after the 40 bytes of the header's fields, 4 + 2 + 7 a sample, and the
    // row's 8-byte k-mer) made 9.
    std::string flipped = bytes;
    // The offset is 40 + 26 + 8 = 74. It holds only for two samples with 7-letter names such as
    // sample0, so a change to the names in Make or to the number of samples moves it.
    flipped[40 + 2 * 13 + 8] = 9;
    std::ofstream(dir / "flipped.kmx", std::ios::binary) << flipped;

    const std::string outFN = dir / "out.kmx";
    const std::string a = samples.fileNames[0];
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string names; // the file the message names
    } cases[] = {
        {"other_k", {"matrix", outFN, a, dir / "k11.ncbt"}, dir / "k11.ncbt"},
        {"other_mode", {"matrix", outFN, a, dir / "canon.cbt"}, dir / "canon.cbt"},
        {"damaged", {"matrix", outFN, a, dir / "disorder.ncbt"}, dir / "disorder.ncbt"},
        {"missing_in_list", {"matrix", outFN, "--list", dir / "list.txt"}, dir / "missing.ncbt"},
        {"duplicate_names", {"matrix", outFN, "--list", dir / "twice.txt"}, samples.fileNames[1]},
        {"output_is_input", {"matrix", dir / "alias.kmx", "--add", goodFN, a, "--force"}, dir / "alias.kmx"},
        {"cut_matrix", {"matrix", outFN, "--add", dir / "cut.kmx", a}, dir / "cut.kmx"},
        {"output_is_old", {"matrix", goodFN, "--add", goodFN, a, "--force"}, goodFN},
    };
    // The cases share outFN and none may create it, so one that did would also fail the check in
    // those after it. The two that write to good.kmx, directly or through the link, pass --force,
    // so they cannot be refused merely because the output exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const E2e::RunResult result = RunTools(c.args, dir);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        // rfind with position 0 matches only at the start, so the message must begin with the
        // file's name and a colon.
        EXPECT_EQ(result.output.rfind(c.names + ":", 0), 0u) << result.output;
        EXPECT_FALSE(fs::exists(outFN));
    }
    // A damaged row is reported when read.
    const E2e::RunResult result = RunTools({"dump", dir / "flipped.kmx", "-o", dir / "x.txt"}, dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, dir / "flipped.kmx" + std::string(": damaged matrix row\n"));
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
    // Covers the cases aimed at good.kmx itself, for which the absence of outFN says nothing.
    EXPECT_EQ(E2e::ReadFile(goodFN), bytes);
}

// The slices of --range, each built alone, joined by cat-tables: byte for byte the matrix built at once,
// at short and long k-mers, with filters, with empty slices; slices out of order or of another header are
// refused with one line and no output.
TEST(MatrixVerbTest, RangeSlicesJoinIntoTheWhole) {
    const WorkDir dir("matrix-join");
    const struct {
        const char* name;
        int k;
        bool canonical;
        int slices;
        std::vector<std::string> options;
    } cases[] = {
        {"short", 13, true, 4, {}},
        {"one_slice", 13, true, 1, {"--hard-min", "2"}},
        {"long_filtered", 35, false, 3, {"--soft-min", "3", "--share-min", "2", "--recurrence-min", "2"}},
        // Far more slices than rows of some: empty slices join as nothing.
        {"many_slices_presence", 9, true, 40, {"--presence", "-t", "3"}},
    };
    // Raised before each use, so the four cases draw from seeds 32 to 35 and adding a case at the
    // end leaves the earlier data alone.
    uint64_t seed = 31;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Samples samples = Make(dir, 4, c.k, c.canonical, 150, 6, ++seed);
        const std::string wholeFN = dir / "whole.kmx";
        ASSERT_EQ(RunTools(Args(Args({"matrix", wholeFN, "--force"}, c.options), samples.fileNames), dir).status,
                  0);
        std::vector<std::string> sliceFNs;
        for (int i = 1; i <= c.slices; ++i) {
            // Slices are collected in numeric order, which is the ascending k-mer order the join
            // needs. Sorting the names as text would put slice10 before slice2.
            std::string sliceFN = dir / ("slice" + std::to_string(i));
            sliceFN += ".kmx";
            std::string sliceWord = std::to_string(i);
            // The same filters go to every slice as to the whole, giving words such as 3/40 for
            // the range; slices built with other options could not match its bytes.
            sliceWord.append("/").append(std::to_string(c.slices));
            const E2e::RunResult built = RunTools(
                Args(Args({"matrix", sliceFN, "--force", "--range", sliceWord}, c.options), samples.fileNames),
                dir);
            ASSERT_EQ(built.status, 0) << built.output;
            sliceFNs.push_back(sliceFN);
        }
        const std::string joinedFN = dir / "joined.kmx";
        const E2e::RunResult joined = RunTools(Args({"cat-tables", joinedFN, "--force"}, sliceFNs), dir);
        ASSERT_EQ(joined.status, 0) << joined.output;
        EXPECT_EQ(E2e::ReadFile(joinedFN), E2e::ReadFile(wholeFN));
        // Removed so that the checks below can tell whether a refused join wrote anything, and
        // because those joins run without --force.
        fs::remove(joinedFN);

        // The case with a single slice stops here, as there is no second one to swap.
        if (c.slices < 3) continue;
        // Two slices swapped: the later one names the earlier.
        std::vector<std::string> swapped = sliceFNs;
        // The order becomes slice 2, slice 1 and then the rest, so the fault shows at slice 1,
        // which starts below where slice 2 ended. The expected message speaks of a last k-mer, so
        // slice 2 must have rows.
        std::swap(swapped[0], swapped[1]);
        E2e::RunResult refused = RunTools(Args({"cat-tables", joinedFN}, swapped), dir);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output.rfind(sliceFNs[0] + ": starts at or below the last k-mer of " + sliceFNs[1], 0),
                  0u)
            << refused.output;
        EXPECT_FALSE(fs::exists(joinedFN));
        // A slice of other samples' names, and a table among matrices.
        const std::string otherFN = dir / "other.kmx";
        {
            std::ofstream names(dir / "names.txt");
            for (size_t s = 0; s < samples.fileNames.size(); ++s)
                names << "other" << s << "\n";
        }
        // Built from the same tables with the same options, so the sample names are what sets its
        // header apart.
        ASSERT_EQ(RunTools(Args(Args({"matrix", otherFN, "--force", "--names", dir / "names.txt"}, c.options),
                                samples.fileNames),
                           dir)
                      .status,
                  0);
        // The first input is a good slice in both cases; the second is the one that does not fit
        // and has to be named.
        const struct {
            std::vector<std::string> inputs;
            std::string names;
        } bad[] = {
            {{sliceFNs[0], otherFN}, otherFN},
            {{sliceFNs[0], samples.fileNames[0]}, samples.fileNames[0]},
        };
        for (const auto& b : bad) {
            refused = RunTools(Args({"cat-tables", joinedFN}, b.inputs), dir);
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
            EXPECT_EQ(refused.output.rfind(b.names + ":", 0), 0u) << refused.output;
            EXPECT_FALSE(fs::exists(joinedFN));
        }
    }
}

} // namespace
