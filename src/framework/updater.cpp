#include "framework/updater.hpp"

#include "framework/update_signature.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin::framework {

namespace {

// An open file descriptor closed on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The download file, removed unless kept: a refused package leaves nothing behind.
struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag = false; }
};

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot write the download: " + std::string(std::strerror(errno)));
        }
        bytes = bytes.subspan(std::size_t(n));
    }
    return {};
}

} // namespace

std::optional<std::uint64_t> ProgressThrottle::add(std::uint64_t bytes, Clock::time_point now) {
    pending_ += bytes;
    if (pending_ == 0) return std::nullopt;
    if (last_ && now - *last_ < interval_) return std::nullopt;
    last_ = now;
    return std::exchange(pending_, 0);
}

std::optional<std::uint64_t> ProgressThrottle::flush() {
    if (pending_ == 0) return std::nullopt;
    return std::exchange(pending_, 0);
}

Updater::Updater(UpdaterSettings settings, std::string current_version, std::string program,
                 std::optional<InstallLayout> layout, std::shared_ptr<Transport> transport,
                 std::shared_ptr<InstallOps> ops)
    : settings_(std::move(settings)), current_(std::move(current_version)), program_(std::move(program)),
      layout_(std::move(layout)), transport_(std::move(transport)), ops_(std::move(ops)) {}

std::expected<std::optional<Update>, std::string> Updater::check() {
    if (settings_.endpoints.empty()) return std::optional<Update>{};
    std::string failure;
    for (const auto& endpoint : settings_.endpoints) {
        if (auto ok = check_update_url(endpoint); !ok) {
            failure = ok.error();
            continue;
        }
        auto text = transport_->fetch(endpoint, MAX_FEED_BYTES);
        if (!text) {
            failure = text.error();
            continue;
        }
        auto update = read_feed(*text, current_, platform_key());
        if (!update) return std::unexpected(update.error());
        std::lock_guard lock(mutex_);
        if (*update) offered_ = **update;
        return update;
    }
    return std::unexpected(failure);
}

std::expected<void, std::string> Updater::download_and_install(const std::string& version,
                                                               const UpdateProgress& progress) {
    std::optional<Update> update;
    {
        std::lock_guard lock(mutex_);
        if (offered_ && (version.empty() || version == offered_->version)) update = offered_;
    }
    if (!update) return std::unexpected(std::string(NO_UPDATE_TEXT));
    if (!layout_) return std::unexpected(std::string(NOT_INSTALLED_TEXT));
    if (installing_.exchange(true)) return std::unexpected(std::string(INSTALL_RUNNING_TEXT));
    ClearFlag clear{installing_};
    if (auto ok = check_update_url(update->url); !ok) return std::unexpected(ok.error());
    // the key and the signature are read before a byte is fetched
    auto check = SignatureCheck::start(settings_.pubkey, update->signature);
    if (!check) return std::unexpected(check.error());

    const std::string& prefix = layout_->prefix;
    // another process of the same installation may be installing too: the prefix folder itself is
    // the lock, so nothing is left in it
    Fd lock(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(std::string(INSTALL_RUNNING_TEXT));
    const std::string name = std::string(DOWNLOAD_PREFIX) + unique_suffix() + ".tar.gz";
    remove_leftovers(*ops_, prefix, name);
    RemoveOnExit remove{prefix + "/" + name};
    Fd file(::open(remove.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        remove.path.clear(); // not ours
        return std::unexpected("cannot save the download: " + std::string(std::strerror(errno)));
    }

    ProgressThrottle throttle;
    DownloadSink sink;
    sink.started = [&](std::optional<std::uint64_t> length) {
        if (progress.started) progress.started(length);
    };
    sink.bytes = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
        check->update(bytes);
        if (auto r = write_all(file.fd, bytes); !r) return r;
        if (auto n = throttle.add(bytes.size(), ProgressThrottle::Clock::now()); n && progress.progress)
            progress.progress(*n);
        return {};
    };
    if (auto r = transport_->download(update->url, MAX_PACKAGE_BYTES, sink); !r) return r;
    if (auto n = throttle.flush(); n && progress.progress) progress.progress(*n);
    if (::fsync(file.fd) != 0)
        return std::unexpected("cannot save the download: " + std::string(std::strerror(errno)));
    if (auto r = check->finish(); !r) return r;
    if (auto r = install_package(*ops_, *layout_, remove.path, PackageName{program_, update->version}); !r)
        return r;
    if (progress.finished) progress.finished();
    return {};
}

std::optional<std::string> Updater::restart_program() const {
    if (!layout_) return std::nullopt;
    return layout_->current_program();
}

std::optional<std::string> Updater::restart_failed() {
    if (!layout_) return std::nullopt;
    if (ops_->read_link(layout_->prefix + "/current") != layout_->running) {
        if (auto r = switch_current(*ops_, layout_->prefix, layout_->running); !r)
            std::fprintf(stderr, "restart: cannot switch back to %s: %s\n", layout_->running.c_str(),
                         r.error().c_str());
    }
    return layout_->program_of(layout_->running);
}

nlohmann::json update_json(const std::optional<Update>& update) {
    if (!update) return nullptr;
    return {{"version", update->version},
            {"current_version", update->current_version},
            {"notes", update->notes},
            {"pub_date", update->pub_date}};
}

std::optional<InstallLayout> own_install_layout(std::string_view program) {
    char path[PATH_MAX];
    if (!::realpath("/proc/self/exe", path)) return std::nullopt;
    return installed_layout(path, program);
}

namespace {

// The update a page names: {version} or {update: {version}}; empty for "the one offered".
std::string named_version(const Invoke& call) {
    if (!call.args.is_object()) return {};
    const nlohmann::json* obj = &call.args;
    if (auto it = call.args.find("update"); it != call.args.end() && it->is_object()) obj = &*it;
    auto v = obj->find("version");
    return v != obj->end() && v->is_string() ? v->get<std::string>() : std::string();
}

} // namespace

void UpdaterPlugin::register_commands(CommandTable& table, const AppConfig& config) {
    if (!updater_) {
        const std::string program = config.names.program;
        updater_ = std::make_shared<Updater>(config.updater, config.version, program,
                                             own_install_layout(program), std::make_shared<CurlTransport>());
    }
    // the table may outlive this plugin object: its commands hold the updater themselves
    auto u = updater_;
    table.add("updater", "check", "updater:allow-check", [u](Runtime& rt, Invoke& call) {
        rt.app().spawn([u, respond = call.respond] {
            auto r = u->check();
            respond(r ? CommandResult(update_json(*r)) : std::unexpected(r.error()));
        });
    });
    auto install = [u](Runtime& rt, Invoke& call) {
        App& app = rt.app();
        std::string label = call.label;
        std::string version = named_version(call);
        app.spawn([u, &app, label, version, respond = call.respond] {
            // the events go to the calling page alone, in order, from the main thread
            auto send = [&app, label](nlohmann::json payload) {
                app.post_to_main([&app, label, payload = std::move(payload)] {
                    (void)app.emit_to(label, UPDATE_PROGRESS_EVENT, payload);
                });
            };
            UpdateProgress progress;
            progress.started = [&](std::optional<std::uint64_t> length) {
                nlohmann::json data = nlohmann::json::object();
                if (length) data["contentLength"] = *length;
                send({{"event", "Started"}, {"data", data}});
            };
            progress.progress = [&](std::uint64_t n) {
                send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
            progress.finished = [&] { send({{"event", "Finished"}, {"data", nlohmann::json::object()}}); };
            auto r = u->download_and_install(version, progress);
            // after the events: the answer is posted behind them
            app.post_to_main(
                [respond, r] { respond(r ? CommandResult(nullptr) : std::unexpected(r.error())); });
        });
    };
    table.add("updater", "download_and_install", "updater:allow-download-and-install", install);
    // the two halves are one operation here: the package is verified as it downloads and never
    // kept unverified between calls
    table.add("updater", "download", "updater:allow-download", install);
    table.add("updater", "install", "updater:allow-install",
              [](Runtime&, Invoke& call) { call.respond(std::unexpected(std::string(NO_UPDATE_TEXT))); });
}

std::optional<std::string> UpdaterPlugin::restart_program() {
    return updater_ ? updater_->restart_program() : std::nullopt;
}

std::optional<std::string> UpdaterPlugin::restart_failed() {
    return updater_ ? updater_->restart_failed() : std::nullopt;
}

} // namespace tavrin::framework
