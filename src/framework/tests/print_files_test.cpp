/*
 * Checks, with real files in a throwaway folder, how print files get their numbers, and, by
 * comparing strings, where a content policy lands in an HTML document. The numbering tests plant
 * files under chosen names, call reserve_print_file and look at both the returned path and the
 * folder, since the call itself creates the file it names. Two parameter tables carry the edge
 * cases: the largest numbers for one, the ways a document can begin for the other.
 */
#include "framework/print_files.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;
using tavrin::framework::reserve_print_file;

namespace {

// A parametrised test's name holds a "/": one folder a test, so the removal takes all of it.
std::string folder_name() {
    // current_test_info() is null outside a running test, so a TempDir has to be made inside a
    // test body. The process id keeps test processes that run side by side out of each other's
    // folders.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '_');
    return "print-files-test-" + std::to_string(::getpid()) + "-" + name;
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / folder_name();
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(PrintFiles, NumbersFollowTheHighestAndEachCallReservesItsOwnFile) {
    TempDir dir;
    // The stream is a temporary that closes at the end of its statement, so the file is on disk
    // before the first reservation looks at the folder.
    std::ofstream(dir.path / "print-0007.pdf") << "old";
    std::ofstream(dir.path / "notes.txt") << "x";
    // a receipt and its reprint asked for before either is written
    const auto first = reserve_print_file(dir.path.string()).value();
    const auto second = reserve_print_file(dir.path.string()).value();
    EXPECT_EQ(first, (dir.path / "print-0008.pdf").string());
    EXPECT_EQ(second, (dir.path / "print-0009.pdf").string());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST(PrintFiles, StartsAtOneInAnEmptyFolder) {
    TempDir dir;
    EXPECT_EQ(reserve_print_file(dir.path.string()), (dir.path / "print-0001.pdf").string());
}

// `want` serves both outcomes: text that starts with "print-" is a file name, anything else is the
// expected error.
struct TopCase {
    std::vector<std::string> present;
    std::string want; // the reserved name, or the error
};

class PrintNumbersAtTheTop : public ::testing::TestWithParam<TopCase> {};

// The numbering ends at the largest number instead of wrapping past it into negative names.
TEST_P(PrintNumbersAtTheTop, NextOrError) {
    TempDir dir;
    for (const auto& name : GetParam().present)
        std::ofstream(dir.path / name) << "old";
    const auto got = reserve_print_file(dir.path.string());
    const std::string& want = GetParam().want;
    if (want.starts_with("print-")) {
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, (dir.path / want).string());
        EXPECT_TRUE(fs::exists(*got));
    } else {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error(), want);
    }
    // nothing else was created (no wrapped-around name)
    std::set<std::string> names, expected(GetParam().present.begin(), GetParam().present.end());
    if (want.starts_with("print-")) expected.insert(want);
    for (const auto& e : fs::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, expected);
}

// Numbering follows the highest file and fills no gaps: with 0003 beside 2147483647 the answer is
// an error, not 0004. A number too long for 64 bits still counts as the top, while a sign or a
// longer extension makes the name no print file, so that folder starts at 0001.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintNumbersAtTheTop,
    ::testing::Values(TopCase{{"print-2147483645.pdf"}, "print-2147483646.pdf"},
                      TopCase{{"print-2147483646.pdf"}, "print-2147483647.pdf"},
                      TopCase{{"print-2147483647.pdf"}, "no free print number"},
                      TopCase{{"print-0003.pdf", "print-2147483647.pdf"}, "no free print number"},
                      // beyond the range: the top is taken all the same
                      TopCase{{"print-2147483648.pdf"}, "no free print number"},
                      TopCase{{"print-99999999999999999999999.pdf"}, "no free print number"},
                      // not print files: no number of theirs counts
                      TopCase{{"print--2147483648.pdf", "print-+9.pdf", "print-7.pdfx", "print-.pdf"},
                              "print-0001.pdf"}));

TEST(PrintFiles, TheLastNumberIsTakenOnce) {
    TempDir dir;
    std::ofstream(dir.path / "print-2147483646.pdf") << "old";
    EXPECT_EQ(reserve_print_file(dir.path.string()), (dir.path / "print-2147483647.pdf").string());
    EXPECT_EQ(reserve_print_file(dir.path.string()).error(), "no free print number");
}

namespace {

using tavrin::framework::PRINT_VIEW_POLICY;
using tavrin::framework::with_print_policy;

const std::string META =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(PRINT_VIEW_POLICY) + "\">";

struct PolicyCase {
    const char* what;
    std::string html;
    std::string want;
};

class PrintPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PrintPolicy, FirstInTheHead) {
    EXPECT_EQ(with_print_policy(GetParam().html), GetParam().want);
}

// The tag goes right behind the opening head tag, else behind the doctype, else in front of
// everything. "<head" without its ">" counts as no head, so the whole text follows the tag
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Documents, PrintPolicy,
    ::testing::Values(
        PolicyCase{
            "receipt", "<!doctype html><html lang=\"ar\"><head><meta charset=\"utf-8\"><style>b{}</style>",
            "<!doctype html><html lang=\"ar\"><head>" + META + "<meta charset=\"utf-8\"><style>b{}</style>"},
        PolicyCase{"head with attributes, upper case", "<HTML><HEAD id=\"h\"><TITLE>x</TITLE>",
                   "<HTML><HEAD id=\"h\">" + META + "<TITLE>x</TITLE>"},
        PolicyCase{"a header is not the head", "<!DOCTYPE html><body><header>x</header>",
                   "<!DOCTYPE html>" + META + "<body><header>x</header>"},
        PolicyCase{"doctype after blanks and a byte order mark", "\xEF\xBB\xBF \n<!doctype html><p>x",
                   "\xEF\xBB\xBF \n<!doctype html>" + META + "<p>x"},
        PolicyCase{"a fragment", "<img src=\"http://example.com/x.png\">",
                   META + "<img src=\"http://example.com/x.png\">"},
        PolicyCase{"empty", "", META}, PolicyCase{"a tag cut short", "<head", META + "<head"}),
    [](const auto& info) {
        // GoogleTest takes letters, digits and underscores in a test name, and names must differ:
        // "a fragment" becomes "a_fragment", and two texts that differ in punctuation alone would
        // collide.
        std::string n;
        for (char c : std::string(info.param.what))
            n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST(PrintPolicy, AllowsInlineStylesAndDataImagesOnly) {
    EXPECT_EQ(PRINT_VIEW_POLICY, "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
}

} // namespace
