/*
 * Keeps X errors on registered connections from reaching the previous handler, and holds them as
 * one flag per connection that take_x_error reads and clears.
 */
#include "platform/x11.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace tavrin::platform {
namespace {

struct Owned {
    std::atomic<Display*> dpy{nullptr};
    std::atomic<bool> error{false};
};
std::array<Owned, 4> g_owned;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int on_x_error(Display* dpy, XErrorEvent* e) {
    for (auto& o : g_owned)
        if (o.dpy.load() == dpy) {
            o.error.store(true);
            return 0;
        }
    return g_previous ? g_previous(dpy, e) : 0;
}

} // namespace

// There are four slots; a connection that finds none free is left to the previous handler, and
// take_x_error answers false for it.
void own_x_errors(Display* dpy) {
    std::call_once(g_installed, [] { g_previous = XSetErrorHandler(on_x_error); });
    for (auto& o : g_owned) {
        Display* empty = nullptr;
        if (o.dpy.compare_exchange_strong(empty, dpy)) return;
    }
}

bool take_x_error(Display* dpy) {
    for (auto& o : g_owned)
        if (o.dpy.load() == dpy) return o.error.exchange(false);
    return false;
}

} // namespace tavrin::platform
