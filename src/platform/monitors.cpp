/*
 * Lists the active monitors over an X connection opened for the one call and closed on return, and
 * works out the scale from GDK_SCALE. The scale is read once and put on every entry; a failed open
 * or a missing RandR extension comes back as an error string.
 */
#include "platform/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>

namespace tavrin::platform {

double toolkit_scale(const char* gdk_scale_env) {
    if (gdk_scale_env == nullptr || *gdk_scale_env == '\0') return 1.0;
    char* end = nullptr;
    long v = std::strtol(gdk_scale_env, &end, 10);
    // For "1.5", strtol stops at the dot, so `end` is not at the terminator and the result is 1.0.
    // "9" also gives 1.0; it is not clamped to 8.
    if (*end != '\0' || v < 1 || v > 8) return 1.0;
    return static_cast<double>(v);
}

std::expected<std::vector<MonitorInfo>, std::string> list_monitors(const char* display_name) {
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(display_name), XCloseDisplay);
    if (!dpy) return std::unexpected("cannot open the X display");
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(dpy.get(), &event_base, &error_base))
        return std::unexpected("the X server has no RandR extension");
    int count = 0;
    // Declared after `dpy`, so the list is freed before the connection closes.
    std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> mons(
        XRRGetMonitors(dpy.get(), DefaultRootWindow(dpy.get()), True, &count), XRRFreeMonitors);
    const double scale = toolkit_scale(std::getenv("GDK_SCALE"));
    std::vector<MonitorInfo> out;
    // A null list yields an empty vector, not an error.
    for (int i = 0; mons && i < count; ++i) {
        const XRRMonitorInfo& m = mons.get()[i];
        MonitorInfo info;
        if (char* n = XGetAtomName(dpy.get(), m.name)) {
            info.name = n;
            XFree(n);
        }
        info.x = m.x;
        info.y = m.y;
        info.width = m.width;
        info.height = m.height;
        info.scale = scale;
        info.primary = m.primary != 0;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace tavrin::platform
