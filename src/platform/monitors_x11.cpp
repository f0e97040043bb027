#include "platform/monitors.hpp"
#include "platform/x11.hpp"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tavrin::platform {

double toolkit_scale(const char* gdk_scale_env) {
    if (gdk_scale_env == nullptr || *gdk_scale_env == '\0') return 1.0;
    char* end = nullptr;
    long v = std::strtol(gdk_scale_env, &end, 10);
    if (*end != '\0' || v < 1 || v > 8) return 1.0;
    return static_cast<double>(v);
}

std::expected<std::vector<MonitorInfo>, std::string> monitors_on(Display* dpy, bool with_names) {
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base))
        return std::unexpected(std::string("the X server has no RandR extension"));
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> mons(
        XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count), XRRFreeMonitors);
    if (!mons && count < 0) return std::unexpected(std::string("XRRGetMonitors failed"));
    const double scale = toolkit_scale(std::getenv("GDK_SCALE"));
    std::vector<MonitorInfo> out;
    for (int i = 0; mons && i < count; ++i) {
        const XRRMonitorInfo& m = mons.get()[i];
        MonitorInfo info;
        if (with_names) {
            std::unique_ptr<char, int (*)(void*)> n(XGetAtomName(dpy, m.name), XFree);
            if (n) info.name = n.get();
        }
        info.x = m.x;
        info.y = m.y;
        info.width = m.width;
        info.height = m.height;
        info.scale = scale;
        info.primary = m.primary != 0;
        info.id = static_cast<unsigned long>(m.name);
        out.push_back(std::move(info));
    }
    return out;
}

namespace {

// The connection of the monitor queries. Which thread uses it: any (the window code on the GTK
// thread, commands on the pool), one at a time under `mutex`, held for one listing's round trips
// and never across a wait. GDK's own display is not borrowed: its Xlib state belongs to the GTK
// thread alone. A failed open is tried again on the next call.
struct QueryConnection {
    std::mutex mutex;
    Display* dpy = nullptr;

    Display* open() {
        if (!dpy) {
            dpy = XOpenDisplay(nullptr);
            if (dpy) own_x_errors(dpy);
        }
        return dpy;
    }
};

QueryConnection& query_connection() {
    static QueryConnection c;
    return c;
}

} // namespace

std::expected<std::vector<MonitorInfo>, std::string> list_monitors() {
    auto& c = query_connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.open();
    if (!d) return std::unexpected(std::string("cannot open the X display"));
    auto out = monitors_on(d, true);
    take_x_error(d); // a monitor gone between the listing and its name: the listing stands
    return out;
}

} // namespace tavrin::platform
