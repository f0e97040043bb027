// The self-update's pure parts: signatures, versions, feeds, hostile packages, install steps that
// fail one by one, the whole download-verify-install path over a fake transport, and the real
// transport over a local socket.
#include "framework/update_feed.hpp"
#include "framework/update_http.hpp"
#include "framework/update_install.hpp"
#include "framework/update_package.hpp"
#include "framework/update_signature.hpp"
#include "framework/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tavrin::framework;
namespace fs = std::filesystem;

namespace {

// The length libsodium reports includes a terminating zero: three bytes need four characters plus
// the zero, so five. The zero is written into the string and has to be dropped, or it would end up
// inside the key and signature texts joined from these pieces.
std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating zero
    return out;
}

// The length is passed along because keys and signatures are raw bytes and may hold zeros, at
// which a C string would stop.
std::string bytes_of(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A minisign key made with libsodium, and signatures in minisign's file format.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;
    // The id is eight raw bytes. The comment line in pubkey_file() shows the default one as a
    // hexadecimal number with the last byte first, hence 0807060504030201. Keys made without an
    // argument share this id although their key pairs differ.
    explicit TestKey(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08") : id(std::move(key_id)) {
        // sodium_init() gives 0 the first time and 1 when the library is already set up, so both
        // count as success. It has to come before the key pair is made.
        EXPECT_EQ(sodium_init() >= 0, true);
        crypto_sign_keypair(pk, sk);
    }
    std::string pubkey_file() const {
        return "untrusted comment: minisign public key 0807060504030201\n" +
               b64("Ed" + id + bytes_of(pk, sizeof pk)) + "\n";
    }
    // The whole two-line file is encoded once more, so the key inside it is base64 within base64.
    // signature() wraps its file in the same way.
    std::string pubkey() const { return b64(pubkey_file()); }

    // Each field bends one part of an otherwise proper signature. An empty key_id means the key's
    // own id, and an empty signed_comment means the comment that is also written to the file.
    struct Options {
        std::string algorithm = "ED";
        std::string key_id;
        std::string comment = "timestamp:1 file:pkg";
        std::string signed_comment; // the comment the global signature covers, when it differs
    };
    std::string signature_file(std::string_view data, Options o) const {
        unsigned char sig[crypto_sign_BYTES];
        // "ED" signs the 64-byte BLAKE2b hash of the data, while any other name signs the data
        // itself. An invented name such as "EX" thus still carries a real signature, and its two
        // letters are all that is wrong with it.
        if (o.algorithm == "ED") {
            unsigned char h[crypto_generichash_BYTES_MAX];
            crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig, nullptr, h, sizeof h, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), sk);
        }
        // The second signature covers the first signature's 64 bytes followed by the trusted
        // comment, which ties that comment to this package. Signing one comment and writing
        // another gives the edited-comment case.
        std::string global_msg =
            bytes_of(sig, sizeof sig) + (o.signed_comment.empty() ? o.comment : o.signed_comment);
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        const std::string key_id = o.key_id.empty() ? id : o.key_id;
        // The first encoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature: 74
        // bytes, or 100 base64 characters.
        return "untrusted comment: signature\n" + b64(o.algorithm + key_id + bytes_of(sig, sizeof sig)) +
               "\ntrusted comment: " + o.comment + "\n" + b64(bytes_of(global, sizeof global)) + "\n";
    }
    // A nested type's default member initialisers cannot be used in a default argument of the
    // enclosing class, so the form without options is an overload of its own.
    std::string signature(std::string_view data) const { return signature(data, Options{}); }
    std::string signature(std::string_view data, Options o) const { return b64(signature_file(data, o)); }
};

// The span only points into the string, so the string has to outlive every use of it.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UpdateSignature, TableOfSignaturesMadeWithLibsodium) {
    TestKey key;
    const std::string data = "the package bytes\n";
    std::string flipped = data;
    // Changes a single bit: the space at index 3 (0x20) becomes "!" (0x21). The length stays the
    // same, so only the cryptographic check can notice.
    flipped[3] ^= 1;
    std::string bad_b64 = key.signature(data);
    // "*" is outside the base64 alphabet, so decoding fails before there is a signature to check.
    bad_b64[10] = '*';
    std::string sig_ed = key.signature(data, {.algorithm = "ED"});
    // Each bad row differs from a good one in one respect, so that its refusal points at one
    // check. The "another key altogether" row uses a key with the same default id, so comparing
    // ids cannot catch it and the signature itself has to fail.
    struct Case {
        const char* name;
        std::string pubkey;
        std::string signature;
        std::string data;
        bool good;
    } cases[] = {
        {"good ED (over the BLAKE2b-512)", key.pubkey(), sig_ed, data, true},
        {"good Ed (over the file)", key.pubkey(), key.signature(data, {.algorithm = "Ed"}), data, true},
        {"another key id", key.pubkey(), key.signature(data, {.key_id = "ABCDEFGH"}), data, false},
        {"a flipped byte", key.pubkey(), sig_ed, flipped, false},
        {"a flipped byte, Ed", key.pubkey(), key.signature(data, {.algorithm = "Ed"}), flipped, false},
        {"an edited trusted comment", key.pubkey(),
         key.signature(data, {.comment = "timestamp:2 file:pkg", .signed_comment = "timestamp:1 file:pkg"}),
         data, false},
        {"an unknown algorithm", key.pubkey(), key.signature(data, {.algorithm = "EX"}), data, false},
        {"broken base64", key.pubkey(), bad_b64, data, false},
        {"a 151-character key", key.pubkey().substr(0, 151), sig_ed, data, false},
        {"another key altogether", TestKey().pubkey(), sig_ed, data, false},
        {"an empty signature", key.pubkey(), "", data, false},
        {"three lines", key.pubkey(), b64("untrusted comment: x\nAAAA\ntrusted comment: y\n"), data, false},
    };
    // The key file is a 56-byte comment line, then 2 + 8 + 32 = 42 bytes as 56 base64 characters
    // and a newline: 113 bytes, which encode to 152 characters. The 151-character row above is one
    // short of that.
    EXPECT_EQ(key.pubkey().size(), 152u); // the shape of a real key file
    for (const auto& c : cases) {
        auto r = verify_package(c.pubkey, c.signature, as_bytes(c.data));
        EXPECT_EQ(r.has_value(), c.good) << c.name << (r ? "" : ": " + r.error());
    }
}

TEST(UpdateSignature, StreamedInPiecesAsItArrives) {
    TestKey key;
    // At 4097 bytes a piece this gives 24 full pieces and a last one of 1672 bytes, for which
    // substr() simply stops at the end. The odd piece size shifts each piece by one byte against
    // the 256-byte pattern of the data.
    std::string data(100000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    // Both algorithms go through the same streaming calls, though one signature covers a hash and
    // the other covers the data itself.
    for (const char* alg : {"ED", "Ed"}) {
        auto check = SignatureCheck::start(key.pubkey(), key.signature(data, {.algorithm = alg}));
        ASSERT_TRUE(check) << check.error();
        for (std::size_t at = 0; at < data.size(); at += 4097)
            check->update(as_bytes(std::string_view(data).substr(at, 4097)));
        // The order is start, update for each piece, then finish, which gives the verdict. The
        // trusted comment is read after that, once the check has passed.
        EXPECT_TRUE(check->finish()) << alg;
        EXPECT_EQ(check->trusted_comment(), "timestamp:1 file:pkg");
    }
}

// A file that cannot be opened gives an empty string rather than an exception, so a missing file
// shows up as a failed comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the parent folders and replaces earlier content. The stream is closed at the end of its
// statement, before the permissions are set, so even a mode without write access would not get in
// the way of the writing.
void write_file(const fs::path& p, std::string_view text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp() writes the chosen name over the six X characters, so it needs a writable
        // buffer that ends in them. It also creates the folder, readable by its owner alone, under
        // a name no other run has.
        std::string t = (fs::temp_directory_path() / "tavrin-update-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        // With an error code remove_all() reports trouble instead of throwing, and an exception
        // that leaves a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(UpdateSignature, SignaturesMadeByMinisign) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    TempDir dir;
    const fs::path d = dir.path;
    // The path goes through a shell, so it is quoted to keep a space in the temporary folder's
    // name from splitting it.
    const std::string q = "'" + d.string() + "'";
    // -W makes a key without a password; otherwise minisign would stop and ask for one.
    ASSERT_EQ(std::system(("cd " + q + " && minisign -G -W -p k.pub -s k.key >/dev/null 2>&1").c_str()), 0);
    write_file(d / "pkg", std::string(300000, 'p'));
    ASSERT_EQ(std::system(
                  ("cd " + q + " && minisign -S -s k.key -m pkg -t 'tavrin 1.2.5' >/dev/null 2>&1").c_str()),
              0);
    // -l asks for the older form that signs the file itself. It needs a name of its own through
    // -x, as the default would overwrite the pkg.minisig made just before.
    ASSERT_EQ(
        std::system(("cd " + q + " && minisign -S -l -s k.key -m pkg -x pkg.legacy >/dev/null 2>&1").c_str()),
        0);
    const std::string pubkey = b64(read_file(d / "k.pub"));
    const std::string data = read_file(d / "pkg");
    std::string flipped = data;
    flipped[1000] ^= 0x40;
    EXPECT_EQ(pubkey.size(), 152u);
    auto prehashed = verify_package(pubkey, b64(read_file(d / "pkg.minisig")), as_bytes(data));
    EXPECT_TRUE(prehashed) << prehashed.error();
    auto legacy = verify_package(pubkey, b64(read_file(d / "pkg.legacy")), as_bytes(data));
    EXPECT_TRUE(legacy) << legacy.error();
    EXPECT_FALSE(verify_package(pubkey, b64(read_file(d / "pkg.minisig")), as_bytes(flipped)));
    // A freshly made key did not sign this package, so the untouched data has to be refused under
    // it too.
    EXPECT_FALSE(verify_package(TestKey().pubkey(), b64(read_file(d / "pkg.minisig")), as_bytes(data)));
    // Parsing alone takes no key and no data: it tells what the signature file says, not whether
    // it holds.
    auto sig = parse_signature(b64(read_file(d / "pkg.minisig")));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->trusted_comment, "tavrin 1.2.5");
}

TEST(UpdateVersion, ComparedNumerically) {
    // Text order would get "1.10.0" against "1.9.9" wrong, since "1" sorts before "9"; as numbers,
    // 10 beats 9. An equal version is not newer, so the comparison has to be strict.
    struct Case {
        const char* offered;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.2.4", "1.2.4", false}, {"1.2.3", "1.2.4", false},  {"1.2.5", "1.2.4", true},
        {"1.10.0", "1.9.9", true}, {"2.0.0", "1.99.99", true}, {"1.9.10", "1.9.9", true},
        {"0.9.9", "1.0.0", false},
    };
    for (const auto& c : cases) {
        auto o = parse_version(c.offered), r = parse_version(c.current);
        ASSERT_TRUE(o && r) << c.offered;
        EXPECT_EQ(*o > *r, c.newer) << c.offered << " over " << c.current;
    }
    // Exactly three plain numbers are accepted. Signs, blanks and suffixes are refused rather than
    // skipped, and so is a ten-digit part, even one that would fit in 32 bits.
    for (const char* text : {"", "1.2", "1.2.3.4", "v1.2.3", "1.2.x", "1..3", "1.2.3-beta", " 1.2.3",
                             "1.2.3 ", "-1.2.3", "+1.2.3", "1234567890.0.0", "latest"})
        EXPECT_FALSE(parse_version(text)) << text;
}

// The platforms come in as raw JSON so that a case can pass entries of the wrong kind, such as a
// number where an object belongs.
std::string feed(const std::string& version, const nlohmann::json& platforms) {
    return nlohmann::json{
        {"version", version}, {"notes", "n"}, {"pub_date", "2026-12-31"}, {"platforms", platforms}}
        .dump();
}

TEST(UpdateFeed, Table) {
    // read_feed() is given no public key, so it can only carry the signature along; any base64
    // text will do in these rows.
    const nlohmann::json here = {
        {"linux-x86_64", {{"url", "https://cdn.example/p.tar.gz"}, {"signature", "c2ln"}}}};
    struct Case {
        const char* name;
        std::string text;
        // Three outcomes, because the result is an optional inside an expected: an error, a
        // readable feed with nothing to offer, or an offer. A feed that lacks this platform is the
        // second kind, while one without any platforms field is the first.
        enum { NONE, OFFER, ERROR } expect;
    } cases[] = {
        {"a newer version", feed("1.2.5", here), Case::OFFER},
        {"the running version", feed("1.2.4", here), Case::NONE},
        {"an older one", feed("1.2.3", here), Case::NONE},
        {"1.10.0 over 1.2.4", feed("1.10.0", here), Case::OFFER},
        {"no entry for this platform",
         feed("1.2.5", {{"windows-x86_64", {{"url", "https://x/y.msi"}, {"signature", "c2ln"}}}}),
         Case::NONE},
        {"no platforms at all", R"({"version":"1.2.5"})", Case::ERROR},
        {"other platforms are ignored, even broken ones",
         feed("1.2.5", {{"linux-x86_64", here["linux-x86_64"]}, {"darwin-aarch64", 7}}), Case::OFFER},
        {"http to a remote host",
         feed("1.2.5", {{"linux-x86_64", {{"url", "http://cdn.example/p.tar.gz"}, {"signature", "c2ln"}}}}),
         Case::ERROR},
        {"http to this machine",
         feed("1.2.5",
              {{"linux-x86_64", {{"url", "http://127.0.0.1:54321/p.tar.gz"}, {"signature", "c2ln"}}}}),
         Case::OFFER},
        {"http to a host that starts like this machine",
         feed("1.2.5",
              {{"linux-x86_64", {{"url", "http://127.0.0.1.evil.example/p"}, {"signature", "c2ln"}}}}),
         Case::ERROR},
        {"user info that hides the host",
         feed("1.2.5",
              {{"linux-x86_64", {{"url", "http://localhost@evil.example/p"}, {"signature", "c2ln"}}}}),
         Case::ERROR},
        {"file address",
         feed("1.2.5", {{"linux-x86_64", {{"url", "file:///etc/passwd"}, {"signature", "c2ln"}}}}),
         Case::ERROR},
        {"a version in words", feed("newest", here), Case::ERROR},
        {"no signature", feed("1.2.5", {{"linux-x86_64", {{"url", "https://x/p"}}}}), Case::ERROR},
        {"not JSON", "<html>", Case::ERROR},
        {"notes of the wrong kind", R"({"version":"1.2.5","notes":5,"platforms":{}})", Case::ERROR},
    };
    for (const auto& c : cases) {
        auto r = read_feed(c.text, "1.2.4", "linux-x86_64");
        // An error row ends here, because the checks below read the value that only a successful
        // result has.
        if (c.expect == Case::ERROR) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->has_value(), c.expect == Case::OFFER) << c.name;
    }
    auto offer = read_feed(feed("1.2.5", here), "1.2.4", "linux-x86_64");
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->url, "https://cdn.example/p.tar.gz");
    // The JSON holds what there is to show about an update. The address and the signature are not
    // in it, and the exact comparison would notice if they were added.
    EXPECT_EQ(
        update_json(**offer),
        (nlohmann::json{
            {"version", "1.2.5"}, {"current_version", "1.2.4"}, {"notes", "n"}, {"pub_date", "2026-12-31"}}));
    EXPECT_TRUE(platform_key().starts_with("linux-"));
    EXPECT_FALSE(read_feed(std::string(MAX_FEED_BYTES + 1, ' '), "1.2.4", "linux-x86_64"));
}

// ---- packages written with libarchive

struct Entry {
    // Rows fill these fields by position, so a new field belongs at the end. That is why a
    // symbolic link row gives an empty content before its target, and a hard link row an empty
    // link as well.
    std::string path;
    mode_t type = AE_IFREG;
    mode_t perm = 0644;
    std::string content;
    std::string link;     // symlink target
    std::string hardlink; // hard link to
};

// The order matters: other tests alter the program at index 2 and the VERSION file at index 3. The
// version appears both in the top folder's name and in VERSION, and unpacking expects the two to
// agree with the package asked for.
std::vector<Entry> good_entries(const std::string& version = "1.2.5") {
    const std::string top = "tavrin-" + version;
    return {{top, AE_IFDIR, 0755},
            {top + "/bin", AE_IFDIR, 0755},
            {top + "/bin/tavrin", AE_IFREG, 0755, "#!/bin/sh\necho " + version + "\n"},
            {top + "/VERSION", AE_IFREG, 0644, version + "\n"},
            {top + "/share/tavrin.desktop", AE_IFREG, 0644, "[Desktop Entry]\n"},
            {top + "/share/icon.svg", AE_IFREG, 0644, "<svg/>"},
            {top + "/share/latest", AE_IFLNK, 0777, "", "icon.svg"}};
}

void write_package(const fs::path& file, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    // libarchive wants the filter and the format chosen before the output is opened.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // In a helper a failed ASSERT leaves only the helper, so the calling test goes on after it,
    // though already marked as failed.
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        // The mode is written as given, including the setuid and setgid bits of 04755 and 02755,
        // which is how those rows get into the archive.
        archive_entry_set_perm(entry, e.perm);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // The header states the size before any data follows, so it has to match what is written
        // next. Folders, links and devices have no data, and a hard link borrows that of its
        // target, hence 0.
        archive_entry_set_size(entry,
                               e.type == AE_IFREG && e.hardlink.empty() ? la_int64_t(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Looks at the places where the escaping entries would land. With `dir` at stage/inner, an entry
// "../x" would appear as stage/x, and the absolute one under /tmp.
bool nothing_outside(const fs::path& dir, const fs::path& outside_marker) {
    return !fs::exists(outside_marker) && !fs::exists(dir.parent_path() / "x") &&
           !fs::exists("/tmp/tavrin-abs-x");
}

TEST(UpdatePackage, HostileArchivesAreRefused) {
    const std::string top = "tavrin-1.2.5";
    // Adds to a package that is good by itself, so the extra entries are the only cause for a
    // refusal.
    auto with = [&](std::vector<Entry> extra) {
        auto e = good_entries();
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };
    std::vector<Entry> many = good_entries();
    // 7 good entries and 60 more make 67, above the limit of 50 set for the unpacking below; the
    // other rows stay well under it.
    for (int i = 0; i < 60; ++i)
        many.push_back({top + "/f" + std::to_string(i), AE_IFREG, 0644, "x"});
    std::vector<Entry> wrong_version = good_entries();
    wrong_version[3].content = "1.2.4\n";
    std::vector<Entry> no_program = good_entries();
    no_program.erase(no_program.begin() + 2);
    std::vector<Entry> program_not_executable = good_entries();
    program_not_executable[2].perm = 0644;
    std::vector<Entry> program_is_link = good_entries();
    // The link's target lies inside the package and exists, so the row shows that the program has
    // to be a regular file, not merely a path that leads to one.
    program_is_link[2] = {top + "/bin/tavrin", AE_IFLNK, 0777, "", "../VERSION"};
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool good;
    } cases[] = {
        {"the good package", good_entries(), true},
        {"../x", with({{top + "/../x", AE_IFREG, 0644, "escape"}}), false},
        {"../x at the top", with({{"../x", AE_IFREG, 0644, "escape"}}), false},
        {"/abs", with({{"/tmp/tavrin-abs-x", AE_IFREG, 0644, "escape"}}), false},
        {"a link out", with({{top + "/out", AE_IFLNK, 0777, "", "../../.."}}), false},
        {"an absolute link", with({{top + "/out", AE_IFLNK, 0777, "", "/etc"}}), false},
        {"a link out and a file through it",
         with({{top + "/out", AE_IFLNK, 0777, "", ".."}, {top + "/out/x", AE_IFREG, 0644, "through"}}),
         false},
        {"a link inside and a file through it",
         with({{top + "/in", AE_IFLNK, 0777, "", "share"}, {top + "/in/x", AE_IFREG, 0644, "through"}}),
         false},
        {"a hard link", with({{top + "/hard", AE_IFREG, 0644, "", "", top + "/VERSION"}}), false},
        {"a device", with({{top + "/null", AE_IFCHR, 0666}}), false},
        {"a fifo", with({{top + "/fifo", AE_IFIFO, 0644}}), false},
        {"setuid", with({{top + "/suid", AE_IFREG, 04755, "x"}}), false},
        {"setgid", with({{top + "/sgid", AE_IFREG, 02755, "x"}}), false},
        {"too many entries", many, false},
        {"a second folder", with({{"other", AE_IFDIR, 0755}}), false},
        {"wrong VERSION", wrong_version, false},
        {"no bin/tavrin", no_program, false},
        {"bin/tavrin not executable", program_not_executable, false},
        {"bin/tavrin a link", program_is_link, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path archive_path = dir.path / "pkg.tar.gz";
        write_package(archive_path, c.entries);
        // The extra level gives "../x" somewhere to land that is still within the temporary
        // folder, where it can be seen and is removed afterwards.
        const fs::path into = dir.path / "stage" / "inner";
        fs::create_directories(into);
        // The byte limit is 1 << 20, or 1048576, far above these tiny files, so size plays no part
        // in the verdicts.
        auto r = unpack_package(archive_path, into, {"tavrin", "1.2.5"},
                                {.max_entries = 50, .max_bytes = 1 << 20});
        EXPECT_EQ(r.has_value(), c.good) << c.name << (r ? "" : ": " + r.error());
        EXPECT_TRUE(nothing_outside(into, dir.path / "stage" / "x")) << c.name;
        // The good package has to arrive intact as well: the link is kept as a link with its
        // relative target, and the program keeps its execute bit, without which it could not be
        // started.
        if (c.good) {
            EXPECT_EQ(read_file(into / top / "VERSION"), "1.2.5\n");
            EXPECT_EQ(fs::read_symlink(into / top / "share/latest"), "icon.svg");
            EXPECT_TRUE((fs::status(into / top / "bin/tavrin").permissions() & fs::perms::owner_exec) !=
                        fs::perms::none);
        }
    }
}

TEST(UpdatePackage, TooLargeUnpackedAndDamagedAreRefused) {
    TempDir dir;
    auto entries = good_entries();
    // 5000 equal bytes compress to very little, so the limit of 4000 has to be held against the
    // unpacked size, not against the size of the archive.
    entries.push_back({"tavrin-1.2.5/big", AE_IFREG, 0644, std::string(5000, 'b')});
    write_package(dir.path / "pkg.tar.gz", entries);
    fs::create_directories(dir.path / "a");
    EXPECT_FALSE(
        unpack_package(dir.path / "pkg.tar.gz", dir.path / "a", {"tavrin", "1.2.5"}, {.max_bytes = 4000}));
    // Half of a gzip stream starts with a proper header and breaks off later, so the damage shows
    // only while the data is being read.
    std::string bytes = read_file(dir.path / "pkg.tar.gz");
    write_file(dir.path / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
    // Each attempt gets an empty folder of its own, so what an earlier refused one may have left
    // cannot influence it.
    fs::create_directories(dir.path / "b");
    EXPECT_FALSE(unpack_package(dir.path / "cut.tar.gz", dir.path / "b", {"tavrin", "1.2.5"}));
    write_file(dir.path / "text.tar.gz", "not an archive at all");
    fs::create_directories(dir.path / "c");
    EXPECT_FALSE(unpack_package(dir.path / "text.tar.gz", dir.path / "c", {"tavrin", "1.2.5"}));
}

TEST(UpdatePackage, LinkTargetsAndPaths) {
    // A target counts from the folder that holds the link: "../b" in t/a/l means t/b, which is
    // inside, while ".." in t/l means the folder above t. The row with "./../../t/x" climbs out of
    // t and comes back, and is allowed because its end point is inside.
    struct Case {
        const char* path;
        const char* target;
        bool ok;
    } links[] = {{"t/a/l", "b", true},           {"t/a/l", "../b", true}, {"t/l", "..", false},
                 {"t/a/l", "../../x", false},    {"t/l", "/etc", false},  {"t/l", ".", true},
                 {"t/a/l", "./../../t/x", true}, {"t/l", "", false}};
    for (const auto& c : links)
        EXPECT_EQ(link_target_allowed(c.path, c.target, "t"), c.ok) << c.path << " -> " << c.target;
    // Entry paths are held to a stricter rule than link targets: "t/../t/x" also ends inside t,
    // yet is refused for its "..".
    for (auto [p, ok] : std::initializer_list<std::pair<const char*, bool>>{{"t", true},
                                                                            {"t/", true},
                                                                            {"./t/x", true},
                                                                            {"t/../t/x", false},
                                                                            {"/t/x", false},
                                                                            {"u/x", false},
                                                                            {"", false}})
        EXPECT_EQ(entry_path_allowed(p, "t"), ok) << p;
}

// ---- install steps, each made to fail in turn

struct FailingOps final : InstallOps {
    PosixInstallOps real;
    // The count starts at 0, so -1 matches no call and every operation goes to the real one.
    int fail_at = -1; // the index of the operation that fails
    int calls = 0;
    std::vector<std::string> log;
    // Logs the operation and compares its index before counting it: with fail_at = 2 the third
    // call fails. Later calls go through again, so clean-up after the failure really happens on
    // disk.
    bool fail(const char* what) {
        log.push_back(what);
        return calls++ == fail_at;
    }
    // Returned in place of the real operation, so a failing step leaves the disk as it was.
    Done no(const char* what) { return std::unexpected(std::string("injected failure: ") + what); }
    Done make_dir(const std::string& p) override {
        return fail("make_dir") ? no("make_dir") : real.make_dir(p);
    }
    Done unpack(const std::string& a, const std::string& i, const PackageName& n) override {
        return fail("unpack") ? no("unpack") : real.unpack(a, i, n);
    }
    Done flush(const std::string& p) override { return fail("flush") ? no("flush") : real.flush(p); }
    Done rename(const std::string& f, const std::string& t) override {
        return fail("rename") ? no("rename") : real.rename(f, t);
    }
    Done symlink(const std::string& t, const std::string& p) override {
        return fail("symlink") ? no("symlink") : real.symlink(t, p);
    }
    Done remove_tree(const std::string& p) override {
        return fail("remove_tree") ? no("remove_tree") : real.remove_tree(p);
    }
    Done sync_dir(const std::string& p) override {
        return fail("sync_dir") ? no("sync_dir") : real.sync_dir(p);
    }
    // Listing and reading links change nothing and have no error to return, so they are not
    // counted; otherwise fail_at could point at a step that cannot fail.
    std::vector<std::string> list(const std::string& d) override { return real.list(d); }
    std::optional<std::string> read_link(const std::string& p) override { return real.read_link(p); }
};

// <prefix>/1.2.4 installed and current, plus an older 1.2.3 and leftovers of an earlier try.
void make_installed(const fs::path& prefix) {
    for (const char* v : {"1.2.3", "1.2.4"}) {
        write_file(prefix / v / "bin/tavrin", std::string("#!/bin/sh\necho ") + v + "\n",
                   fs::perms::owner_all);
        write_file(prefix / v / "VERSION", std::string(v) + "\n");
    }
    // The link text is just the version, so it is resolved inside the prefix, as the link made by
    // an install is.
    fs::create_directory_symlink("1.2.4", prefix / "current");
    // A staging folder and a half-made link, as a broken-off install would leave them. The tests
    // expect both to be gone after the next install.
    fs::create_directories(prefix / ".staging-old-1" / "tavrin-1.2.5");
    fs::create_symlink("1.2.3", prefix / ".current-old-2");
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UpdateInstall, AFailureAtEachStepLeavesCurrentWhole) {
    // how many steps a whole install takes
    int steps = 0;
    {
        // A first run without a failure counts the operations, so the loop below covers a step
        // added later without being told of it.
        TempDir dir;
        make_installed(dir.path / "opt");
        write_package(dir.path / "pkg.tar.gz", good_entries());
        FailingOps ops;
        ASSERT_TRUE(install_package(ops, {(dir.path / "opt").string(), "1.2.4", "tavrin"},
                                    (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.5"}));
        steps = ops.calls;
    }
    int failed = 0;
    for (int fail_at = 0; fail_at < steps; ++fail_at) {
        // Each round starts from a fresh folder, since the step before may have left a half-done
        // install.
        TempDir dir;
        const fs::path prefix = dir.path / "opt";
        make_installed(prefix);
        write_package(dir.path / "pkg.tar.gz", good_entries());
        const InstallLayout layout{prefix.string(), "1.2.4", "tavrin"};
        FailingOps ops;
        ops.fail_at = fail_at;
        auto r = install_package(ops, layout, (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.5"});
        // The index exists in the log because everything up to the failing step runs as it did in
        // the counting run, and fail() logs before it decides.
        const std::string step = std::to_string(fail_at) + " (" + ops.log[std::size_t(fail_at)] + ")";
        const auto current = fs::read_symlink(prefix / "current");
        // `current` is the old version, or once switched the new one; always a whole folder
        EXPECT_EQ(current, r ? "1.2.5" : "1.2.4") << step;
        // Reads through the link, so this fails if `current` points at a folder that is missing or
        // only partly there.
        EXPECT_EQ(read_file(prefix / "current/VERSION"), current.string() + "\n") << step;
        EXPECT_TRUE(fs::exists(prefix / "current/bin/tavrin")) << step;
        // The version that is running has to survive in either case: its files may still be in
        // use, and it is what a failed restart goes back to.
        EXPECT_TRUE(fs::exists(prefix / "1.2.4/bin/tavrin")) << step;
        if (r) continue; // a failed clean-up of leftovers or of an older version is no failed install
        ++failed;
        // the next try clears what this one left and goes through
        PosixInstallOps real;
        auto again = install_package(real, layout, (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.5"});
        ASSERT_TRUE(again) << step << ": " << again.error();
        EXPECT_EQ(fs::read_symlink(prefix / "current"), "1.2.5");
        // After the retry the leftovers, the older 1.2.3 and the staging folder of the failed
        // round are all gone; only the running version, the new one and the link remain.
        EXPECT_EQ(names_in(prefix), (std::vector<std::string>{"1.2.4", "1.2.5", "current"})) << step;
    }
    // make the staging folder, unpack, flush, remove an earlier folder of the version, rename,
    // flush the prefix, make the new link, rename it over `current`
    EXPECT_EQ(failed, 8);
}

TEST(UpdateInstall, SwitchesCurrentKeepsTheRunningVersionAndRemovesOlderOnes) {
    TempDir dir;
    const fs::path prefix = dir.path / "opt";
    make_installed(prefix);
    write_package(dir.path / "pkg.tar.gz", good_entries());
    PosixInstallOps ops;
    const InstallLayout layout{prefix.string(), "1.2.4", "tavrin"};
    ASSERT_TRUE(install_package(ops, layout, (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.5"}));
    EXPECT_EQ(names_in(prefix), (std::vector<std::string>{"1.2.4", "1.2.5", "current"}));
    EXPECT_EQ(fs::read_symlink(prefix / "current"), "1.2.5"); // relative: the prefix may move
    // The path goes through the link rather than naming a version, so the same text starts
    // whichever version `current` points at.
    EXPECT_EQ(layout.current_program(), (prefix / "current/bin/tavrin").string());
    // installed and waiting for the restart: a second install of it changes nothing
    ASSERT_TRUE(install_package(ops, layout, (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.5"}));
    EXPECT_EQ(fs::read_symlink(prefix / "current"), "1.2.5");
    // The same file, asked for under the name of the version that is running, is refused, and that
    // version's folder stays.
    EXPECT_FALSE(install_package(ops, layout, (dir.path / "pkg.tar.gz").string(), {"tavrin", "1.2.4"}));
}

TEST(UpdateInstall, LayoutOfAnInstalledCopyOnly) {
    TempDir dir;
    const fs::path prefix = dir.path / "opt";
    make_installed(prefix);
    // The prefix and the running version are read off the program's path:
    // <prefix>/<version>/bin/<name>.
    auto layout = installed_layout((prefix / "1.2.4/bin/tavrin").string(), "tavrin");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->prefix, prefix.string());
    EXPECT_EQ(layout->running, "1.2.4");
    EXPECT_FALSE(installed_layout((dir.path / "build/tavrin").string(), "tavrin"));
    EXPECT_FALSE(installed_layout((prefix / "1.2.4/bin/other").string(), "tavrin"));
    // The path still has the right shape, but without the `current` link there is nothing an
    // install could switch, so the copy does not count as installed.
    fs::remove(prefix / "current");
    EXPECT_FALSE(installed_layout((prefix / "1.2.4/bin/tavrin").string(), "tavrin"));
}

// ---- the whole path over a fake transport

struct FakeTransport final : Transport {
    std::string feed;
    std::string package;
    // Empty stands for a server that does not say how long the download is.
    std::optional<std::uint64_t> length;
    std::size_t piece = 1000;
    int downloads = 0;
    std::expected<std::string, std::string> fetch(const std::string&, std::size_t max) override {
        if (feed.size() > max) return std::unexpected(std::string("too large"));
        return feed;
    }
    std::expected<void, std::string> download(const std::string&, std::size_t, DownloadSink& sink) override {
        ++downloads;
        // Announces the length before the first bytes and stops at the first piece the sink
        // refuses, handing the sink's error on. The package can be swapped between calls, because
        // it is read anew for each download.
        sink.started(length);
        for (std::size_t at = 0; at < package.size(); at += piece)
            if (auto r = sink.bytes(as_bytes(std::string_view(package).substr(at, piece))); !r) return r;
        return {};
    }
};

struct Flow {
    // Members are set up in this order, and `prefix` needs `dir`. They go in reverse, so the
    // updater is released before the folder it works in is removed.
    TempDir dir;
    fs::path prefix = dir.path / "opt";
    TestKey key;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<Updater> updater;
    std::vector<std::string> events;
    std::uint64_t progress_sum = 0;

    explicit Flow(bool installed = true) {
        make_installed(prefix);
        write_package(dir.path / "pkg.tar.gz", good_entries());
        transport->package = read_file(dir.path / "pkg.tar.gz");
        // The true size, which the tests expect to see again in the "Started" event.
        transport->length = transport->package.size();
        std::optional<InstallLayout> layout;
        // Without a layout the updater knows no place to install to, which stands for a copy run
        // from somewhere else.
        if (installed) layout = InstallLayout{prefix.string(), "1.2.4", "tavrin"};
        updater = std::make_shared<Updater>(
            UpdaterSettings{{"http://127.0.0.1:54321/feed.json"}, key.pubkey(), "passive"}, "1.2.4", "tavrin",
            layout, transport);
        // Comes last because the signature covers the package bytes loaded above. A test that
        // changes the package afterwards has to call offer() again, unless a mismatch is what it
        // wants.
        offer(key.signature(transport->package));
    }
    void offer(const std::string& signature) {
        // Uses the key of the machine the tests run on, so the offer applies on any architecture.
        transport->feed = feed(
            "1.2.5", {{platform_key(), {{"url", "http://127.0.0.1:54321/p"}, {"signature", signature}}}});
    }
    UpdateProgress progress() {
        // The callbacks hold a pointer to this Flow, so it has to outlive the download they are
        // passed to.
        return {[this](std::optional<std::uint64_t> n) {
                    events.push_back("Started " + (n ? std::to_string(*n) : "?"));
                },
                [this](std::uint64_t n) {
                    // Sums every report but records a run of them as one event. The sequence can
                    // then be compared exactly, however many reports the download was cut into.
                    progress_sum += n;
                    if (events.empty() || events.back() != "Progress") events.push_back("Progress");
                },
                [this] { events.push_back("Finished"); }};
    }
};

TEST(UpdaterFlow, ChecksVerifiesInstallsAndRestartsIntoCurrent) {
    Flow f;
    auto offered = f.updater->check();
    ASSERT_TRUE(offered && *offered) << (offered ? "none" : offered.error());
    EXPECT_EQ((*offered)->version, "1.2.5");
    auto r = f.updater->download_and_install("1.2.5", f.progress());
    ASSERT_TRUE(r) << r.error();
    // One "Started" with the full size, then progress, then one "Finished"; the sum below shows
    // that no byte was lost or counted twice.
    EXPECT_EQ(f.events, (std::vector<std::string>{"Started " + std::to_string(f.transport->package.size()),
                                                  "Progress", "Finished"}));
    EXPECT_EQ(f.progress_sum, f.transport->package.size());
    EXPECT_EQ(fs::read_symlink(f.prefix / "current"), "1.2.5");
    EXPECT_EQ(names_in(f.prefix), (std::vector<std::string>{"1.2.4", "1.2.5", "current"}));
    EXPECT_EQ(f.updater->restart_program(), (f.prefix / "current/bin/tavrin").string());
    // the new program cannot be started: back to the running version
    auto back = f.updater->restart_failed();
    // The answer names the old version's own folder instead of going through `current`, and the
    // link is turned back as well, so a later start also gets the version that worked.
    EXPECT_EQ(back, (f.prefix / "1.2.4/bin/tavrin").string());
    EXPECT_EQ(fs::read_symlink(f.prefix / "current"), "1.2.4");
}

TEST(UpdaterFlow, ARefusedPackageLeavesNothingBehind) {
    Flow f;
    ASSERT_TRUE(f.updater->check());
    const auto before = names_in(f.prefix);
    std::string good = f.transport->package;
    // One changed bit in the middle keeps the size, so neither the length nor the feed gives it
    // away; the signature does.
    f.transport->package[good.size() / 2] ^= 1; // flipped after signing
    auto r = f.updater->download_and_install("1.2.5", f.progress());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SIGNATURE_REFUSED_TEXT);
    EXPECT_EQ(fs::read_symlink(f.prefix / "current"), "1.2.4");
    auto after = names_in(f.prefix);
    // the earlier try's leftovers went too; nothing new stayed
    EXPECT_EQ(after, (std::vector<std::string>{"1.2.3", "1.2.4", "current"}));
    (void)before;
    // the good package then installs
    f.transport->package = good;
    // No new check() is needed: the offer outlives the refused attempt, and its signature matches
    // the restored bytes.
    ASSERT_TRUE(f.updater->download_and_install("1.2.5", f.progress()));
    EXPECT_EQ(fs::read_symlink(f.prefix / "current"), "1.2.5");
}

TEST(UpdaterFlow, RefusalsBeforeAnyDownload) {
    {
        Flow f;
        EXPECT_EQ(f.updater->download_and_install("1.2.5", f.progress()).error(),
                  NO_UPDATE_TEXT); // not checked
        ASSERT_TRUE(f.updater->check());
        // The version asked for has to be the one that check() found; another one is refused,
        // although an update is on offer.
        EXPECT_EQ(f.updater->download_and_install("9.9.9", f.progress()).error(), NO_UPDATE_TEXT);
        EXPECT_EQ(f.transport->downloads, 0);
    }
    {
        // The refusal has to come before the transfer, as the download count of 0 below shows, so
        // nobody waits for a package that cannot be installed.
        Flow f(false); // a copy that was not installed checks and offers but installs nothing
        auto offered = f.updater->check();
        ASSERT_TRUE(offered && *offered);
        EXPECT_EQ(f.updater->download_and_install("1.2.5", f.progress()).error(), NOT_INSTALLED_TEXT);
        EXPECT_EQ(f.updater->restart_program(), std::nullopt);
        EXPECT_EQ(f.transport->downloads, 0);
    }
    {
        Flow f;
        // The key id stands in the signature itself, so a foreign one can be refused before a
        // single byte is fetched.
        f.offer(TestKey("ZZZZZZZZ").signature(f.transport->package));
        ASSERT_TRUE(f.updater->check());
        EXPECT_FALSE(f.updater->download_and_install("", f.progress()));
        EXPECT_EQ(f.transport->downloads, 0);
    }
    {
        // an old signed package offered as a new version
        Flow f;
        write_package(f.dir.path / "old.tar.gz", good_entries("1.2.4"));
        f.transport->package = read_file(f.dir.path / "old.tar.gz");
        // The signature is genuine and matches these bytes, so it cannot be what stops the
        // install. The package calls itself 1.2.4 in its folder name and VERSION file, while the
        // offer says 1.2.5.
        f.offer(f.key.signature(f.transport->package));
        ASSERT_TRUE(f.updater->check());
        auto r = f.updater->download_and_install("1.2.5", f.progress());
        ASSERT_FALSE(r);
        EXPECT_EQ(fs::read_symlink(f.prefix / "current"), "1.2.4");
    }
}

TEST(UpdaterFlow, ADownloadWithoutALengthStillCountsEveryByte) {
    Flow f;
    f.transport->length = std::nullopt;
    // Pieces of 7 bytes cut across every structure in the archive and make many small reports,
    // whose sum still has to be the package size.
    f.transport->piece = 7;
    ASSERT_TRUE(f.updater->check());
    ASSERT_TRUE(f.updater->download_and_install("1.2.5", f.progress()));
    EXPECT_EQ(f.events.front(), "Started ?");
    EXPECT_EQ(f.progress_sum, f.transport->package.size());
}

TEST(ProgressThrottle, AtMostTwentyASecondSummingToWhatArrived) {
    ProgressThrottle t;
    const auto start = ProgressThrottle::Clock::now();
    std::uint64_t reported = 0;
    int events = 0;
    // The time is passed in rather than read from the clock, so the simulated second takes no real
    // time and the result does not depend on the machine's load.
    for (int i = 0; i < 1000; ++i) // 1000 pieces over one second
        if (auto n = t.add(10, start + std::chrono::milliseconds(i))) {
            reported += *n;
            ++events;
        }
    // Hands out what came in since the last report. Without it the final bytes would be missing
    // from the sum.
    if (auto n = t.flush()) {
        reported += *n;
        ++events;
    }
    EXPECT_EQ(reported, 10000u);
    // Twenty a second means one report per 50 ms: about 20 over the second and perhaps one more
    // from flush(). The lower bound catches a throttle that holds back too much.
    EXPECT_LE(events, 21);
    EXPECT_GE(events, 19);
    // The first flush emptied the count, so a second one has nothing to report and says so instead
    // of reporting 0.
    EXPECT_EQ(t.flush(), std::nullopt);
}

// One HTTP answer on a local port, for each connection it is given.
class OneAnswerServer {
  public:
    explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Loopback only, and the port stays 0 from the zeroed struct, so the system picks a free
        // one. getsockname() then tells which, and url() needs it.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no local port");
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is already listening: a client that connects before the
        // first accept() waits in the queue instead of being turned away.
        thread_ = std::thread([this] {
            for (;;) {
                // Fails once the destructor has shut the socket down, and that is how the loop
                // ends.
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char request[4096];
                (void)!read(c, request, sizeof request);
                (void)!write(c, answer_.data(), answer_.size());
                close(c);
            }
        });
    }
    ~OneAnswerServer() {
        // On Linux closing a socket does not wake a thread blocked in accept(), but shutting it
        // down does. So the shutdown comes first, and the join can then finish; without the join,
        // destroying the running thread would end the program.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }

  private:
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The real transport, whose library is opened at its first transfer.
TEST(CurlTransport, FetchesBoundsAndReportsFailures) {
    OneAnswerServer ok("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    CurlTransport transport;
    auto text = transport.fetch(ok.url(), 100);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hello");

    // The same five-byte answer against a limit of 3: the result is an error, not the first three
    // bytes.
    auto bounded = transport.fetch(ok.url(), 3);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error(), "too large: " + ok.url());

    // The transfer itself succeeds here, so the transport has to turn the 404 status into a
    // failure of its own.
    OneAnswerServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto absent = transport.fetch(missing.url(), 100);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("download failed: ")) << absent.error();
    EXPECT_NE(absent.error().find("404"), std::string::npos) << absent.error();

    std::string got;
    // The length is ignored, and each piece is appended, since the five bytes may come in more
    // than one call. Returning an empty expected tells the transport to go on.
    DownloadSink sink{[](std::optional<std::uint64_t>) {},
                      [&](std::span<const std::uint8_t> b) {
                          got.append(b.begin(), b.end());
                          return std::expected<void, std::string>{};
                      }};
    ASSERT_TRUE(transport.download(ok.url(), 100, sink));
    EXPECT_EQ(got, "hello");
}

} // namespace
