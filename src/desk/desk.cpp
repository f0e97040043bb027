// The process-wide desk state (stop flag, capture geometry, held inputs) and the command bodies
// the dispatcher calls.
#include "desk/desk.hpp"

#include "desk/capture.hpp"
#include "desk/executor.hpp"
#include "desk/files.hpp"
#include "desk/stop.hpp"
#include "platform/folders.hpp"
#include "platform/input.hpp"

#include <exception>

namespace tavrin::desk {
namespace {

HeldInputs& held_inputs() {
    static HeldInputs held;
    return held;
}

// Apart from the rest of the state, so that setting the stop builds nothing else first.
StopSwitch& stop_switch() {
    static StopSwitch s(held_inputs(), [] { return platform::make_input_device(); });
    return s;
}

struct State {
    GeometryStore geometry;
    SystemClock clock;
    std::unique_ptr<Grabber> grabber = make_screen_grabber();
    DeskEnv env;

    State() {
        env.make_device = [] { return platform::make_input_device(); };
        env.clock = &clock;
        env.stopped = [] { return stop_switch().is_set(); };
        env.capture = [this](const std::optional<Region>& r) {
            return capture_screen(r, *grabber, geometry);
        };
        env.geometry = &geometry;
        env.held = &held_inputs();
    }
};

State& state() {
    static State s;
    return s;
}

FilesEnv files_env() {
    return FilesEnv{[] { return platform::documents_dir(); },
                    [](const std::string& file, const std::string& folder) {
                        platform::show_in_file_manager(file, folder);
                    }};
}

} // namespace

std::expected<nlohmann::json, std::string> act(std::string_view name, const nlohmann::json& input) {
    if (is_stopped()) return std::unexpected(STOPPED_BY_USER);
    try {
        return run_desk_action(name, input, state().env);
    } catch (const std::exception& e) {
        return std::unexpected("desk action failed: " + std::string(e.what()));
    }
}

std::expected<nlohmann::json, std::string> screenshot() {
    try {
        auto shot = state().env.capture(std::nullopt);
        if (!shot) return std::unexpected(shot.error());
        return shot_to_json(*shot);
    } catch (const std::exception& e) {
        return std::unexpected("screenshot failed: " + std::string(e.what()));
    }
}

std::expected<std::string, std::string> save_file(std::string_view sub, std::string_view name,
                                                  std::string_view data) {
    return save_desk_file(sub, name, data, files_env());
}

std::expected<void, std::string> reveal(std::string_view path) {
    return reveal_desk_file(path, files_env());
}

bool set_stop(bool stopped) {
    // What the executor left pressed (a "left_mouse_down", a failed drag, a held key) goes up, on
    // the switch's own thread.
    return stop_switch().set(stopped);
}

bool is_stopped() {
    return stop_switch().is_set();
}

} // namespace tavrin::desk
