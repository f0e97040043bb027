// Self-update, configured by AppConfig::updater: the feed is checked on the worker pool; a
// download is verified as it arrives, unpacked beside the running version and switched to; the
// restart then starts the installed `current`. A copy that was not installed checks and offers
// but refuses to install.
#pragma once

#include "framework/plugin.hpp"
#include "framework/types.hpp"
#include "framework/update_feed.hpp"
#include "framework/update_http.hpp"
#include "framework/update_install.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::framework {

// "Progress" events at most every `interval`; their lengths always add up to what arrived.
class ProgressThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(50))
        : interval_(interval) {}
    // The length to report now, if it is time.
    std::optional<std::uint64_t> add(std::uint64_t bytes, Clock::time_point now);
    // What is still unreported (at the end).
    std::optional<std::uint64_t> flush();

  private:
    std::chrono::milliseconds interval_;
    std::uint64_t pending_ = 0;
    std::optional<Clock::time_point> last_;
};

// What a download and install reports, in order: started, progress…, finished.
struct UpdateProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

class Updater {
  public:
    // `layout`: where the running copy is installed; none for a copy that was not installed.
    Updater(UpdaterSettings settings, std::string current_version, std::string program,
            std::optional<InstallLayout> layout, std::shared_ptr<Transport> transport,
            std::shared_ptr<InstallOps> ops = std::make_shared<PosixInstallOps>());
    virtual ~Updater() = default;

    // The newer version the feed offers; none when there is no newer one. The first endpoint that
    // answers decides.
    virtual std::expected<std::optional<Update>, std::string> check();
    // Downloads, verifies and installs the update a check offered (`version`, or the last one).
    std::expected<void, std::string> download_and_install(const std::string& version,
                                                          const UpdateProgress& progress);

    // What a restart starts: the installed `current`, or none for this very program.
    std::optional<std::string> restart_program() const;
    // The restart program could not be started: `current` goes back to the running version,
    // whose program is then started instead.
    std::optional<std::string> restart_failed();

    const UpdaterSettings& settings() const { return settings_; }
    const std::string& current_version() const { return current_; }
    const std::optional<InstallLayout>& layout() const { return layout_; }

  private:
    UpdaterSettings settings_;
    std::string current_;
    std::string program_;
    std::optional<InstallLayout> layout_;
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<InstallOps> ops_;
    std::mutex mutex_;
    std::optional<Update> offered_;
    std::atomic<bool> installing_{false};
};

inline constexpr std::string_view NO_UPDATE_TEXT = "no update available";
inline constexpr std::string_view NOT_INSTALLED_TEXT =
    "this copy was not installed (make install), so it cannot update itself";
inline constexpr std::string_view INSTALL_RUNNING_TEXT = "an update is already being installed";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "update-progress";

// The page's view of an offered update: null for none.
nlohmann::json update_json(const std::optional<Update>& update);

// The installed layout of this very process, from its real path; none when not installed.
std::optional<InstallLayout> own_install_layout(std::string_view program);

// "plugin:updater|check", "…|download", "…|install", "…|download_and_install".
class UpdaterPlugin final : public Plugin {
  public:
    UpdaterPlugin() = default;
    // A given updater (tests); otherwise one is made from the configuration.
    explicit UpdaterPlugin(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {}
    std::string_view name() const override { return "updater"; }
    void register_commands(CommandTable& table, const AppConfig& config) override;
    std::optional<std::string> restart_program() override;
    std::optional<std::string> restart_failed() override;
    std::shared_ptr<Updater> updater() const { return updater_; }

  private:
    std::shared_ptr<Updater> updater_;
};

} // namespace tavrin::framework
