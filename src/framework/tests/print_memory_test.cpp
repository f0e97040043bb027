/*
 * Checks how the last chosen printer is kept in a settings file and how that choice steers the
 * next print. Parsing and the dialog-or-direct decisions are tested as plain functions over
 * tables, while reading, writing and forgetting work on real files in a folder that each such test
 * makes and removes. The last print test joins the decisions into a sequence in which every step
 * starts from the state the one before it left.
 */
#include "framework/print_memory.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tavrin::framework;

namespace {

struct TempDir {
    fs::path path =
        fs::temp_directory_path() / ("print-memory-test-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

const std::string GOOD = "[Print Settings]\nprinter=Till\noutput-uri=file:///tmp/r.pdf\nn-copies=1\n";

} // namespace

TEST(PrintMemory, TheFileLivesInTheProgramsDataFolder) {
    // One separator stands between folder and program name whether or not the data folder already
    // ends in a slash.
    EXPECT_EQ(remembered_printer_path("/home/k/.local/share", "tavrin"),
              "/home/k/.local/share/tavrin/printer.ini");
    EXPECT_EQ(remembered_printer_path("/data/", "app"), "/data/app/printer.ini");
}

TEST(PrintMemory, OnlyAWholeSettingsFileNamesAPrinter) {
    struct Case {
        std::string text;
        std::optional<std::string> printer;
    };
    // The NUL case gives its length because a plain C string would end before the NUL: 17 bytes of
    // header line, 10 of "printer=Ti" and the NUL make 28. A bad line after a good printer line
    // still voids the whole text, whereas a value cut at the end of the text cannot be told from a
    // shorter name.
    const std::vector<Case> cases{
        {GOOD, "Till"},
        {"# kept\n[Other]\nprinter=No\n\n[Print Settings]\n printer = Front desk \n", "Front desk"},
        {"", std::nullopt},                                                    // empty
        {"[Print Settings]\nn-copies=1\n", std::nullopt},                      // no printer
        {"[Print Settings]\nprinter=\n", std::nullopt},                        // an empty printer
        {"[Other]\nprinter=Till\n", std::nullopt},                             // not the settings group
        {"[Print Settings\nprinter=Till\n", std::nullopt},                     // a broken header
        {"[Print Settings]\nprinter=Till\ngarbage\n", std::nullopt},           // a line that is no key
        {std::string("[Print Settings]\nprinter=Ti\0ll\n", 28), std::nullopt}, // a NUL
        {"[Print Settings]\nprinter=\xff\xfe\n", std::nullopt},                // not UTF-8
        {"[Print Settings]\nprinter=Til", "Til"}, // cut inside the value: still a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(remembered_printer_name(c.text), c.printer) << c.text;
}

TEST(PrintMemory, ADamagedOrMissingFileCountsAsNoChoice) {
    TempDir dir;
    // At first even the "app" folder is absent, so this read meets a missing parent as well as a
    // missing file.
    const auto path = (dir.path / "app" / "printer.ini").string();
    EXPECT_EQ(read_remembered_printer(path), std::nullopt);
    fs::create_directories(dir.path / "app");
    std::ofstream(path) << "[Print Settings\x01\nprinter";
    EXPECT_EQ(read_remembered_printer(path), std::nullopt);
    // The file has to go first, since a folder cannot be created at a path that a regular file
    // holds.
    fs::remove(path);
    fs::create_directories(path); // a folder where the file should be
    EXPECT_EQ(read_remembered_printer(path), std::nullopt);
}

TEST(PrintMemory, WritingReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto path = (dir.path / "new" / "app" / "printer.ini").string();
    ASSERT_TRUE(write_remembered_printer(path, GOOD).has_value());
    EXPECT_EQ(read_remembered_printer(path), GOOD);
    const std::string other = "[Print Settings]\nprinter=Kitchen\n";
    ASSERT_TRUE(write_remembered_printer(path, other).has_value());
    EXPECT_EQ(read_remembered_printer(path), other);
    // Counts the entries beside the settings file after two writes; a temporary file left by
    // either would make it more than one.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}),
              1);
    ASSERT_TRUE(forget_remembered_printer(path).has_value());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(forget_remembered_printer(path).has_value()); // already gone
}

TEST(PrintMemory, AWriteIntoAnImpossibleFolderSaysWhy) {
    TempDir dir;
    // A regular file stands where the parent folder is needed, which no permission can get round,
    // so the write fails for any user.
    std::ofstream(dir.path / "file") << "x";
    const auto r = write_remembered_printer((dir.path / "file" / "printer.ini").string(), GOOD);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("cannot create"), std::string::npos) << r.error();
}

TEST(PrintMemory, DialogOrDirect) {
    EXPECT_EQ(print_route(false), PrintRoute::dialog);
    EXPECT_EQ(print_route(true), PrintRoute::direct);
    struct Case {
        PrintRoute route;
        PrintOutcome outcome;
        PrintStep step;
    };
    // All six pairs of route and outcome. Only a failed direct print asks for a second attempt,
    // and that attempt goes to the dialog, so a failure there cannot lead to another retry.
    const std::vector<Case> cases{
        {PrintRoute::dialog, PrintOutcome::printed, {.remember = true}},
        {PrintRoute::dialog, PrintOutcome::cancelled, {}}, // nothing remembered
        {PrintRoute::dialog, PrintOutcome::failed, {}},
        {PrintRoute::direct, PrintOutcome::printed, {}},
        {PrintRoute::direct, PrintOutcome::failed, {.forget = true, .again = PrintRoute::dialog}},
        {PrintRoute::direct, PrintOutcome::cancelled, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(after_print(c.route, c.outcome), c.step) << int(c.route) << " " << int(c.outcome);
}

TEST(PrintMemory, ARoadOfPrints) {
    // first sale: no choice, the dialog; printed there, so remembered; the next goes direct;
    // the printer is gone: forgotten and asked again; cancelled: the next asks once more
    bool remembered = false;
    // Plays the caller's part: it alone changes `remembered`, as the returned step says. The calls
    // below therefore depend on their order; after the failed direct print the flag is false, and
    // the cancelled dialog leaves it so.
    auto go = [&](PrintOutcome outcome) {
        auto route = print_route(remembered);
        auto step = after_print(route, outcome);
        if (step.remember) remembered = true;
        if (step.forget) remembered = false;
        return std::pair{route, step.again};
    };
    EXPECT_EQ(go(PrintOutcome::printed), std::pair(PrintRoute::dialog, std::optional<PrintRoute>{}));
    EXPECT_EQ(go(PrintOutcome::printed), std::pair(PrintRoute::direct, std::optional<PrintRoute>{}));
    EXPECT_EQ(go(PrintOutcome::failed), std::pair(PrintRoute::direct, std::optional(PrintRoute::dialog)));
    EXPECT_EQ(go(PrintOutcome::cancelled), std::pair(PrintRoute::dialog, std::optional<PrintRoute>{}));
    EXPECT_EQ(go(PrintOutcome::printed), std::pair(PrintRoute::dialog, std::optional<PrintRoute>{}));
    EXPECT_TRUE(remembered);
}

TEST(PrintMemory, DialogLanguages) {
    for (const char* ok : {"ar", "en", "fil", "pt_BR"})
        EXPECT_EQ(dialog_language(ok), std::string(ok));
    // Near misses of the accepted shapes: wrong letter case, one or four letters, a region that is
    // missing or in lower case, and characters that have a meaning in lists or paths.
    for (const char* bad : {"", "a", "AR", "arab", "ar_", "ar_eg", "ar:en", "ar;x", "../ar", "ar_EG.UTF-8"})
        EXPECT_EQ(dialog_language(bad), std::nullopt) << bad;
}
