// Timing of one update as the program does it, against a feed of the local backend: check,
// download with verification as it arrives, unpack, flush, switch. Each run installs into a fresh
// copy of an installed layout. Prints the median of each phase in ms.
#include "framework/updater.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tavrin::framework;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The real steps, with the moments they start and end.
struct TimedOps final : InstallOps {
    PosixInstallOps real;
    // Written while download_and_install runs and read by main afterwards. A repeated call
    // overwrites its stamp, so the latest one counts.
    Clock::time_point staged, unpacked, flushed, switched;
    Done make_dir(const std::string& p) override {
        // Stamped before the real call, unlike the others, because this moment ends the download
        // phase. Making the directory then counts towards unpacking.
        staged = Clock::now();
        return real.make_dir(p);
    }
    Done unpack(const std::string& a, const std::string& i, const PackageName& n) override {
        auto r = real.unpack(a, i, n);
        unpacked = Clock::now();
        return r;
    }
    Done flush(const std::string& p) override {
        auto r = real.flush(p);
        flushed = Clock::now();
        return r;
    }
    Done rename(const std::string& f, const std::string& t) override {
        auto r = real.rename(f, t);
        // Only the rename onto the "current" link marks the switch; any other rename passes
        // through without a stamp.
        if (t.ends_with("/current")) switched = Clock::now();
        return r;
    }
    // These steps only forward. Their time falls into whichever phase they run in.
    Done symlink(const std::string& t, const std::string& p) override { return real.symlink(t, p); }
    Done remove_tree(const std::string& p) override { return real.remove_tree(p); }
    Done sync_dir(const std::string& p) override { return real.sync_dir(p); }
    std::vector<std::string> list(const std::string& d) override { return real.list(d); }
    std::optional<std::string> read_link(const std::string& p) override { return real.read_link(p); }
};

// Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the upper
// middle value: 1, 2, 3, 10 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FEED_URL PUBKEY_BASE64 VERSION WORK_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string feed = argv[1], pubkey = argv[2], version = argv[3];
    const fs::path work = argv[4];
    const int runs = argc > 5 ? std::atoi(argv[5]) : 5;
    std::vector<double> check, download, unpack, flush, sw, before_flush;
    for (int i = 0; i < runs; ++i) {
        const fs::path prefix = work / ("prefix-" + std::to_string(i));
        // A run that fails returns without cleaning up, so a prefix of the same name may remain
        // from an earlier start.
        fs::remove_all(prefix);
        fs::create_directories(prefix / "1.0.0/bin");
        std::ofstream(prefix / "1.0.0/bin/tavrin") << "#!/bin/sh\n";
        // The target is relative to the link's own folder, so "current" resolves to the 1.0.0
        // directory inside this prefix.
        fs::create_directory_symlink("1.0.0", prefix / "current");
        // Shared with the updater so that the stamps can be read after the install. A new object
        // per run keeps stamps from carrying over.
        auto ops = std::make_shared<TimedOps>();
        Updater u({{feed}, pubkey, "passive"}, "1.0.0", "tavrin",
                  InstallLayout{prefix.string(), "1.0.0", "tavrin"}, std::make_shared<CurlTransport>(), ops);
        const auto t0 = Clock::now();
        auto offered = u.check();
        const auto t1 = Clock::now();
        // Two levels: the outer one is empty when the check failed, the inner one when it
        // succeeded but offered nothing. Either ends the bench, since there would be nothing to
        // time.
        if (!offered || !*offered) {
            std::fprintf(stderr, "check: %s\n", offered ? "no update" : offered.error().c_str());
            return 1;
        }
        auto r = u.download_and_install(version, {});
        if (!r) {
            std::fprintf(stderr, "install: %s\n", r.error().c_str());
            return 1;
        }
        check.push_back(ms(t0, t1));
        // The phases share their end points, so time spent between two steps is charged to the
        // later phase and none is lost.
        download.push_back(ms(t1, ops->staged));
        unpack.push_back(ms(ops->staged, ops->unpacked));
        flush.push_back(ms(ops->unpacked, ops->flushed));
        sw.push_back(ms(ops->flushed, ops->switched));
        // Measured per run from the start of the check. The median of these totals need not equal
        // the sum of the three phase medians.
        before_flush.push_back(ms(t0, ops->unpacked));
        fs::remove_all(prefix);
    }
    std::printf("update_check_ms %.1f\n", median(check));
    std::printf("update_download_verify_ms %.1f\n", median(download));
    std::printf("update_unpack_ms %.1f\n", median(unpack));
    std::printf("update_flush_ms %.1f\n", median(flush));
    std::printf("update_switch_ms %.1f\n", median(sw));
    std::printf("update_before_flush_ms %.1f\n", median(before_flush));
    return 0;
}
