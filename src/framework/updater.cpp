#include "framework/updater.hpp"

namespace tavrin::framework {

std::expected<std::optional<Update>, std::string> Updater::check() {
    return std::optional<Update>{};
}

std::expected<void, std::string> Updater::download() {
    return std::unexpected(std::string(NO_UPDATE_TEXT));
}

std::expected<void, std::string> Updater::install() {
    return std::unexpected(std::string(NO_UPDATE_TEXT));
}

std::expected<void, std::string> Updater::download_and_install() {
    if (auto r = download(); !r) return r;
    return install();
}

nlohmann::json update_json(const std::optional<Update>& update) {
    if (!update) return nullptr;
    return {{"version", update->version}, {"notes", update->notes}, {"date", update->date}};
}

void UpdaterPlugin::register_commands(CommandTable& table, const AppConfig& config) {
    if (!updater_) updater_ = std::make_shared<Updater>(config.updater, config.version);
    // the table may outlive this plugin object: its commands hold the updater themselves
    auto u = updater_;
    auto answer = [](Invoke& call, std::expected<void, std::string> r) {
        call.respond(r ? CommandResult(nullptr) : std::unexpected(r.error()));
    };
    table.add("updater", "check", "updater:allow-check", [u](Runtime&, Invoke& call) {
        auto r = u->check();
        call.respond(r ? CommandResult(update_json(*r)) : std::unexpected(r.error()));
    });
    table.add("updater", "download", "updater:allow-download",
              [u, answer](Runtime&, Invoke& call) { answer(call, u->download()); });
    table.add("updater", "install", "updater:allow-install",
              [u, answer](Runtime&, Invoke& call) { answer(call, u->install()); });
    table.add("updater", "download_and_install", "updater:allow-download-and-install",
              [u, answer](Runtime&, Invoke& call) { answer(call, u->download_and_install()); });
}

} // namespace tavrin::framework
