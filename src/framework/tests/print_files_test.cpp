#include "framework/print_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tavrin::framework::reserve_print_file;

namespace {

struct TempDir {
    fs::path path =
        fs::temp_directory_path() / ("print-files-test-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(PrintFiles, NumbersFollowTheHighestAndEachCallReservesItsOwnFile) {
    TempDir dir;
    std::ofstream(dir.path / "print-0007.pdf") << "old";
    std::ofstream(dir.path / "notes.txt") << "x";
    // a receipt and its reprint asked for before either is written
    const auto first = reserve_print_file(dir.path.string());
    const auto second = reserve_print_file(dir.path.string());
    EXPECT_EQ(first, (dir.path / "print-0008.pdf").string());
    EXPECT_EQ(second, (dir.path / "print-0009.pdf").string());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST(PrintFiles, StartsAtOneInAnEmptyFolder) {
    TempDir dir;
    EXPECT_EQ(reserve_print_file(dir.path.string()), (dir.path / "print-0001.pdf").string());
}
