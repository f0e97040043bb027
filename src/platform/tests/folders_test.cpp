/*
 * Exercises the folder and file-creation helpers on the real file system, with each test that
 * touches files working in its own TempDir. The creation tests plant links, folders and files
 * under the names to be used and compare the errno values that come back. The documents test
 * redirects HOME and XDG_CONFIG_HOME, which are process-wide, and sets them again at its end.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin::platform;

namespace {
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp rewrites the X's in place, so it needs a mutable string.
        std::string t = (fs::temp_directory_path() / "tavrin-folders-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};
} // namespace

TEST(CreateNewFile, NeverOpensWhatExists) {
    TempDir t;
    auto outside = t.path / "outside";
    // The target does not exist, so a create that followed the link would succeed and make
    // `outside`; the check after the loop catches that.
    fs::create_symlink(outside, t.path / "dangling");
    fs::create_directory(t.path / "folder");
    std::ofstream(t.path / "taken") << "keep";

    for (const char* name : {"dangling", "folder", "taken"}) {
        auto r = create_new_file((t.path / name).string());
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), EEXIST) << name;
    }
    EXPECT_FALSE(fs::exists(outside));

    auto fd = create_new_file((t.path / "new").string());
    ASSERT_TRUE(fd.has_value());
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(write_and_close(*fd, bytes).has_value());
    EXPECT_EQ(fs::file_size(t.path / "new"), 3u);
}

TEST(DocumentsDir, FallsBackToHomeDocuments) {
    TempDir t;
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. `old_cfg` is later only
    // tested for null, to tell unset from empty.
    std::string saved_cfg = old_cfg ? old_cfg : "";
    ::setenv("HOME", t.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t.path / "config").c_str(), 1);
    auto d = documents_dir();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (t.path / "Documents").string());

    // Read again on every call: a user-dirs file written meanwhile counts.
    fs::create_directories(t.path / "config");
    std::ofstream(t.path / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    // $HOME in the file resolves to the temporary folder set above.
    EXPECT_EQ(*documents_dir(), (t.path / "Papers").string());

    ::setenv("HOME", old_home.c_str(), 1);
    if (old_cfg)
        ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SystemErrorText, MessageAndNumber) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(ChildDirectory, MadeOrOpenedNeverThroughALink) {
    TempDir t;
    fs::create_directory(t.path / "target");
    fs::create_directory(t.path / "present");
    fs::create_directory_symlink(t.path / "target", t.path / "link");
    fs::create_directory_symlink(t.path / "none", t.path / "dangling");
    std::ofstream(t.path / "file") << "x";
    auto parent = open_directory(t.path.string());
    ASSERT_TRUE(parent.has_value());

    // An expected 0 means success: "missing" gets created, "present" is opened as it is. "link"
    // must give ELOOP although its target is a real directory, so the link itself is refused.
    const std::vector<std::pair<std::string, int>> cases{
        {"missing", 0}, {"present", 0}, {"link", ELOOP}, {"dangling", ELOOP}, {"file", ENOTDIR}};
    for (const auto& [name, err] : cases) {
        auto r = open_child_directory(parent->get(), name);
        if (err == 0) {
            ASSERT_TRUE(r.has_value()) << name;
            EXPECT_TRUE(fs::is_directory(t.path / name)) << name;
            // Creating through the descriptor and then looking by path shows that the descriptor
            // refers to the directory of that name.
            auto fd = create_new_file_at(r->get(), "inside");
            ASSERT_TRUE(fd.has_value()) << name;
            ASSERT_TRUE(write_and_close(*fd, {}).has_value());
            EXPECT_TRUE(fs::exists(t.path / name / "inside")) << name;
        } else {
            ASSERT_FALSE(r.has_value()) << name;
            EXPECT_EQ(r.error(), err) << name;
        }
    }
    // Neither link was followed: nothing was written into one target, and the other was not
    // created.
    EXPECT_TRUE(fs::is_empty(t.path / "target"));
    EXPECT_FALSE(fs::exists(t.path / "none"));
}
