#include "desk/files.hpp"
#include "desk/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin::desk;

struct NameCase {
    std::string in;
    std::string want;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, Clean) {
    EXPECT_EQ(clean_file_name(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    ::testing::Values(NameCase{"a/b:c?.txt", "a_b_c_.txt"}, NameCase{"  ..report..  ", "report"},
                      NameCase{"...", "file"}, NameCase{"", "file"}, NameCase{"   ", "file"},
                      NameCase{"x\\y*z\"<>|", "x_y_z____"}, NameCase{"tab\there", "tab_here"},
                      NameCase{"bell\x7f\xc2\x85", "bell__"},
                      NameCase{"\u00a0شعار المحل.png\u3000", "شعار المحل.png"},
                      // bidirectional controls are dropped, wherever they stand
                      NameCase{"invoice\u202efdp.exe", "invoicefdp.exe"},
                      NameCase{"\u202a\u202b\u202c\u202d\u202ea.pdf", "a.pdf"},
                      NameCase{"\u2066x\u2067y\u2068z\u2069.txt", "xyz.txt"}, NameCase{"\u202e", "file"},
                      NameCase{" \u2066 .txt", "txt"},
                      // their neighbours stay: marks and the joiners
                      NameCase{"a\u200fb\u2029c\u2065d\u206ae", "a\u200fb\u2029c\u2065d\u206ae"}));

TEST(Names, KeepsTheFirst120CodePoints) {
    std::string arabic;
    for (int i = 0; i < 130; ++i)
        arabic += "ب";
    EXPECT_EQ(utf8_to_u32(clean_file_name(arabic)).size(), 120u);
    // Cut after trimming: the result may end in a blank.
    std::string s = std::string(119, 'a') + " b";
    EXPECT_EQ(clean_file_name(s), std::string(119, 'a') + " ");
}

TEST(Candidates, CounterBeforeTheLastExtension) {
    EXPECT_EQ(candidate_name("logo.png", 1), "logo.png");
    EXPECT_EQ(candidate_name("logo.png", 2), "logo (2).png");
    EXPECT_EQ(candidate_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(candidate_name("notes", 3), "notes (3)");
}

TEST(Candidates, CutTo255BytesWithSuffix) {
    std::string emoji;
    for (int i = 0; i < 116; ++i)
        emoji += "😀"; // 464 bytes
    std::string cleaned = clean_file_name(emoji + ".png");
    for (unsigned n : {1u, 2u, 1234u}) {
        std::string c = candidate_name(cleaned, n);
        EXPECT_LE(c.size(), 255u);
        EXPECT_EQ(u32_to_utf8(utf8_to_u32(c)), c) << "cut inside a character";
        EXPECT_TRUE(c.ends_with(n > 1 ? " (" + std::to_string(n) + ").png" : std::string("😀.png"))) << c;
    }
}

TEST(Candidates, AnExtensionTooLongToKeepIsCutWithTheName) {
    std::string tail;
    for (int i = 0; i < 118; ++i)
        tail += "😀";
    std::string cleaned = clean_file_name("a." + tail); // 120 code points, 474 bytes
    for (unsigned n : {1u, 2u}) {
        std::string c = candidate_name(cleaned, n);
        EXPECT_LE(c.size(), 255u);
        EXPECT_GE(c.size(), 250u);
        EXPECT_TRUE(c.starts_with("a.😀"));
        EXPECT_EQ(u32_to_utf8(utf8_to_u32(c)), c) << "cut inside a character";
        if (n > 1) {
            EXPECT_TRUE(c.ends_with(" (2)")) << c;
        }
    }
}

TEST(Inside, WholeComponents) {
    EXPECT_TRUE(lies_inside("/home/u/Documents/Tavrin/designs/a.png", "/home/u/Documents/Tavrin"));
    EXPECT_TRUE(lies_inside("/home/u/Documents/Tavrin", "/home/u/Documents/Tavrin/"));
    EXPECT_FALSE(lies_inside("/home/u/Documents/Tavrin2/a.png", "/home/u/Documents/Tavrin"));
    EXPECT_FALSE(lies_inside("/home/u/Documents/a.png", "/home/u/Documents/Tavrin"));
    EXPECT_FALSE(lies_inside("/home/u", "/home/u/Documents/Tavrin"));
}

namespace {
struct Folder {
    fs::path root;
    std::vector<std::pair<std::string, std::string>> shown;
    FilesEnv env;
    Folder() {
        std::string t = (fs::temp_directory_path() / "tavrin-files-XXXXXX").string();
        root = ::mkdtemp(t.data());
        env.documents = [this] { return std::optional<std::string>((root / "Documents").string()); };
        env.show = [this](const std::string& f, const std::string& d) { shown.emplace_back(f, d); };
    }
    ~Folder() { fs::remove_all(root); }
    fs::path designs() const { return root / "Documents" / "Tavrin" / "designs"; }
};
} // namespace

TEST(Save, NamesTheNextFreeCandidate) {
    Folder f;
    fs::create_directories(f.designs());
    // A folder and a dangling link hold the first two names.
    fs::create_directory(f.designs() / "logo.png");
    fs::create_symlink(f.root / "elsewhere.png", f.designs() / "logo (2).png");
    auto p = save_desk_file("designs", "logo.png", "AAAA", f.env);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, (f.designs() / "logo (3).png").string());
    EXPECT_EQ(fs::file_size(*p), 3u);
    EXPECT_FALSE(fs::exists(f.root / "elsewhere.png"));
    auto again = save_desk_file("designs", "logo.png", "AAAA", f.env);
    EXPECT_EQ(*again, (f.designs() / "logo (4).png").string());
}

TEST(Save, SubFolderAndCleanedName) {
    Folder f;
    auto up = save_desk_file("uploads", "a/b:c?.txt", "Zm9v", f.env);
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(*up, (f.root / "Documents/Tavrin/uploads/a_b_c_.txt").string());
    std::ifstream in(*up);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "foo");
    for (const char* sub : {"Uploads", "designs", "", "other"}) {
        auto p = save_desk_file(sub, "x", "", f.env);
        ASSERT_TRUE(p);
        EXPECT_EQ(fs::path(*p).parent_path(), f.designs()) << sub;
    }
}

TEST(Save, LongNamesFitTheFileSystem) {
    Folder f;
    std::string emoji;
    for (int i = 0; i < 100; ++i)
        emoji += "😀"; // 400 bytes in 100 code points
    auto a = save_desk_file("", emoji + ".png", "AAAA", f.env);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(fs::path(*a).filename().string().ends_with("😀.png"));
    auto b = save_desk_file("", emoji + ".png", "AAAA", f.env);
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(fs::path(*b).filename().string().ends_with(" (2).png"));
}

TEST(Save, ErrorsWriteNothing) {
    Folder f;
    EXPECT_EQ(save_desk_file("", "x", "AAA", f.env).error(), "Invalid input length: 3");
    EXPECT_EQ(save_desk_file("", "x", "AA!A", f.env).error(), "Invalid symbol 33, offset 2.");
    std::string big((MAX_SAVED_FILE_BYTES + 3) / 3 * 4, 'A'); // 31,457,283 bytes decoded
    EXPECT_EQ(save_desk_file("", "x", big, f.env).error(), "file too large");
    EXPECT_FALSE(fs::exists(f.root / "Documents"));
    FilesEnv none = f.env;
    none.documents = [] { return std::optional<std::string>(); };
    EXPECT_EQ(save_desk_file("", "x", "AAAA", none).error(), "unknown path");
    std::string exact(MAX_SAVED_FILE_BYTES / 3 * 4, 'A');
    auto ok = save_desk_file("", "exact", exact, f.env);
    ASSERT_TRUE(ok);
    EXPECT_EQ(fs::file_size(*ok), MAX_SAVED_FILE_BYTES);
}

struct PlantedLink {
    std::string sub;     // the save's folder
    std::string planted; // the folder replaced by a link, under Documents
    bool dangling;
};

class PlantedLinks : public ::testing::TestWithParam<PlantedLink> {};

// A link in place of a folder is refused, the file is written nowhere: neither where the link
// points nor anywhere else.
TEST_P(PlantedLinks, RefusedAndNothingWritten) {
    const auto& c = GetParam();
    Folder f;
    const fs::path elsewhere = f.root / "elsewhere";
    if (!c.dangling) fs::create_directories(elsewhere);
    const fs::path planted = f.root / "Documents" / c.planted;
    fs::create_directories(planted.parent_path());
    fs::create_directory_symlink(elsewhere, planted);
    auto p = save_desk_file(c.sub, "a.pdf", "AAAA", f.env);
    ASSERT_FALSE(p.has_value()) << *p;
    EXPECT_EQ(p.error(), "folder is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(planted));
    if (!c.dangling) {
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    EXPECT_FALSE(fs::exists(elsewhere / "a.pdf"));
    EXPECT_FALSE(fs::exists(elsewhere / "uploads"));
    EXPECT_FALSE(fs::exists(elsewhere / "designs"));
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedLinks,
                         ::testing::Values(PlantedLink{"uploads", "Tavrin", false},
                                           PlantedLink{"designs", "Tavrin", false},
                                           PlantedLink{"uploads", "Tavrin/uploads", false},
                                           PlantedLink{"designs", "Tavrin/designs", false},
                                           PlantedLink{"uploads", "Tavrin", true},
                                           PlantedLink{"uploads", "Tavrin/uploads", true}));

TEST(Save, AFileInPlaceOfAFolderIsRefused) {
    Folder f;
    fs::create_directories(f.root / "Documents" / "Tavrin");
    std::ofstream(f.root / "Documents" / "Tavrin" / "uploads") << "x";
    EXPECT_EQ(save_desk_file("uploads", "a.pdf", "AAAA", f.env).error(), "Not a directory (os error 20)");
}

TEST(Save, TheOtherFolderStillSavesBesideALink) {
    Folder f;
    fs::create_directories(f.root / "elsewhere");
    fs::create_directories(f.root / "Documents" / "Tavrin");
    fs::create_directory_symlink(f.root / "elsewhere", f.root / "Documents" / "Tavrin" / "uploads");
    auto p = save_desk_file("designs", "a.pdf", "AAAA", f.env);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, (f.designs() / "a.pdf").string());
}

// Documents itself is the user's setting: a Documents that is a link to another disk is followed.
TEST(Save, DocumentsMayBeALink) {
    Folder f;
    fs::create_directories(f.root / "disk");
    fs::create_directory_symlink(f.root / "disk", f.root / "Documents");
    auto p = save_desk_file("uploads", "a.pdf", "AAAA", f.env);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, (f.root / "Documents/Tavrin/uploads/a.pdf").string());
    EXPECT_TRUE(fs::exists(f.root / "disk/Tavrin/uploads/a.pdf"));
}

TEST(Save, ABidiNameIsSavedWithoutItsControls) {
    Folder f;
    auto p = save_desk_file("uploads", "invoice\u202efdp.exe", "AAAA", f.env);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(fs::path(*p).filename().string(), "invoicefdp.exe");
}

TEST(Reveal, InsideOnlyAfterResolvingLinks) {
    Folder f;
    auto p = save_desk_file("designs", "a.png", "AAAA", f.env);
    ASSERT_TRUE(p);
    ASSERT_TRUE(reveal_desk_file(*p, f.env));
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].first, fs::canonical(*p).string());
    EXPECT_EQ(f.shown[0].second, fs::canonical(f.designs()).string());

    std::ofstream(f.root / "Documents" / "b.txt") << "x";
    EXPECT_EQ(reveal_desk_file((f.root / "Documents/b.txt").string(), f.env).error(),
              "outside Tavrin folder");
    EXPECT_EQ(reveal_desk_file((f.designs() / "../../b.txt").string(), f.env).error(),
              "outside Tavrin folder");
    // A link inside the folder that points out of it.
    fs::create_symlink(f.root / "Documents" / "b.txt", f.designs() / "link.txt");
    EXPECT_EQ(reveal_desk_file((f.designs() / "link.txt").string(), f.env).error(), "outside Tavrin folder");
    auto missing = reveal_desk_file((f.designs() / "none.png").string(), f.env);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(f.shown.size(), 1u);
}

TEST(Reveal, BeforeTheFolderExists) {
    Folder f;
    fs::create_directories(f.root / "Documents");
    std::ofstream(f.root / "Documents" / "b.txt") << "x";
    EXPECT_EQ(reveal_desk_file((f.root / "Documents/b.txt").string(), f.env).error(),
              "No such file or directory (os error 2)");
}
