// A top-level window with one web view, as the shell's commands use it. Every operation answers
// success or the framework's wording of its failure; the Linux backend waits (bounded) until the
// window manager has applied a request before answering.
#pragma once

#include "framework/types.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tavrin::framework {

struct WindowError {
    std::string message;
};

using WindowResult = std::expected<void, WindowError>;

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual std::expected<bool, WindowError> is_visible() = 0;
    virtual std::expected<bool, WindowError> is_minimized() = 0;
    virtual WindowResult minimize() = 0;
    virtual WindowResult unminimize() = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult hide() = 0;
    virtual WindowResult set_focus() = 0;
    virtual WindowResult maximize() = 0;
    virtual WindowResult unmaximize() = 0;
    virtual WindowResult set_decorations(bool on) = 0;
    virtual WindowResult set_shadow(bool on) = 0;
    virtual WindowResult set_resizable(bool on) = 0;
    virtual WindowResult set_always_on_top(bool on) = 0;
    virtual WindowResult set_min_size(std::optional<Size> size) = 0;
    virtual WindowResult set_size(Size inner) = 0;
    virtual WindowResult set_position(Position outer) = 0;
    virtual WindowResult center() = 0;
    virtual WindowResult close() = 0;
    // Lets the window manager move the window with the pointer (a page's own title bar).
    virtual WindowResult start_dragging() = 0;
    // The monitor that holds most of the window; none when it is on no monitor.
    virtual std::expected<std::optional<Monitor>, WindowError> current_monitor() = 0;
    // Lets this window's pages capture audio without a prompt; every other request keeps the
    // web view's default handling.
    virtual void allow_microphone() = 0;
};

} // namespace tavrin::framework
