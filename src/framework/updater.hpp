// Self-update, configured entirely by AppConfig::updater. No feed is read yet: a check offers no
// update, and downloading or installing answers that there is none.
#pragma once

#include "framework/plugin.hpp"
#include "framework/types.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tavrin::framework {

struct Update {
    std::string version;
    std::string notes;
    std::string date;
};

class Updater {
  public:
    Updater(UpdaterSettings settings, std::string current_version)
        : settings_(std::move(settings)), current_(std::move(current_version)) {}
    virtual ~Updater() = default;

    // The newer version the feed offers; none when there is no newer one.
    virtual std::expected<std::optional<Update>, std::string> check();
    virtual std::expected<void, std::string> download();
    virtual std::expected<void, std::string> install();
    std::expected<void, std::string> download_and_install();

    const UpdaterSettings& settings() const { return settings_; }
    const std::string& current_version() const { return current_; }

  private:
    UpdaterSettings settings_;
    std::string current_;
};

inline constexpr std::string_view NO_UPDATE_TEXT = "no update available";

// The page's view of an offered update: null for none.
nlohmann::json update_json(const std::optional<Update>& update);

// "plugin:updater|check", "…|download", "…|install", "…|download_and_install".
class UpdaterPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    void register_commands(CommandTable& table, const AppConfig& config) override;
    // Made from the configuration when the commands are registered.
    std::shared_ptr<Updater> updater() const { return updater_; }

  private:
    std::shared_ptr<Updater> updater_;
};

} // namespace tavrin::framework
